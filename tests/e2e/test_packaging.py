"""The installable layout and the Debian and RPM packages: only release
builds are packaged or installed, the development key needs the packager's
consent, the packaged program reads no test switch; contents, lintian, the
launcher entry and AppStream metadata, and the bundle-type mark of the program
inside each package."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BINARY, BUILD_DIR, SHELL_MODULE, SOURCE_DIR, App, E2ETestCase

EXPECTED_FILES = [
    "usr/bin/korvane-ops",
    "usr/lib/korvane-ops/libkorvane-ops-shell.so",
    "usr/lib/korvane-ops/webext/libkvops-webext.so",
    "usr/share/applications/Korvane Ops.desktop",
    "usr/share/metainfo/org.korvane.ops.metainfo.xml",
    "usr/share/icons/hicolor/32x32/apps/org.korvane.ops.png",
    "usr/share/icons/hicolor/128x128/apps/org.korvane.ops.png",
    "usr/share/icons/hicolor/256x256/apps/org.korvane.ops.png",
    "usr/share/korvane-ops/apparmor/korvane-ops",
]
# What a test build reads from the environment; a packaged program reads none.
TEST_ENVIRONMENT = ["KVOPS_PORTAL_URL", "KVOPS_UPDATE_ENDPOINT", "KVOPS_UPDATE_PUBKEY", "KVOPS_EXTRA_CA_FILE",
                    "KVOPS_TEST_FAIL_SETUP", "KVOPS_INSTALL_TOOL_DIRS"]
TEST_BUILD_TEXT = "This is a test build (KVOPS_TEST_BUILD=ON): it is never installed or packaged."
DEV_KEY_TEXT = "A release build needs the publisher's update key"
APPARMOR_PROFILE = "usr/share/korvane-ops/apparmor/korvane-ops"
# Another minisign public key (its secret is not kept anywhere).
PUBLISHER_KEY = ("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEZBQ0E2QkQzOEQwNjI4QkEKUldTNktBYU4wMnZLK2xHNWEw"
                 "a2R4N1RpWUJOaUNZM3JLbWtieGUxdGIvaFBTazZ4WExqamVNZ28K")


def run(args, timeout=600, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=timeout, **kwargs)


def launcher_flags():
    """The test build's compiler launcher (ccache, where used), for the release build beside it."""
    flags = []
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            for name in ("CMAKE_CXX_COMPILER_LAUNCHER", "CMAKE_C_COMPILER_LAUNCHER"):
                if line.startswith(name + ":") and line.split("=", 1)[1].strip():
                    flags.append("-D%s=%s" % (name, line.split("=", 1)[1].strip()))
    return flags


_packages = {}


