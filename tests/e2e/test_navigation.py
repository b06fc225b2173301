"""The navigation hook in the real web view: portal paths stay in the window,
other hosts, mail links and frames of other hosts go to the desktop's default
handler, and file: addresses are refused."""

import os
import unittest

from harness import E2ETestCase, wait_for


class NavigationTest(E2ETestCase):
    def install_handler(self):
        """A small script as the desktop's default handler for https and mailto."""
        log = self.desktop.path("opened.txt")
        script = self.desktop.path("handler.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n" % log)
        os.chmod(script, 0o755)
        applications = os.path.join(self.desktop.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "kvops-nav-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Handler\nNoDisplay=true\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n" % script)
        with open(os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                "x-scheme-handler/%s=kvops-nav-handler.desktop\n" % s for s in ("https", "mailto", "file")))

        def opened():
            try:
                with open(log) as f:
                    return f.read().split()
            except FileNotFoundError:
                return []
        return opened

    def test_links_frames_and_schemes(self):
        opened = self.install_handler()
        other = "https://localhost:%d/elsewhere" % self.portal.port
        frame = "https://localhost:%d/frame" % self.portal.port
        self.portal.page("/operator/flights", "<h1>Flights</h1>")
        self.portal.page("/operator", '<a id="ext" href="%s">x</a><a id="mail" href="mailto:ops@korvane.example">m</a>'
                         '<iframe src="%s"></iframe>' % (other, frame))
        self.app()
        first = self.portal.wait_page("/operator")
        wait_for(lambda: frame in opened(), what="the frame of another host to go to the handler")

        self.portal.value("document.getElementById('ext').click(); document.getElementById('mail').click();")
        wait_for(lambda: other in opened() and "mailto:ops@korvane.example" in opened(),
                 what="the link and the mail link to go to the handler")
        self.portal.value("location.href = 'file:///etc/hostname'")
        self.assertEqual(self.portal.value("return location.pathname"), "/operator")

        self.portal.send_js("location.href = '/operator/flights'")
        self.portal.wait_page("/operator/flights", newer_than=first)
        self.assertNotIn("file:///etc/hostname", opened())
        self.assertFalse(any(url.startswith(self.portal.origin) for url in opened()))


if __name__ == "__main__":
    unittest.main()
