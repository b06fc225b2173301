"""Kerberos sign-in (Negotiate) only for the hosts of the policy: a real MIT
KDC on loopback (kdc.py), a user with a ticket, and a portal that answers
401 Negotiate and checks the ticket with GSSAPI (python3-gssapi)."""

import base64
import os
import unittest

from harness import App, E2ETestCase
from kdc import Kdc
from testportal import Portal, control_page


def restore_environment(saved):
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


class KerberosTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        kdc = Kdc(self.desktop.path("kdc"))
        self.addCleanup(kdc.stop)
        self.desktop.env.update(kdc.client_env)
        self.user = kdc.user
        # The portal's side reads the same realm configuration.
        saved = {name: os.environ.get(name) for name in kdc.client_env}
        self.addCleanup(restore_environment, saved)
        os.environ.update(kdc.client_env)
        import gssapi
        self.gssapi = gssapi
        self.service = gssapi.Credentials(usage="accept", store={"keytab": kdc.keytab})
        # The service principal is HTTP/localhost: the portal under that name.
        self.intranet = Portal(self.desktop.root, host="localhost").start()
        self.addCleanup(self.intranet.stop)
        self.signed_in = []
        self.intranet.pages["/operator"] = self.operator

    def operator(self, handler):
        """The portal page behind Negotiate: 401 until a valid ticket comes."""
        authorization = handler.headers.get("Authorization", "")
        if authorization.startswith("Negotiate "):
            context = self.gssapi.SecurityContext(creds=self.service, usage="accept")
            answer = context.step(base64.b64decode(authorization[len("Negotiate "):]))
            if context.complete:
                self.signed_in.append(str(context.initiator_name))
                headers = {"WWW-Authenticate": "Negotiate " + base64.b64encode(answer).decode()} if answer else {}
                return 200, control_page("<h1>Angemeldet</h1>"), "text/html; charset=utf-8", headers
        return (401, control_page("<h1>Nicht angemeldet</h1>"), "text/html; charset=utf-8",
                {"WWW-Authenticate": "Negotiate"})

    def test_only_the_policys_hosts_sign_in_with_kerberos(self):
        here = "localhost:%d" % self.intranet.port
        cases = [
            ("no policy", None, {}, False),
            ("the host", [here], {}, True),
            ("the host among others", ["intranet.example.org", here.upper()], {}, True),
            ("another host", ["intranet.example.org"], {}, False),
            # Without a port only 443.
            ("the host on another port", ["localhost"], {}, False),
            # What the environment says counts for nothing.
            ("only the environment", None, {"SOUP_GSSAPI_TRUSTED_URIS": "https://" + here}, False),
        ]
        for name, hosts, env, signs_in in cases:
            with self.subTest(name):
                policy = self.desktop.env["KVOPS_POLICY_FILE"]
                if hosts is None:
                    if os.path.exists(policy):
                        os.remove(policy)
                else:
                    self.desktop.write_policy({"negotiateHosts": hosts})
                del self.signed_in[:]
                seen = self.intranet.page_count()
                app = App(self.desktop, self.intranet, env=env).start()
                self.intranet.wait_page("/operator", newer_than=seen)
                heading = self.intranet.value("return document.querySelector('h1').textContent")
                self.assertEqual((heading, self.signed_in), ("Angemeldet", [self.user]) if signs_in
                                 else ("Nicht angemeldet", []))
                app.signal()
                app.wait_exit()


if __name__ == "__main__":
    unittest.main()
