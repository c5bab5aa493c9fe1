"""What a sysop installs: `cmake --install` into a prefix, and the Debian package of cpack.

Usage: package_test.py install|deb BUILD_DIR CMAKE CPACK
Each installs into a scratch directory and runs the installed binary there.
"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

MODE, BUILD_DIR, CMAKE, CPACK = sys.argv[1:5]
del sys.argv[1:5]
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MAN_PAGE = os.path.join(SOURCE_DIR, "doc", "quorvane.1")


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
        self.assertRegex(run(binary, "--version").stdout, rb"^quorvane \d+\.\d+\n$")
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

    def test_cmake_install_into_a_prefix(self):
        prefix = os.path.join(self.scratch, "prefix")
        run(CMAKE, "--install", BUILD_DIR, "--prefix", prefix)
        page = os.path.join(prefix, "share", "man", "man1", "quorvane.1")
        self.assertTrue(filecmp.cmp(page, MAN_PAGE, shallow=False))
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
        self.assertTrue({"./usr/bin/quorvane", "./usr/share/man/man1/quorvane.1"} <= paths,
                        listing)
        fields = run("dpkg-deb", "-f", deb, "Package", "Section", "Maintainer", "Depends",
                     "Description").stdout.decode()
        self.assertIn("Package: quorvane\n", fields)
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
        run("dpkg", "--root=" + root, *force, "-i", deb)
        status = run("dpkg", "--root=" + root, "-s", "quorvane").stdout.decode()
        self.assertRegex(status, r"Status: install ok installed")
        installed = run("dpkg", "--root=" + root, "-L", "quorvane").stdout.decode().split()
        self.assertIn("/usr/share/man/man1/quorvane.1", installed)
        self.assertTrue(filecmp.cmp(os.path.join(root, "usr/share/man/man1/quorvane.1"), MAN_PAGE,
                                    shallow=False))
        self.check_binary_runs(os.path.join(root, "usr", "bin", "quorvane"))


TESTS = {"install": "InstalledBinary.test_cmake_install_into_a_prefix",
         "deb": "InstalledBinary.test_debian_package_installs_and_runs"}

if __name__ == "__main__":
    unittest.main(defaultTest=TESTS[MODE])
