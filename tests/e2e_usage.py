"""--help and --version, and the command lines that only look like options."""

import os
import re
import subprocess
import sys
import unittest

import model
from model import Scratch, Stream, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
EXIT_NOT_WRITTEN = 74
# The release of the title line, "4.62" of "QUORVANE (4.62\xe1eta) ...".
RELEASE = re.search(rb"\((\d+\.\d+)", model.TITLE).group(1)


def snapshot(root):
    """Every entry under root with its contents and modification time."""
    entries = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                entries[os.path.relpath(path, root)] = (f.read(), os.stat(path).st_mtime_ns)
    return entries


class OptionTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)

    def tearDown(self):
        self.s.close()

    def test_answers_without_touching_files(self):
        # A board that a run would change: a word list, STATUS.DAT and a board with a word.
        board = Scratch(BINARY)
        self.addCleanup(board.close)
        board.write("QUORVANE.TXT", b"damn\r\n")
        board.write("STATUS.DAT", status_dat(b"MSGS\\"))
        board.write("MSGS/GENERAL.BRD", b"damn it\r\n")
        before = snapshot(board.dir)
        for option in ("--help", "--version"):
            for scratch in (self.s, board):
                with self.subTest(option=option, directory=scratch.dir):
                    result = scratch.run(option)
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(result.stderr, b"")
                    self.assertTrue(result.stdout.endswith(b"\n"))
                    self.assertNotIn(b"\r", result.stdout)
        self.assertEqual(os.listdir(self.s.dir), [])
        self.assertEqual(snapshot(board.dir), before)

    def test_version_names_the_release_of_the_title(self):
        result = self.s.run("--version")
        self.assertEqual(result.stdout, b"quorvane " + RELEASE + b"\n")

    def test_help_names_modes_files_environment_and_statuses(self):
        text = self.s.run("--help").stdout
        for needle in (b"Usage: quorvane", b"board mode", b"single-file mode", b"QUORVANE.TXT",
                       b"STATUS.DAT", b"QUORVANE.XXX", b"*.BRD", b"QUORVANE_DRIVE_",
                       b"summary", b"ended early", b"5-76", b"74", b"--foo", b"./--help"):
            with self.subTest(needle=needle):
                self.assertIn(needle, text)
        self.assertLessEqual(max(len(line) for line in text.split(b"\n")), 80)

    def test_unwritable_stdout_exits_non_zero_silently(self):
        # stdout on a full device, closed, and a pipe whose reader is gone.
        for option in ("--help", "--version"):
            with self.subTest(option=option, stdout="/dev/full"):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([self.s.binary, option], cwd=self.s.dir,
                                            stdout=full, stderr=subprocess.PIPE)
                self.assertEqual((result.returncode, result.stderr), (EXIT_NOT_WRITTEN, b""))
            with self.subTest(option=option, stdout="closed"):
                result = subprocess.run(["sh", "-c", 'exec "$0" "$1" >&-', self.s.binary, option],
                                        cwd=self.s.dir, stderr=subprocess.PIPE)
                self.assertEqual((result.returncode, result.stderr), (EXIT_NOT_WRITTEN, b""))
            with self.subTest(option=option, stdout="broken pipe"):
                reader, writer = os.pipe()
                os.close(reader)
                result = subprocess.run([self.s.binary, option], cwd=self.s.dir,
                                        stdout=writer, stderr=subprocess.PIPE)
                os.close(writer)
                self.assertEqual((result.returncode, result.stderr), (EXIT_NOT_WRITTEN, b""))
            self.assertEqual(os.listdir(self.s.dir), [])


class NotAnOptionTest(unittest.TestCase):
    """Any other command line names a file, upper-cased as the command tail is."""

    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\n")

    def tearDown(self):
        self.s.close()

    def test_missing_file_named_like_an_option(self):
        cases = [
            (["--foo"], b"--FOO"),
            (["--HELP"], b"--HELP"),
            (["-h"], b"-H"),
            (["--help", "x"], b"--HELP X"),
            (["--version", "--help"], b"--VERSION --HELP"),
            ([" --help"], b"--HELP"),
            (["--help "], b"--HELP "),
        ]
        for arguments, tail in cases:
            with self.subTest(arguments=arguments):
                result = self.s.run(*arguments)
                out = Stream()
                out.title()
                out.bell()
                out.text(tail)
                out.text(b": file missing or zero length", True)
                out.text(b"We blew it!", True)
                self.assertEqual(result.stdout, bytes(out.out))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(os.listdir(self.s.dir), ["QUORVANE.TXT"])

    def test_file_named_help_is_reached_by_its_path(self):
        data = b"damn it\r\n"
        self.s.write("--help", data)
        result = self.s.run("./--help")
        new, replaced, percentages = model.censor(data, [b"DAMN"])
        out = Stream()
        out.title()
        out.text(b"Analyzing : ")
        out.text(b"./--HELP")
        for p in percentages:
            out.field(p)
        out.text(b"100%", True)
        out.summary(len(data), 1, replaced)
        self.assertEqual(result.stdout, bytes(out.out))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.s.read("--help"), b"BEEP it\r\n")


if __name__ == "__main__":
    unittest.main()
