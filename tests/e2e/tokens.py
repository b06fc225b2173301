"""PKCS#11 tokens for the tests: a SoftHSM token in the desktop's folder
(its own SOFTHSM2_CONF; p11-kit loads the module the softhsm2 package
registers) holding keys and certificates from a test CA made at run time."""

import os
import subprocess

SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
SO_PIN = "87654321"


def _run(args, cwd, env=None):
    subprocess.run(args, cwd=cwd, env=env, check=True, capture_output=True, timeout=60)


class TestCA:
    """A CA made now; issues client certificates."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.cert = os.path.join(directory, "ca.pem")
        self.key = os.path.join(directory, "ca.key")
        _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", self.key, "-out", self.cert, "-days", "7", "-subj", "/O=Korvane Test/CN=Korvane Test CA"],
             directory)

    def issue(self, name, common_name):
        """A key (PKCS#8 PEM) and a client certificate (DER) for `common_name`."""
        key, csr, pem, der = (os.path.join(self.directory, name + suffix)
                              for suffix in (".p8", ".csr", ".pem", ".der"))
        extensions = os.path.join(self.directory, name + ".ext")
        with open(extensions, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n")
        _run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key, "-out", csr, "-subj", "/O=Korvane Test/CN=%s" % common_name], self.directory)
        _run(["openssl", "x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key, "-CAcreateserial",
              "-days", "7", "-extfile", extensions, "-out", pem], self.directory)
        _run(["openssl", "x509", "-in", pem, "-outform", "DER", "-out", der], self.directory)
        return key, der


class SoftToken:
    """A SoftHSM token store for one desktop. Construct it before the app:
    it sets SOFTHSM2_CONF in the desktop's environment. Without init() the
    store has no token at all."""

    def __init__(self, desktop, label="Testkarte", pin="123456"):
        self.label, self.pin = label, pin
        self.directory = desktop.path("softhsm")
        tokens = os.path.join(self.directory, "tokens")
        os.makedirs(tokens, exist_ok=True)
        conf = os.path.join(self.directory, "softhsm2.conf")
        with open(conf, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % tokens)
        desktop.env["SOFTHSM2_CONF"] = conf
        self.env = dict(os.environ, SOFTHSM2_CONF=conf)

    def init(self):
        _run(["softhsm2-util", "--init-token", "--free", "--label", self.label, "--so-pin", SO_PIN,
              "--pin", self.pin], self.directory, self.env)
        return self

    def add(self, ca, name, common_name, object_id):
        """Puts a key and its certificate from `ca` on the token under `object_id` (hex)."""
        key, der = ca.issue(name, common_name)
        _run(["softhsm2-util", "--import", key, "--token", self.label, "--label", name, "--id", object_id,
              "--pin", self.pin], self.directory, self.env)
        _run(["pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", self.label, "--login", "--pin", self.pin,
              "--write-object", der, "--type", "cert", "--id", object_id, "--label", name],
             self.directory, self.env)
        return self
