"""A real MIT Kerberos realm on loopback for the tests: its own KDC on a free
port, a user with a ticket in a private credentials cache, and the keytab of
the HTTP service on "localhost"."""

import os
import socket
import subprocess

from harness import wait_for

REALM = "KVOPS.TEST"
USER = "anna"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Kdc:
    def __init__(self, directory):
        os.makedirs(directory, exist_ok=True)
        self.directory = directory
        self.port = free_port()
        self.keytab = os.path.join(directory, "http.keytab")
        self.user = "%s@%s" % (USER, REALM)
        config = os.path.join(directory, "krb5.conf")
        kdc_config = os.path.join(directory, "kdc.conf")
        with open(config, "w") as f:
            f.write("[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                    " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                    "[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n[domain_realm]\n localhost = %s\n"
                    % (REALM, REALM, self.port, REALM))
        with open(kdc_config, "w") as f:
            f.write("[realms]\n %s = {\n  database_name = %s\n  key_stash_file = %s\n"
                    "  kdc_listen = 127.0.0.1:%d\n  kdc_tcp_listen = 127.0.0.1:%d\n }\n[logging]\n kdc = FILE:%s\n"
                    % (REALM, os.path.join(directory, "principal"), os.path.join(directory, "stash"),
                       self.port, self.port, os.path.join(directory, "kdc.log")))
        # What a program of the realm needs: the realm's configuration and
        # the user's credentials cache.
        self.client_env = {"KRB5_CONFIG": config, "KRB5CCNAME": "FILE:" + os.path.join(directory, "ccache")}
        env = dict(os.environ, KRB5_KDC_PROFILE=kdc_config, **self.client_env)
        self.env = env

        def run(*args):
            subprocess.run(list(args), env=env, check=True, capture_output=True, timeout=60)
        run("kdb5_util", "create", "-s", "-r", REALM, "-P", "kvops-master-key")
        user_keytab = os.path.join(directory, "user.keytab")
        for query in ("addprinc -randkey %s" % self.user, "addprinc -randkey HTTP/localhost@%s" % REALM,
                      "ktadd -k %s %s" % (user_keytab, self.user),
                      "ktadd -k %s HTTP/localhost@%s" % (self.keytab, REALM)):
            run("kadmin.local", "-r", REALM, "-q", query)
        self.process = subprocess.Popen(["krb5kdc", "-n", "-r", REALM], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return self.process.poll() is not None
        wait_for(listening, what="the KDC")
        if self.process.poll() is not None:
            raise RuntimeError("krb5kdc did not start")
        run("kinit", "-k", "-t", user_keytab, self.user)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
