"""The page bridge in the real web view: which documents may call, what
frames can reach, the argument errors, and the status, badge, info and
external-open commands as the portal and the desktop see them."""

import json
import ssl
import threading
import unittest
import urllib.parse

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import E2ETestCase, wait_for  # noqa: E402
from trayhost import TrayHost  # noqa: E402

INFO = '{"version":"0.1.0","platform":"linux","arch":"x86_64","channel":"download","closeAction":"tray","autostart":false}'
EARLY = "<script>window.seenEarly = JSON.stringify(window.__KV_OPS_DESKTOP__);</script>"
DESCRIPTION = '{"version":"0.1.0","platform":"linux","channel":"download"}'


def refusal(command):
    return "Command %s not allowed by ACL" % command


# Runs in a frame and posts what the frame's own document can reach to the top page.
FRAME_PROBE = r"""
(async function (name) {
  var r = { name: name };
  r.invoke = typeof window.__KV_OPS_INVOKE__;
  r.desktop = typeof window.__KV_OPS_DESKTOP__;
  try { r.parentInvoke = typeof parent.__KV_OPS_INVOKE__; } catch (e) { r.parentInvoke = "blocked"; }
  try { r.topInvoke = typeof top.__KV_OPS_INVOKE__; } catch (e) { r.topInvoke = "blocked"; }
  r.permission = Notification.permission;
  try { await Notification.requestPermission(); r.request = "fulfilled"; } catch (e) { r.request = String(e); }
  if (r.parentInvoke === "function") {
    try { r.parentCall = JSON.stringify(await parent.__KV_OPS_INVOKE__("desktop_badge", { count: 0 })); }
    catch (e) { r.parentCall = "rejected: " + e; }
  }
  parent.postMessage(r, "*");
})(%s);
"""


def probe_page(name):
    return "<!doctype html><meta charset='utf-8'><script>%s</script>" % (FRAME_PROBE % json.dumps(name))


