"""What a sysop installs: `cmake --install` into a prefix, and the Debian package of cpack.

Usage: package_test.py install|deb|maintainer|cross_deb|windows_zip BUILD_DIR CMAKE CPACK
Each installs into a scratch directory and runs the installed binary there; cross_deb, for a
cross build, only makes the package and reads it (QUORVANE_OBJDUMP: the target's objdump);
windows_zip reads the zip that a Windows build made.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

MODE, BUILD_DIR, CMAKE, CPACK = sys.argv[1:5]
del sys.argv[1:5]
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MAN_PAGE = os.path.join(SOURCE_DIR, "doc", "quorvane.1")
DEMO_BOARD = os.path.join(SOURCE_DIR, "examples", "demo-board")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402

# "Release 4.62 beta, ..." names the release and its stage; Debian's version puts a "~"
# between them, which sorts a pre-release before the release.
RELEASE, STAGE = re.match(rb"Release (\d+\.\d+) ?(\w*),", model.CREDIT).groups()
PACKAGE_VERSION = (RELEASE + (b"~" + STAGE if STAGE else b"")).decode()


def run(*command, **options):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=280,
                            **options)
    if result.returncode != 0:
        raise AssertionError("%s exited %d:\n%s%s" % (" ".join(command), result.returncode,
                                                     result.stdout.decode(errors="replace"),
                                                     result.stderr.decode(errors="replace")))
    return result


class InstalledBinary(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quorvane-package-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def check_binary_runs(self, binary):
        """--version, then a one-file censor run in a board directory of its own."""
        self.assertTrue(os.access(binary, os.X_OK), binary)
        version = run(binary, "--version").stdout.split(b"\n")
        self.assertEqual(version[0], b"quorvane " + RELEASE)
        self.assertRegex(version[2], rb"^License MIT")
        board = os.path.join(self.scratch, "board")
        os.mkdir(board)
        with open(os.path.join(board, "QUORVANE.TXT"), "wb") as f:
            f.write(b"damn\r\n")
        with open(os.path.join(board, "local.brd"), "wb") as f:
            f.write(b"Damn it.\r\n")
        result = subprocess.run([binary, "local.brd"], cwd=board, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"Replaced 1 specific words\r\n", result.stdout)
        with open(os.path.join(board, "local.brd"), "rb") as f:
            self.assertEqual(f.read(), b"BEEP it.\r\n")

    def check_documents(self, usr):
        """The compressed man page and changelog, the licence, the README and the demo board
        under usr, and the demo run from the installed copy."""
        with open(MAN_PAGE, "rb") as f:
            page = f.read()
        with gzip.open(os.path.join(usr, "share/man/man1/quorvane.1.gz")) as f:
            self.assertEqual(f.read(), page)
        doc = os.path.join(usr, "share/doc/quorvane")
        with gzip.open(os.path.join(doc, "changelog.gz")) as f:
            self.assertRegex(f.readline().decode(), r"^quorvane \(%s\) " % re.escape(PACKAGE_VERSION))
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("License: Expat\n Permission is hereby granted", copyright)
        with open(os.path.join(SOURCE_DIR, "README.md"), "rb") as f, \
                open(os.path.join(doc, "README.md"), "rb") as installed:
            self.assertEqual(installed.read(), f.read())

        board = os.path.join(self.scratch, "demo")
        shutil.copytree(os.path.join(doc, "examples", "demo-board"), board)
        result = subprocess.run([os.path.join(usr, "bin", "quorvane")], cwd=board,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"in 3 board files\r\nReplaced 11 specific words\r\n", result.stdout)
        with open(os.path.join(DEMO_BOARD, "MSGS", "GENERAL.BRD"), "rb") as f:
            original = f.read()
        with open(os.path.join(board, "MSGS", "GENERAL.BRD"), "rb") as f:
            censored = f.read()
        self.assertEqual(len(censored), len(original))
        self.assertNotEqual(censored, original)

    def test_cmake_install_into_a_prefix(self):
        prefix = os.path.join(self.scratch, "prefix")
        run(CMAKE, "--install", BUILD_DIR, "--prefix", prefix)
        self.check_documents(prefix)
        self.check_binary_runs(os.path.join(prefix, "bin", "quorvane"))

    def test_debian_package_installs_and_runs(self):
        out = os.path.join(self.scratch, "out")
        run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
            "-B", out)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])

        listing = run("dpkg-deb", "-c", deb).stdout.decode()
        paths = {line.split()[-1] for line in listing.splitlines()}
        self.assertTrue({"./usr/bin/quorvane", "./usr/share/man/man1/quorvane.1.gz"} <= paths,
                        listing)
        fields = run("dpkg-deb", "-f", deb, "Package", "Version", "Section", "Maintainer",
                     "Depends", "Description").stdout.decode()
        self.assertIn("Package: quorvane\n", fields)
        self.assertIn("Version: %s\n" % PACKAGE_VERSION, fields)
        self.assertEqual(debs[0], "quorvane_%s_%s.deb" % (
            PACKAGE_VERSION, run("dpkg", "--print-architecture").stdout.decode().strip()))
        self.assertIn("Section: utils\n", fields)
        self.assertRegex(fields, r"Maintainer: \S.*<\S+@\S+>")
        self.assertRegex(fields, r"Depends: .*\blibc6\b")
        self.assertIn("Telegard", fields)

        # dpkg -i into a scratch root holding an empty dpkg database of its own.
        root = os.path.join(self.scratch, "root")
        database = os.path.join(root, "var", "lib", "dpkg")
        for directory in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(database, directory))
        open(os.path.join(database, "status"), "w").close()
        force = ["--force-depends"] + (["--force-not-root"] if os.getuid() != 0 else [])
        # dpkg looks for ldconfig and start-stop-daemon, which a user's PATH may lack.
        path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
        run("dpkg", "--root=" + root, *force, "-i", deb, env=dict(os.environ, PATH=path))
        status = run("dpkg", "--root=" + root, "-s", "quorvane").stdout.decode()
        self.assertRegex(status, r"Status: install ok installed")
        installed = run("dpkg", "--root=" + root, "-L", "quorvane").stdout.decode().split()
        self.assertIn("/usr/share/man/man1/quorvane.1.gz", installed)
        self.check_documents(os.path.join(root, "usr"))
        self.check_binary_runs(os.path.join(root, "usr", "bin", "quorvane"))
        self.assertRegex(run("file", "-b", os.path.join(root, "usr", "bin", "quorvane"))
                         .stdout.decode(), r", stripped")
        self.check_lintian(deb)

    def check_lintian(self, deb):
        """No tag at all, pedantic and informational ones included (hardening among them)."""
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed: the package was not linted")
        result = subprocess.run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                                 deb], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=280)
        tags = [line for line in result.stdout.decode().splitlines() if re.match(r"^[A-Z]: ", line)]
        self.assertEqual(tags, [], result.stdout.decode() + result.stderr.decode())
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def test_cross_built_package_is_the_targets(self):
        """A cross build's package: the target's architecture, a stripped binary, Depends from
        what the binary needs (libc6 from its newest GLIBC_ symbol version, which the README
        names as the minimum system's), lintian clean."""
        out = os.path.join(self.scratch, "out")
        run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
            "-B", out)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])
        fields = dict(line.split(": ", 1) for line in run(
            "dpkg-deb", "-f", deb, "Architecture", "Depends").stdout.decode().splitlines())
        self.assertEqual(debs[0], "quorvane_%s_%s.deb" % (PACKAGE_VERSION, fields["Architecture"]))

        tree = os.path.join(self.scratch, "tree")
        run("dpkg-deb", "-x", deb, tree)
        binary = os.path.join(tree, "usr", "bin", "quorvane")
        kind = run("file", "-b", binary).stdout.decode()
        machines = {"ARM aarch64": "arm64", "x86-64": "amd64", "ARM,": "armhf"}
        self.assertEqual([arch for machine, arch in machines.items() if machine in kind],
                         [fields["Architecture"]], kind)
        self.assertRegex(kind, r", stripped")

        symbols = run(os.environ["QUORVANE_OBJDUMP"], "-T", binary).stdout.decode()
        glibc = max(re.findall(r"GLIBC_([0-9.]+)", symbols),
                    key=lambda v: tuple(map(int, v.split("."))))
        depends = fields["Depends"].split(", ")
        self.assertIn("libc6 (>= %s)" % glibc, depends)
        self.assertEqual(sorted(d.split()[0] for d in depends),
                         ["libc6", "libgcc-s1", "libstdc++6"])
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            self.assertIn("glibc %s or later" % glibc, " ".join(f.read().split()))
        self.check_lintian(deb)

    def test_windows_zip_is_made_for_windows(self):
        """The zip of a Windows build: the exe, the README, the licence and the manual as text
        for Windows (CR LF, ASCII hyphens, none of the POSIX host's texts), the demo board."""
        import zipfile
        [path] = [os.path.join(BUILD_DIR, name) for name in os.listdir(BUILD_DIR)
                  if re.fullmatch(r"quorvane-.*-windows-x86_64\.zip", name)]
        top = os.path.basename(path)[:-len(".zip")] + "/"
        with zipfile.ZipFile(path) as archive:
            files = {name[len(top):]: archive.read(name) for name in archive.namelist()
                     if not name.endswith("/")}
        demo = {"demo-board/" + os.path.relpath(os.path.join(d, n), DEMO_BOARD)
                for d, _, names in os.walk(DEMO_BOARD) for n in names}
        self.assertEqual(set(files), {"quorvane.exe", "README.md", "LICENSE.txt",
                                      "quorvane.txt"} | demo)
        for name in demo:
            with open(os.path.join(DEMO_BOARD, name[len("demo-board/"):]), "rb") as f:
                self.assertEqual(files[name], f.read(), name)
        self.assertEqual(files["quorvane.exe"][:2], b"MZ")
        with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as f:
            self.assertEqual(files["LICENSE.txt"], f.read().replace(b"\n", b"\r\n"))
        manual = files["quorvane.txt"]
        self.assertEqual(manual.count(b"\n"), manual.count(b"\r\n"))
        text = manual.decode("utf-8")
        for needle in ("QUORVANE_DRIVE_letter", "Task Scheduler", "schtasks /Create", "NUL",
                       "--journal=FILE", "5-76", "appears as \u00df"):
            with self.subTest(needle=needle):
                self.assertIn(needle, text)
        for posix in ("cron", "/dev/null", "is not mapped", "\n   Running as root\r", "/usr/",
                      "\u2010", "\u2212", "\u2018", "\u2019", "\u201c", "\u201d"):
            with self.subTest(posix=posix):
                self.assertNotIn(posix, text)

    def test_maintainer_is_a_build_setting(self):
        build = os.path.join(self.scratch, "build")
        maintainer = "A. Sysop <sysop@bbs.example.org>"
        run(CMAKE, "-S", SOURCE_DIR, "-B", build, "-DQUORVANE_TESTS=OFF",
            "-DQUORVANE_MAINTAINER=" + maintainer)
        with open(os.path.join(build, "CPackConfig.cmake")) as f:
            self.assertIn('set(CPACK_DEBIAN_PACKAGE_MAINTAINER "%s")' % maintainer, f.read())


TESTS = {"install": "InstalledBinary.test_cmake_install_into_a_prefix",
         "deb": "InstalledBinary.test_debian_package_installs_and_runs",
         "maintainer": "InstalledBinary.test_maintainer_is_a_build_setting",
         "cross_deb": "InstalledBinary.test_cross_built_package_is_the_targets",
         "windows_zip": "InstalledBinary.test_windows_zip_is_made_for_windows"}

if __name__ == "__main__":
    unittest.main(defaultTest=TESTS[MODE])
