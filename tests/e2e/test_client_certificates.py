"""Client certificates from the user's PKCS#11 tokens, in the real binary:
a SoftHSM token holding keys and certificates of a test CA, and the test
portal asking every connection for a certificate of that CA. The PIN is
typed into the program's dialog; the portal sees whose certificate came.
Saves the pictures of the PIN dialog, the chooser and the trust page in
docs/."""

import json
import os
import unittest

from harness import E2ETestCase, wait_for
from testportal import Portal, control_page
from tokens import SoftToken, TestCA

DIALOG = "F6F5F4"  # GTK's dialog background
PAPER = "FAFAF8"  # the built-in pages' background
SHELL = "kvops-app://app.kvops.invalid"


class ClientCertificateTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.ca = TestCA(self.desktop.path("ca"))
        self.token = SoftToken(self.desktop)
        # The portal of these tests wants a certificate of the test CA.
        self.portal.stop()
        self.portal = Portal(self.desktop.root, client_ca=self.ca.cert).start()
        self.addCleanup(self.portal.stop)
        # Every page closes its connection: the next one is a new handshake.
        for path in ("/operator", "/operator/next"):
            self.portal.pages[path] = lambda handler, path=path: (
                200, control_page("<h1>%s</h1>" % path), "text/html; charset=utf-8", {"Connection": "close"})

    def dialog(self, app, title):
        """The program's dialog of that title, once it shows."""
        return wait_for(lambda: app._search(["--all", "--name"], ["^%s$" % title], True), what="the dialog %r" % title)[0]

    def type_pin(self, app, window, pin):
        self.desktop.run(["xdotool", "windowfocus", "--sync", str(window)])
        self.desktop.run(["xdotool", "type", "--delay", "20", pin])
        self.desktop.run(["xdotool", "key", "Return"])

    def test_the_pin_is_asked_once_and_the_server_sees_the_certificate(self):
        self.token.init().add(self.ca, "erika", "Erika Mustermann", "01")
        app = self.app()
        dialog = self.dialog(app, "PIN eingeben")
        app.wait_output("asking for the PIN of the token Testkarte for 127.0.0.1:%d" % self.portal.port)
        app.screenshot("pin-dialog", DIALOG, share=0.5, window=dialog)
        # The PIN field has the focus: the typed digits and Return go there.
        self.type_pin(app, dialog, self.token.pin)
        first = self.portal.wait_page("/operator")
        self.assertIn("organizationName=Korvane Test,commonName=Erika Mustermann", self.portal.client_subjects)
        handshakes = len(self.portal.client_subjects)

        # A second page on a new connection: the choice and the token's login hold.
        self.portal.send_js("location.href = '/operator/next'")
        self.portal.wait_page("/operator/next", newer_than=first)
        self.assertGreater(len(self.portal.client_subjects), handshakes, "the second page came on a new connection")
        self.assertEqual(app.output().count("asking for the PIN"), 1, app.output())
        self.assertNotIn(self.token.pin, app.output())

    def test_a_wrong_pin_is_asked_again(self):
        self.token.init().add(self.ca, "erika", "Erika Mustermann", "01")
        app = self.app()
        self.type_pin(app, self.dialog(app, "PIN eingeben"), "999999")
        wait_for(lambda: app.output().count("asking for the PIN") == 2, what="the PIN to be asked again")
        self.type_pin(app, self.dialog(app, "PIN eingeben"), self.token.pin)
        self.portal.wait_page("/operator")

    def test_several_certificates_are_offered_in_a_chooser(self):
        self.token.init().add(self.ca, "erika", "Erika Mustermann", "01").add(self.ca, "max", "Max Mustermann", "02")
        app = self.app()
        chooser = self.dialog(app, "Zertifikat auswählen")
        app.screenshot("certificate-chooser", DIALOG, share=0.3, window=chooser)
        self.desktop.run(["xdotool", "windowfocus", "--sync", str(chooser)])
        # The first row is selected; the second is Max's (the token lists by id).
        self.desktop.run(["xdotool", "key", "Down", "Return"])
        self.type_pin(app, self.dialog(app, "PIN eingeben"), self.token.pin)
        first = self.portal.wait_page("/operator")
        self.assertIn("organizationName=Korvane Test,commonName=Max Mustermann", self.portal.client_subjects)
        # The next page of the host is not asked about again.
        self.portal.send_js("location.href = '/operator/next'")
        self.portal.wait_page("/operator/next", newer_than=first)
        self.assertEqual(app.output().count("asking which"), 1, app.output())
        self.assertNotIn("organizationName=Korvane Test,commonName=Erika Mustermann", self.portal.client_subjects)

    def test_the_policy_picks_the_certificate_without_a_chooser(self):
        self.token.init().add(self.ca, "erika", "Erika Mustermann", "01").add(self.ca, "max", "Max Mustermann", "02")
        self.desktop.write_policy({"clientCertificates": [
            {"host": "127.0.0.1:%d" % self.portal.port, "certificate": "pkcs11:token=Testkarte;id=%02"}]})
        app = self.app()
        self.type_pin(app, self.dialog(app, "PIN eingeben"), self.token.pin)
        self.portal.wait_page("/operator")
        self.assertIn("organizationName=Korvane Test,commonName=Max Mustermann", self.portal.client_subjects)
        self.assertNotIn("asking which", app.output())

    def test_without_a_token_the_trust_page_says_what_is_missing(self):
        # SoftHSM's store is empty: no token, no certificate.
        app = self.app()
        app.wait_output("showing %s/certificate.html\n" % SHELL)
        app.screenshot("certificate-missing-page", PAPER)
        self.assertEqual(self.portal.client_subjects, [])


if __name__ == "__main__":
    unittest.main()