class BridgeTest(E2ETestCase):
    def extra_server(self, tls):
        """Another server on 127.0.0.1 (its own port) that serves the same
        pages and control channels as the portal, over https or plain http."""
        class Server(type(self.portal.server)):
            def handle_error(self, request, client_address):
                pass  # pages that navigate away drop their long polls
        server = Server(("127.0.0.1", 0), self.portal.server.RequestHandlerClass)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.portal.cert, self.portal.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return "%s://127.0.0.1:%d" % ("https" if tls else "http", server.server_address[1])

    def call(self, command, args="{}"):
        return self.portal.value("return await kvCall(%s, %s)" % (json.dumps(command), args))

    def go(self, url, seen):
        """Navigates the main window and waits for the new page."""
        self.portal.send_js("location.href = %s;" % json.dumps(url))
        path = urllib.parse.urlsplit(url)
        return self.portal.wait_page(path.path + ("?" + path.query if path.query else ""), newer_than=seen)

    def test_only_operator_documents_of_the_portal_origin_may_call(self):
        for path in ("/operator", "/operator/flights/17", "/en/operator/", "/login"):
            self.portal.page(path, EARLY, title="Operator")
        other_origin = self.extra_server(tls=True)
        plain_http = self.extra_server(tls=False)
        self.app()
        seen = self.portal.wait_page("/operator")
        self.assertEqual(self.portal.value("return JSON.stringify((await kvCall('desktop_info')).value)"), INFO)

        # Allowed: every operator path, with any query and fragment; each new
        # document finds the description object before its own scripts.
        for url in ("/operator?tab=2#x", "/operator/flights/17", "/en/operator/"):
            with self.subTest(allowed=url):
                seen = self.go(url, seen)
                self.assertEqual(self.call("desktop_info")["ok"], True)
                self.assertEqual(self.portal.value("return window.seenEarly"), DESCRIPTION)

        # The history API changes the address shown, not access: the document
        # was loaded at an operator address and keeps calling from anywhere.
        for method, path in (("pushState", "/operator/flights/17"), ("replaceState", "/login"), ("pushState", "/")):
            with self.subTest(history=(method, path)):
                answer = self.portal.value("history.%s(null, '', %s); return await kvCall('desktop_badge', {count: 0})"
                                           % (method, json.dumps(path)))
                self.assertEqual(answer, {"ok": True, "value": None})

        # A whole document on a non-operator path of the portal; the access
        # rule answers before its arguments are looked at.
        seen = self.go("/login", seen)
        self.assertEqual(self.call("desktop_info"), {"ok": False, "error": refusal("desktop_info")})
        self.assertEqual(self.portal.value(
            "var i = window.__KV_OPS_INVOKE__, cyclic = {}; cyclic.self = cyclic;"
            " return [await i('desktop_badge', cyclic).then(String, String),"
            " await i('desktop_badge', {count: 10n}).then(String, String),"
            " await i('desktop_notify', {title: '\\ud800', body: 'b'}).then(String, String)]"),
            [refusal("desktop_badge")] * 2 + [refusal("desktop_notify")])
        self.assertEqual(self.portal.value("return window.seenEarly"), DESCRIPTION)

        # Plain http on the portal host, and https on another port: another origin.
        for origin in (plain_http, other_origin):
            with self.subTest(origin=origin):
                seen = self.go(origin + "/operator", seen)
                self.assertEqual(self.portal.value("return location.origin"), origin)
                self.assertEqual(self.call("desktop_status", "{online: true, pending: 0}"),
                                 {"ok": False, "error": refusal("desktop_status")})

        # Back on the portal, a top-level blob document shares the portal's
        # origin but is not an operator page.
        seen = self.go(self.portal.url("/operator"), seen)
        script = ("<script>var i = window.__KV_OPS_INVOKE__; (typeof i !== 'function' ? Promise.resolve('no function') :"
                  " i('desktop_info', {}).then(function () { return 'fulfilled'; }, String)).then(function (r) {"
                  " fetch(%s, {method: 'POST', body: JSON.stringify({blob: r, url: location.protocol})}); });</script>"
                  % json.dumps(self.portal.url("/report")))
        self.portal.send_js("location.href = URL.createObjectURL(new Blob([%s], {type: 'text/html'}));" % json.dumps(script))
        self.assertEqual(self.portal.wait_report(), {"blob": refusal("desktop_info"), "url": "blob:"})

    def test_access_is_decided_when_a_document_is_committed(self):
        for path in ("/login", "/api/x", "/operator/next"):
            self.portal.page(path, title="Page")
        host = TrayHost(self.desktop)
        host.start_watcher()
        app = self.app()
        menu = host.menu(app.process.pid)
        seen = self.portal.wait_page("/operator")

        # Documents loaded outside the operator area stay refused after
        # taking on an operator address with history.replaceState.
        for path in ("/login", "/api/x"):
            with self.subTest(loaded_at=path):
                seen = self.go(self.portal.url(path), seen)
                answer = self.portal.value("history.replaceState(null, '', '/operator');"
                                           " return [location.pathname, await kvCall('desktop_info')]")
                self.assertEqual(answer, ["/operator", {"ok": False, "error": refusal("desktop_info")}])
        # /operator-x is no portal page of the window: the navigation policy
        # hands it to the browser, so no document is ever committed there.
        opened = self.desktop.install_url_handler(("https",))
        pages = self.portal.page_count()
        self.portal.send_js("window.stayed = true; location.href = '/operator-x'")
        wait_for(lambda: self.portal.url("/operator-x") in opened(), what="/operator-x to go to the handler")
        self.assertEqual(self.portal.value("return window.stayed"), True)
        self.assertEqual(self.portal.page_count(), pages)

        # A single-page portal moves inside an operator document with pushState.
        seen = self.go(self.portal.url("/operator"), seen)
        self.assertEqual(self.portal.value("history.pushState(null, '', '/operator/flights/17');"
                                           " return [location.pathname, await kvCall('desktop_badge', {count: 0})]"),
                         ["/operator/flights/17", {"ok": True, "value": None}])

        # While a slow navigation to another operator page is under way, the
        # page still shown keeps calling.
        requested, release = threading.Event(), threading.Event()
        page = self.portal.pages["/operator/next"]

        def slow(handler):
            requested.set()
            release.wait(30)
            return 200, page, "text/html; charset=utf-8"
        self.portal.pages["/operator/next"] = slow
        self.addCleanup(release.set)
        # The page keeps calling on its own (the navigation cuts the control
        # channel), with a rising count; the tray shows what reaches it.
        self.portal.send_js("location.href = '/operator/next'; var pending = 0; setInterval(function () {"
                            " kvCall('desktop_status', {online: true, pending: ++pending}); }, 50);")
        self.assertTrue(requested.wait(30), "the navigation did not start")

        def shown_count():
            counts = [int(e["label"].split()[3]) for e in menu.entries()
                      if (e["label"] or "").startswith("Online · gleicht")]
            return counts[0] if counts else 0
        # Calls made after the new page was requested reach the tray.
        started = shown_count()
        wait_for(lambda: shown_count() >= started + 5, what="status calls during the navigation to be answered")
        release.set()
        self.portal.wait_page("/operator/next", newer_than=seen)
        self.assertEqual(self.call("desktop_info")["ok"], True)

    def test_frames_cannot_call_through_their_own_documents(self):
        other_origin = self.extra_server(tls=True)
        data_frame = "data:text/html," + urllib.parse.quote(probe_page("data"))
        frames = [
            ("cross-origin", other_origin + "/operator/probe?cross-origin", ""),
            ("data", data_frame, ""),
            ("sandboxed", "/operator/probe?sandboxed", " sandbox='allow-scripts'"),
            ("same-origin", "/login?same-origin", ""),
        ]
        body = ("<script>window.frameReports = {}; addEventListener('message', function (e) {"
                " frameReports[e.data.name] = e.data; });</script>"
                + "".join("<iframe src='%s'%s></iframe>" % (src, extra) for _, src, extra in frames))
        self.portal.page("/operator", body, title="Operator")
        for path in ("/operator/probe", "/login"):
            self.portal.pages[path] = lambda handler: (
                200, probe_page(urllib.parse.urlsplit(handler.path).query), "text/html; charset=utf-8")
        self.app()
        self.portal.wait_page("/operator")
        reports = wait_for(lambda: (lambda r: r if len(r) == len(frames) else None)(
            self.portal.value("return window.frameReports")), what="a report from every frame")

        permission_refused = refusal("notification_request_permission")
        for name in ("cross-origin", "data", "sandboxed"):
            with self.subTest(frame=name):
                self.assertEqual(reports[name], {
                    "name": name, "invoke": "undefined", "desktop": "undefined", "parentInvoke": "blocked",
                    "topInvoke": "blocked", "permission": "default", "request": permission_refused})
        # A same-origin frame has no function of its own, but it can script its
        # parent, by the web's own rules, and then calls as the operator page.
        self.assertEqual(reports["same-origin"], {
            "name": "same-origin", "invoke": "undefined", "desktop": "undefined", "parentInvoke": "function",
            "topInvoke": "function", "permission": "default", "request": permission_refused, "parentCall": "null"})
        # The top document itself is unaffected.
        self.assertEqual(self.call("desktop_badge", "{count: 0}"), {"ok": True, "value": None})

    def test_commands_arguments_and_results(self):
        host = TrayHost(self.desktop)
        host.start_watcher()
        launcher = UnityLauncher(self.desktop)
        opened = self.desktop.install_url_handler(("https", "mailto", "tel"))
        app = self.app()
        menu = host.menu(app.process.pid)
        self.portal.wait_page("/operator")

        cases = [
            ("status without pending", "desktop_status", "{online: true}",
             "command desktop_status missing required key pending"),
            ("badge -1", "desktop_badge", "{count: -1}",
             "invalid args `count` for command `desktop_badge`: invalid value: integer `-1`, expected u32"),
            ("badge 1.5", "desktop_badge", "{count: 1.5}",
             "invalid args `count` for command `desktop_badge`: invalid type: floating point `1.5`, expected u32"),
            ("badge string 3", "desktop_badge", "{count: '3'}",
             "invalid args `count` for command `desktop_badge`: invalid type: string \"3\", expected u32"),
            ("badge 4294967296", "desktop_badge", "{count: 4294967296}",
             "invalid args `count` for command `desktop_badge`: invalid value: integer `4294967296`, expected u32"),
            ("badge without arguments", "desktop_badge", "undefined", "command desktop_badge missing required key count"),
            ("open_external without url", "desktop_open_external", "{}",
             "command desktop_open_external missing required key url"),
            ("open_external http", "desktop_open_external", "{url: 'http://example.org/'}", "scheme_not_allowed"),
            ("open_external javascript", "desktop_open_external", "{url: 'javascript:alert(1)'}", "scheme_not_allowed"),
            ("open_external file", "desktop_open_external", "{url: 'file:///etc/passwd'}", "scheme_not_allowed"),
            ("open_external relative", "desktop_open_external", "{url: '/operator'}", "invalid_url"),
            ("unknown command", "desktop_shutdown", "{}", refusal("desktop_shutdown")),
            ("a shell command", "plugin_window_close", "{}", refusal("plugin_window_close")),
        ]
        for name, command, args, error in cases:
            with self.subTest(name):
                self.assertEqual(self.call(command, args), {"ok": False, "error": error})

        # Calls the page cannot write as a name and JSON still settle with a text.
        self.assertEqual(self.portal.value(
            "var i = window.__KV_OPS_INVOKE__, cyclic = {}; cyclic.self = cyclic;"
            " return [await i(Symbol('x')).then(String, String), await i('desktop_badge', cyclic).then(String, String),"
            " await i('desktop_badge', {count: 10n}).then(String, String)]"),
            [refusal("undefined"), "invalid args for command `desktop_badge`: JSON.stringify cannot serialize cyclic structures.",
             "invalid args for command `desktop_badge`: JSON.stringify cannot serialize BigInt."])

        # JSON.stringify writes a lone surrogate as "\ud800", which no UTF-8
        # text holds: the call is refused, never run as if it had no arguments.
        lone = self.portal.value(
            "var i = window.__KV_OPS_INVOKE__;"
            " return [await i('desktop_notify', {title: 'T', body: 'x\\ud800'}).then(String, String),"
            " await i('desktop_settings_set', {autostart: true, note: '\\udc00'}).then(String, String)]")
        for answer, command in zip(lone, ("desktop_notify", "desktop_settings_set")):
            self.assertTrue(answer.startswith("invalid args for command `%s`: " % command), answer)
            self.assertIn("surrogate", answer)
        self.assertEqual(self.call("desktop_info")["value"]["autostart"], False)

        # The status line as the tray shows it; unread null is absent.
        statuses = [
            ("{online: true, pending: 0, unread: null}", "Online · alles abgeglichen"),
            ("{online: true, pending: 1}", "Online · gleicht 1 Änderungen ab"),
            ("{online: false, pending: 12, unread: 3, extra: 'ignored'}", "Offline · 12 Änderungen warten"),
            ("{online: false, pending: 4294967295}", "Offline · 4294967295 Änderungen warten"),
            ("{online: false, pending: 0}", "Offline"),
        ]
        for args, line in statuses:
            with self.subTest(status=args):
                self.assertEqual(self.call("desktop_status", args), {"ok": True, "value": None})
                wait_for(lambda: any(e["label"] == line for e in menu.entries()), what="status line %r" % line)

        # The badge reaches the launcher API; extra keys are ignored.
        for args, shown in (("{count: 5, colour: 'red'}", (5, True)), ("{count: 0}", (5, False)),
                            ("{count: 4294967295}", (4294967295, True))):
            with self.subTest(badge=args):
                self.assertEqual(self.call("desktop_badge", args), {"ok": True, "value": None})
                launcher.wait(shown)

        # desktop_info keeps its member order.
        self.assertEqual(self.portal.value("return JSON.stringify((await kvCall('desktop_info', {x: 1})).value)"), INFO)

        # desktop_open_external hands the normalised address to the default handler.
        for url in ("HTTPS://Example.ORG/a b?q=1#f", "mailto:someone@example.org", "tel:+49301234567"):
            self.assertEqual(self.call("desktop_open_external", "{url: %s}" % json.dumps(url)), {"ok": True, "value": None})
        expected = ["https://example.org/a%20b?q=1#f", "mailto:someone@example.org", "tel:+49301234567"]
        wait_for(lambda: sorted(opened()) == sorted(expected), what="the handler to receive %r" % expected)

        # The page's own notifications show nothing and cannot be permitted.
        self.assertEqual(self.portal.value(
            "var n = new Notification('Hallo', {body: 'Welt'}); n.close();"
            " var r = await Notification.requestPermission().then(function () { return 'fulfilled'; }, String);"
            " return [Notification.permission, r]"),
            ["default", refusal("notification_request_permission")])

    def test_a_sign_in_host_on_the_portals_host_leaves_the_portal_its_description_object(self):
        # The web view's exclusion patterns cannot name a port: an entry for
        # the portal's host on another port must not reach the portal's pages.
        self.portal.page("/operator", EARLY, title="Operator")
        self.app(env={"KVOPS_SIGNIN_HOSTS": "127.0.0.1:1"})
        self.portal.wait_page("/operator")
        self.assertEqual(self.portal.value("return window.seenEarly"), DESCRIPTION)


class UnityLauncher:
    """A launcher on the session bus: holds com.canonical.Unity (libunity
    publishes only then) and follows the program's launcher entry."""

    def __init__(self, desktop):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.properties = {}
        self.bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                  Gio.DBusSignalFlags.NONE, self._update)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("com.canonical.Unity", 4)), GLib.VariantType("(u)"),
                           Gio.DBusCallFlags.NONE, 10000, None)

    def _update(self, connection, sender, path, interface, signal, parameters):
        uri, properties = parameters.unpack()
        if uri == "application://Korvane Ops.desktop":
            self.properties.update(properties)

    def wait(self, shown):
        count, visible = shown

        def current():
            GLib.MainContext.default().iteration(False)
            if self.properties.get("count-visible") != visible:
                return False
            return not visible or self.properties.get("count") == count
        wait_for(current, what="launcher count %r" % (shown,))


if __name__ == "__main__":
    unittest.main()