def packages():
    """Builds the release program (the development key allowed, as for trying
    packages locally) and its .deb and .rpm once for this module."""
    if not _packages:
        release = os.path.join(BUILD_DIR, "release-packaging")
        run(["cmake", "-S", SOURCE_DIR, "-B", release, "-DKVOPS_TEST_BUILD=OFF", "-DKVOPS_ALLOW_DEV_KEY=ON",
             "-DBUILD_TESTING=OFF"] + launcher_flags())
        run(["cmake", "--build", release, "-j2"], timeout=1800)
        work = tempfile.mkdtemp(prefix="kvops-pkg-")
        run(["cpack", "--config", os.path.join(release, "CPackConfig.cmake"), "-B", work])
        _packages.update(release=release, work=work, deb=glob.glob(os.path.join(work, "*.deb"))[0],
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
                version = run([os.path.join(root, "usr/bin/korvane-ops"), "--version"]).stdout
                self.assertEqual(version, "Korvane Ops 0.1.0 (%s)\n" % kind)
                for path in ("usr/bin/korvane-ops", "usr/lib/korvane-ops/libkorvane-ops-shell.so"):
                    self.assertLess(os.path.getsize(os.path.join(root, path)), 4 * 1024 * 1024, path + " is stripped")

    def test_the_packaged_program_reads_no_test_switch(self):
        root = extract(self.deb)
        program = os.path.join(root, "usr/bin/korvane-ops")
        for path in (program, os.path.join(root, "usr/lib/korvane-ops/libkorvane-ops-shell.so")):
            with open(path, "rb") as f:
                contents = f.read()
            for name in TEST_ENVIRONMENT:
                self.assertNotIn(name.encode(), contents, "%s reads %s" % (path, name))
        env = dict(os.environ, **{name: "https://127.0.0.1:1/operator" for name in TEST_ENVIRONMENT})
        self.assertEqual(run([program, "--version"], env=env).stdout, "Korvane Ops 0.1.0 (deb)\n")
        # The test build, for comparison, says what it is.
        self.assertEqual(run([BINARY, "--version"]).stdout, "Korvane Ops 0.1.0 (appimage, test build)\n")

    def test_appdir_of_the_appimage_build(self):
        appdir = os.path.join(self.work, "AppDir")
        run([os.path.join(SOURCE_DIR, "tools", "make-appdir"), packages()["release"], appdir])
        for path in ("AppRun", "org.korvane.ops.desktop", "org.korvane.ops.png", "usr/bin/korvane-ops",
                     "usr/lib/korvane-ops/libkorvane-ops-shell.so"):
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

    def test_apparmor_profile_is_for_the_installed_program_and_parses(self):
        with open(os.path.join(extract(self.deb), APPARMOR_PROFILE)) as f:
            text = f.read()
        self.assertIn("profile korvane-ops /usr/bin/korvane-ops flags=(unconfined) {", text)
        self.assertIn("\n  userns,\n", text)
        parser = shutil.which("apparmor_parser", path="/usr/sbin:/sbin:" + os.environ.get("PATH", ""))
        if not parser:
            self.skipTest("no apparmor_parser here")
        work = tempfile.mkdtemp(dir=self.work)
        profile = os.path.join(work, "korvane-ops")
        with open(profile, "w") as f:
            f.write(text)
        check = [parser, "--skip-kernel-load", "--skip-cache", "--quiet"]
        if os.path.exists("/etc/apparmor.d/abi/4.0"):
            run(check + [profile])
            return
        # An older parser (Debian 12 has AppArmor 3.0) knows neither the 4.0
        # ABI nor the rule for user namespaces: it must refuse the profile, so
        # that the postinst leaves it out, and take the rest of it.
        self.assertNotEqual(subprocess.run(check + [profile], capture_output=True).returncode, 0)
        self.assertEqual(text.count("abi <abi/4.0>,\n"), 1)
        older = os.path.join(work, "korvane-ops-without-4.0")
        with open(older, "w") as f:
            f.write(text.replace("abi <abi/4.0>,\n", "abi <abi/3.0>,\n").replace("\n  userns,\n", "\n"))
        run(check + [older])

    def test_postinst_places_the_profile_only_where_apparmor_takes_it(self):
        control = tempfile.mkdtemp(dir=self.work)
        run(["dpkg-deb", "-e", self.deb, control])
        scripts = {}
        for name in ("postinst", "postrm"):
            path = os.path.join(control, name)
            self.assertTrue(os.access(path, os.X_OK), name)
            with open(path) as f:
                scripts[name] = f.read()
        packaged = os.path.join(extract(self.deb), APPARMOR_PROFILE)
        real_parser = shutil.which("apparmor_parser", path="/usr/sbin:/sbin")
        accepts_as_is = real_parser is not None and subprocess.run(
            [real_parser, "--skip-kernel-load", "--skip-cache", "--quiet", packaged], capture_output=True).returncode == 0
        # (case, fake AppArmor 4 tools: the parser takes anything, aa-enabled's
        # answer; or None for this system's own, the profile is placed, loaded)
        cases = [
            ("AppArmor 4, enabled", 0, True, True),
            ("AppArmor 4, not in the kernel", 1, True, False),
            ("this system's AppArmor", None, accepts_as_is, False),
            ("no AppArmor", "none", False, False),
        ]
        for name, tools, placed, loaded in cases:
            with self.subTest(name):
                work = tempfile.mkdtemp(dir=self.work)
                etc, fake, log = os.path.join(work, "apparmor.d"), os.path.join(work, "bin"), os.path.join(work, "calls")
                os.makedirs(etc)
                os.makedirs(fake)
                target = os.path.join(etc, "korvane-ops")
                path = fake + ":/usr/bin:/bin"
                if tools is None:
                    path = "/usr/sbin:/sbin:" + path
                elif tools != "none":
                    for tool, status in (("apparmor_parser", 0), ("aa-enabled", tools)):
                        with open(os.path.join(fake, tool), "w") as f:
                            f.write('#!/bin/sh\necho "%s $*" >> "%s"\nexit %d\n' % (tool, log, status))
                        os.chmod(os.path.join(fake, tool), 0o755)
                env = dict(os.environ, PATH=path)
                for script, argument in (("postinst", "configure"), ("postrm", "remove")):
                    text = scripts[script]
                    for line, value in (("profile_source=/usr/share/korvane-ops/apparmor/korvane-ops", packaged),
                                        ("profile=/etc/apparmor.d/korvane-ops", target)):
                        if line in text:
                            text = text.replace(line, line.split("=")[0] + "=" + value)
                    self.assertNotIn("/etc/apparmor.d/korvane-ops", text)
                    copy = os.path.join(work, script)
                    with open(copy, "w") as f:
                        f.write(text)
                    run(["sh", copy, argument], env=env)
                    if script == "postinst":
                        self.assertEqual(os.path.exists(target), placed)
                        if placed:
                            with open(target) as f, open(packaged) as g:
                                self.assertEqual(f.read(), g.read())
                    else:
                        self.assertFalse(os.path.exists(target), "postrm left the profile")
                calls = ""
                if os.path.exists(log):
                    with open(log) as f:
                        calls = f.read()
                self.assertEqual("apparmor_parser --replace" in calls, loaded, calls)
                self.assertEqual("apparmor_parser --remove" in calls, loaded, calls)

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


class ReleaseOnlyTest(unittest.TestCase):
    """Which builds become packages and installations."""

    def test_test_builds_are_never_packaged_or_installed(self):
        work = tempfile.mkdtemp(prefix="kvops-refused-")
        self.addCleanup(shutil.rmtree, work, True)
        for name, args in (
                ("cpack", ["cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", work]),
                ("cmake --install", ["cmake", "--install", BUILD_DIR, "--prefix", os.path.join(work, "prefix")]),
                ("the AppDir tool", [os.path.join(SOURCE_DIR, "tools", "make-appdir"), BUILD_DIR,
                                     os.path.join(work, "AppDir")])):
            with self.subTest(name):
                result = subprocess.run(args, capture_output=True, text=True, timeout=600)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(TEST_BUILD_TEXT, " ".join((result.stdout + result.stderr).split()))
        self.assertEqual(glob.glob(os.path.join(work, "**", "korvane-ops"), recursive=True), [])
        self.assertEqual(glob.glob(os.path.join(work, "*.deb")) + glob.glob(os.path.join(work, "*.rpm")), [])

    def test_release_builds_refuse_the_development_key_unless_allowed(self):
        # (test build, update key, allow flag) -> configures, or fails with the text. A
        # test build configures whatever the key; it is refused when packaged (above).
        cases = [
            ("release, development key", "OFF", None, "OFF", DEV_KEY_TEXT),
            ("release, development key, allowed", "OFF", None, "ON", None),
            ("release, publisher key", "OFF", PUBLISHER_KEY, "OFF", None),
            ("release, publisher key, allowed", "OFF", PUBLISHER_KEY, "ON", None),
            ("test build, development key", "ON", None, "OFF", None),
            ("test build, publisher key, allowed", "ON", PUBLISHER_KEY, "ON", None),
        ]
        build = tempfile.mkdtemp(prefix="kvops-configure-")
        self.addCleanup(shutil.rmtree, build, True)
        for name, test_build, key, allow, failure in cases:
            with self.subTest(name):
                key_flag = "-DKVOPS_UPDATE_PUBKEY=" + key if key else "-UKVOPS_UPDATE_PUBKEY"
                result = subprocess.run(
                    ["cmake", "-S", SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF", "-DKVOPS_TEST_BUILD=" + test_build,
                     "-DKVOPS_ALLOW_DEV_KEY=" + allow, key_flag], capture_output=True, text=True, timeout=600)
                if failure:
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertIn(failure, " ".join((result.stdout + result.stderr).split()))
                else:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class InstalledProgramTest(E2ETestCase):
    """The layout the Debian package installs, with the test build's program
    in it so that it can reach the test portal."""

    def test_installed_program_finds_its_shell_and_bridge(self):
        root = extract(packages()["deb"])
        binary = os.path.join(root, "usr/bin/korvane-ops")
        shutil.copy2(BINARY, binary)
        shutil.copy2(SHELL_MODULE, os.path.join(root, "usr/lib/korvane-ops", os.path.basename(SHELL_MODULE)))
        App(self.desktop, self.portal, binary=binary).start()
        self.portal.wait_page("/operator")
        info = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(info["ok"], info)
        self.assertEqual(info["value"]["version"], "0.1.0")


if __name__ == "__main__":
    unittest.main()
