"""Links that open a new window, and signing in through an identity provider
on another host, in the real program with real clicks (xdotool).

A second local HTTPS server on 127.0.0.2 stands in for the provider; the
program is told it is a sign-in host through KVOPS_SIGNIN_HOSTS."""

import unittest

from harness import E2ETestCase, Portal, control_page, wait_for


def click(app, window, portal, element_id, modifiers=()):
    """A real pointer click in the middle of a page element."""
    x, y = portal.value("var r = document.getElementById(%r).getBoundingClientRect();"
                        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]" % element_id)
    args = ["xdotool", "mousemove", "--window", str(window), str(x), str(y)]
    for key in modifiers:
        args += ["keydown", key]
    args += ["click", "1"]
    for key in modifiers:
        args += ["keyup", key]
    app.desktop.run(args)


class NewWindowTest(E2ETestCase):
    def test_links_that_ask_for_a_new_window(self):
        opened = self.desktop.install_url_handler(("https",))
        other = "https://localhost:%d" % self.portal.port
        self.portal.page("/operator/next", "<h1>Next</h1>")
        self.portal.page("/operator", (
            "<p><a id='blank-portal' href='/operator/next' target='_blank'>Weiter</a></p>"
            "<p><a id='blank-other' href='%s/blank' target='_blank'>Anderswo</a></p>"
            "<p><a id='ctrl-other' href='%s/ctrl'>Mit Strg</a></p>"
            "<p><button id='open-other' onclick=\"window.open('%s/opened')\">window.open</button></p>"
            % (other, other, other)), title="Operator")
        app = self.app()
        window = app.wait_window()
        first = self.portal.wait_page("/operator")

        # A script on its own opens nothing, neither here nor outside.
        self.assertIsNone(self.portal.value("return window.open('%s/scripted')" % other))

        click(app, window, self.portal, "blank-other")
        wait_for(lambda: other + "/blank" in opened(), what="the target=_blank link to go to the handler")
        click(app, window, self.portal, "ctrl-other", modifiers=("ctrl",))
        wait_for(lambda: other + "/ctrl" in opened(), what="the Ctrl-click to go to the handler")
        click(app, window, self.portal, "open-other")
        wait_for(lambda: other + "/opened" in opened(), what="window.open on a click to go to the handler")
        self.assertEqual(self.portal.value("return location.pathname"), "/operator")

        click(app, window, self.portal, "blank-portal")
        self.portal.wait_page("/operator/next", newer_than=first)
        # A pop-up would carry its page's title, so every window counts.
        self.assertEqual(app.visible_windows(), [window])
        self.assertNotIn(other + "/scripted", opened())
        self.assertFalse(any(url.startswith(self.portal.origin) for url in opened()))


class SignInTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.idp = Portal(self.desktop.root, host="127.0.0.2").start()
        self.addCleanup(self.idp.stop)

    def signin_app(self):
        app = self.app(env={"KVOPS_SIGNIN_HOSTS": "127.0.0.2:%d" % self.idp.port})
        return app, app.wait_window()

    def assert_no_bridge(self, channel, server=None):
        """The provider's page in the main window has no description object,
        and every bridge call is refused."""
        server = server or self.idp
        self.assertEqual(server.value("return typeof window.__KV_OPS_DESKTOP__", channel), "undefined")
        call = server.value("return kvCall('desktop_info')", channel)
        self.assertEqual(call, {"ok": False, "error": "Command desktop_info not allowed by ACL"})

    def assert_no_bridge_at_all(self, channel, server=None):
        """A page in a pop-up sees nothing of the bridge: neither the
        description object nor the call function."""
        server = server or self.idp
        self.assertEqual(server.value("return [typeof window.__KV_OPS_DESKTOP__, typeof window.__KV_OPS_INVOKE__]",
                                      channel), ["undefined", "undefined"])

    def test_sign_in_by_redirect(self):
        portal, idp = self.portal, self.idp

        def login(handler):
            return 302, b"", "text/plain", {"Location": idp.url("/authorize?redirect_uri=" + portal.url("/operator"))}

        def consent(handler):
            # Back with a code only when the provider's own cookie came along.
            code = "c0de" if "idp_session=1" in (handler.headers.get("Cookie") or "") else "no-cookie"
            return 302, b"", "text/plain", {"Location": portal.url("/operator?code=" + code)}

        portal.pages["/login"] = login
        idp.pages["/consent"] = consent
        idp.pages["/authorize"] = lambda handler: (200, idp_page("Anmelden beim Anbieter"), "text/html",
                                                   {"Set-Cookie": "idp_session=1; Secure; Path=/"})
        portal.page("/operator", "<h1>Operator</h1>")
        app, _ = self.signin_app()
        first = portal.wait_page("/operator")
        portal.send_js("location.href = '/login'")

        idp.wait_page("/authorize", channel="idp")
        self.assert_no_bridge("idp")
        idp.send_js("location.href = '/consent'", channel="idp")
        portal.wait_page("/operator?code=c0de", newer_than=first)
        self.assertEqual(portal.value("return kvCall('desktop_info').then(r => r.ok)"), True)
        self.assertEqual(portal.value("return typeof window.__KV_OPS_DESKTOP__"), "object")

    def test_sign_in_in_a_pop_up(self):
        opened = self.desktop.install_url_handler(("https",))
        portal, idp = self.portal, self.idp
        idp.pages["/popup"] = lambda handler: (
            200, idp_page("Anmeldung beim Anbieter", head="<style>body{background:#1f3a5f;color:#fff}</style>"),
            "text/html")
        portal.page("/operator/popup", "<h1>Im Fenster</h1>", title="Portal im Fenster", channel="portal-popup")
        portal.page("/operator", (
            "<h1>Operator</h1><button id='signin' onclick=\"window.kvPopup = window.open('%s', 'idp',"
            " 'width=480,height=560')\">Anmelden</button>"
            # Away from the top left corner, where the first pop-up shows without a window manager.
            "<p><button id='second' style='position:fixed;right:40px;top:40px'"
            " onclick=\"window.open('/operator/popup', 'second', 'width=400,height=300')\">Noch ein Fenster</button></p>"
            "<script>window.addEventListener('message', function (event) {"
            " kvReport({origin: event.origin, data: event.data}); });</script>"
            % idp.url("/popup")), title="Operator")
        app, window = self.signin_app()
        portal.wait_page("/operator")
        click(app, window, portal, "signin")

        idp.wait_page("/popup", channel="idp")
        self.assertTrue(idp.value("return window.opener !== null", "idp"))
        self.assert_no_bridge_at_all("idp")
        popup = wait_for(lambda: self.windows_titled(app, "Anmeldung beim Anbieter"), what="the pop-up window")[0]
        size = app.window_info(popup)
        self.assertEqual((size["Width"], size["Height"]), ("480", "560"))
        app.screenshot("sign-in-pop-up", "1f3a5f", window=popup)

        # One pop-up at a time: a second one, clicked, brings the first forward.
        click(app, window, portal, "second")
        app.wait_output("a pop-up is open already")
        self.assertEqual(self.windows_titled(app, "Portal im Fenster"), [])
        self.assertEqual(len(self.windows_titled(app, "Anmeldung beim Anbieter")), 1)
        self.assertNotIn("/operator/popup", portal.requests)

        idp.send_js("window.opener.postMessage({code: 'c0de'}, %r); window.close();" % portal.origin, channel="idp")
        self.assertEqual(portal.wait_report(), {"origin": idp.origin, "data": {"code": "c0de"}})
        wait_for(lambda: not self.windows_titled(app, "Anmeldung beim Anbieter"), what="the pop-up to close")
        self.assertTrue(portal.value("return window.kvPopup.closed"))

        # Once it is closed, the next one opens: a portal page, which in a
        # pop-up gets nothing of the bridge either.
        click(app, window, portal, "second")
        portal.wait_page("/operator/popup", channel="portal-popup")
        self.assert_no_bridge_at_all("portal-popup", portal)
        wait_for(lambda: self.windows_titled(app, "Portal im Fenster"), what="the second pop-up window")
        self.assertEqual(opened(), [])

    @staticmethod
    def windows_titled(app, title):
        """The visible windows of the program with exactly this title."""
        return [window for window in app.visible_windows()
                if app.desktop.run(["xdotool", "getwindowname", str(window)], check=False).stdout.strip() == title]


def idp_page(title, head=""):
    """A page of the provider, with the control script on its own channel."""
    return control_page("<h1>%s</h1><p>Benutzer: operator</p>" % title, title=title, channel="idp", head=head)


if __name__ == "__main__":
    unittest.main()
