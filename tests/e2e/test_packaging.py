"""The installable layout and the Debian and RPM packages: contents, lintian,
the launcher entry and AppStream metadata, and the bundle-type mark of the
program inside each package."""

import glob
import os
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, SOURCE_DIR, App, E2ETestCase

EXPECTED_FILES = [
    "usr/bin/korvane-ops",
    "usr/share/applications/Korvane Ops.desktop",
    "usr/share/metainfo/org.korvane.ops.metainfo.xml",
    "usr/share/icons/hicolor/32x32/apps/org.korvane.ops.png",
    "usr/share/icons/hicolor/128x128/apps/org.korvane.ops.png",
    "usr/share/icons/hicolor/256x256/apps/org.korvane.ops.png",
]


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=600, **kwargs)


_packages = {}


def packages():
    """Builds the .deb and the .rpm once for this module."""
    if not _packages:
        work = tempfile.mkdtemp(prefix="kvops-pkg-")
        run(["cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", work])
        _packages.update(work=work, deb=glob.glob(os.path.join(work, "*.deb"))[0],
                         rpm=glob.glob(os.path.join(work, "*.rpm"))[0])
    return _packages


def tearDownModule():
    if _packages:
        run(["rm", "-rf", _packages["work"]])


def extract(package):
    root = tempfile.mkdtemp(dir=packages()["work"])
    if package.endswith(".deb"):
        run(["dpkg", "-x", package, root])
    else:
        with subprocess.Popen(["rpm2cpio", package], stdout=subprocess.PIPE) as rpm2cpio:
            subprocess.run(["cpio", "-idm", "--quiet"], stdin=rpm2cpio.stdout, cwd=root, check=True)
    return root


class PackagingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        built = packages()
        cls.work, cls.deb, cls.rpm = built["work"], built["deb"], built["rpm"]

    def test_each_package_has_the_layout_and_its_own_bundle_type(self):
        for package, kind in ((self.deb, "deb"), (self.rpm, "rpm")):
            with self.subTest(kind):
                root = extract(package)
                for path in EXPECTED_FILES:
                    self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
                self.assertTrue(glob.glob(os.path.join(root, "usr/lib/korvane-ops/*.so")), "web process extension")
                version = run([os.path.join(root, "usr/bin/korvane-ops"), "--version"]).stdout
                self.assertEqual(version, "Korvane Ops 0.1.0 (%s)\n" % kind)
                size = os.path.getsize(os.path.join(root, "usr/bin/korvane-ops"))
                self.assertLess(size, 4 * 1024 * 1024, "the program is stripped")

    def test_appdir_of_the_appimage_build(self):
        appdir = os.path.join(self.work, "AppDir")
        run([os.path.join(SOURCE_DIR, "tools", "make-appdir"), BUILD_DIR, appdir])
        for path in ("AppRun", "org.korvane.ops.desktop", "org.korvane.ops.png", "usr/bin/korvane-ops"):
            self.assertTrue(os.path.exists(os.path.join(appdir, path)), path)
        with open(os.path.join(appdir, "org.korvane.ops.desktop")) as f:
            self.assertIn("Exec=korvane-ops --quit\n", f.read())
        self.assertEqual(run([os.path.join(appdir, "AppRun"), "--version"]).stdout, "Korvane Ops 0.1.0 (appimage)\n")

    def test_package_metadata(self):
        contents = run(["dpkg-deb", "-c", self.deb]).stdout
        self.assertIn("./usr/share/applications/Korvane Ops.desktop", contents)
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Depends", "Recommends"]).stdout
        self.assertIn("Package: korvane-ops", fields)
        self.assertIn("libwebkit2gtk-4.1-0", fields)
        self.assertIn("libayatana-appindicator3-1", fields.split("Recommends:")[1])
        self.assertNotIn("appindicator", fields.split("Recommends:")[0])
        listing = run(["rpm", "-qlp", self.rpm]).stdout
        self.assertIn("/usr/bin/korvane-ops", listing)

    def test_lintian_reports_no_error(self):
        result = subprocess.run(["lintian", "--no-tag-display-limit", self.deb], capture_output=True, text=True,
                                timeout=600)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)

    def test_launcher_entry_and_metainfo_validate(self):
        root = extract(self.deb)
        entry = os.path.join(root, "usr/share/applications/Korvane Ops.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(entry) as f:
            text = f.read()
        self.assertIn("Exec=/usr/bin/korvane-ops\n", text)
        # Desktops without a tray offer the way to quit in the launcher's menu.
        self.assertIn("Actions=quit;\n", text)
        self.assertIn("[Desktop Action quit]\nName=Beenden\nExec=/usr/bin/korvane-ops --quit\n", text)
        self.assertIn("StartupWMClass=org.korvane.ops\n", text)
        metainfo = os.path.join(root, "usr/share/metainfo/org.korvane.ops.metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class InstalledProgramTest(E2ETestCase):
    """The program as the Debian package installs it, on the test portal."""

    def test_installed_program_finds_its_bridge(self):
        binary = os.path.join(extract(packages()["deb"]), "usr/bin/korvane-ops")
        App(self.desktop, self.portal, binary=binary).start()
        self.portal.wait_page("/operator")
        info = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(info["ok"], info)
        self.assertEqual(info["value"]["version"], "0.1.0")


if __name__ == "__main__":
    unittest.main()
