"""The options of the command line, --help and --version, usage errors, and the command lines
that only look like options."""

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
        for option in ("--help", "--version", "-h", "-V", "-nh", "--help --bogus"):
            for scratch in (self.s, board):
                with self.subTest(option=option, directory=scratch.dir):
                    result = scratch.run(*option.split())
                    self.assertEqual(result.stdout, self.s.run(
                        "--help" if "h" in option else "--version").stdout)
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(result.stderr, b"")
                    self.assertTrue(result.stdout.endswith(b"\n"))
                    self.assertNotIn(b"\r", result.stdout)
        self.assertEqual(os.listdir(self.s.dir), [])
        self.assertEqual(snapshot(board.dir), before)

    def test_version_names_the_release_of_the_title(self):
        result = self.s.run("--version")
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[0], b"quorvane " + RELEASE)
        self.assertIn(b"License MIT", lines[2])

    def test_help_names_modes_files_environment_and_statuses(self):
        text = self.s.run("--help").stdout
        for needle in (b"Usage: quorvane", b"board mode", b"single-file mode", b"QUORVANE.TXT",
                       b"STATUS.DAT", b"*.BRD", b"QUORVANE_DRIVE_", b"summary", b"ended early",
                       b"5-76", b"74", b"-C, --directory=DIR", b"-n, --dry-run",
                       b"--journal=FILE", b"--undo=FILE", b"-j, --jobs=N", b"--progress=MODE",
                       b"-h, --help", b"-V, --version", b"./-x"):
            with self.subTest(needle=needle):
                self.assertIn(needle, text)
        self.assertLessEqual(max(len(line) for line in text.split(b"\n")), 80)

    def test_unwritable_stdout_exits_non_zero_silently(self):
        # stdout on a full device, closed, and a pipe whose reader is gone.
        for option in ("--help", "--version"):
            with self.subTest(option=option, stdout="/dev/full"):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run(model.command(self.s.binary, option), cwd=self.s.dir,
                                            stdout=full, stderr=subprocess.PIPE)
                self.assertEqual((result.returncode, result.stderr), (EXIT_NOT_WRITTEN, b""))
            with self.subTest(option=option, stdout="closed"):
                result = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh",
                                         *model.command(self.s.binary, option)],
                                        cwd=self.s.dir, stderr=subprocess.PIPE)
                self.assertEqual((result.returncode, result.stderr), (EXIT_NOT_WRITTEN, b""))
            with self.subTest(option=option, stdout="broken pipe"):
                reader, writer = os.pipe()
                os.close(reader)
                result = subprocess.run(model.command(self.s.binary, option), cwd=self.s.dir,
                                        stdout=writer, stderr=subprocess.PIPE)
                os.close(writer)
                self.assertEqual((result.returncode, result.stderr), (EXIT_NOT_WRITTEN, b""))
            self.assertEqual(os.listdir(self.s.dir), [])


class UsageErrorTest(unittest.TestCase):
    """A command line that cannot be run: one line naming what is wrong, the hint, status 2,
    and nothing read or written."""

    def test_bad_command_lines(self):
        board = Scratch(BINARY)
        self.addCleanup(board.close)
        board.write("QUORVANE.TXT", b"damn\r\n")
        board.write("STATUS.DAT", status_dat(b"MSGS\\"))
        board.write("MSGS/GENERAL.BRD", b"damn it\r\n")
        before = snapshot(board.dir)
        cases = [
            (["--foo"], b"'--foo'"),
            (["--HELP"], b"'--HELP'"),
            (["--help "], b"'--help '"),
            (["-x", "GENERAL.BRD"], b"'x'"),
            (["-nq"], b"'q'"),
            (["--journal"], b"'--journal'"),
            (["--dry-run=yes"], b"'--dry-run'"),
            (["-j", "0"], b"'0'"),
            (["--progress=fancy"], b"'fancy'"),
            (["--undo=j.jsonl", "--journal=k.jsonl"], b"--journal"),
            (["--undo=j.jsonl", "GENERAL.BRD"], b"'GENERAL.BRD'"),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                result = board.run(*arguments)
                lines = result.stderr.split(b"\n")
                self.assertEqual(len(lines), 3, result.stderr)
                self.assertTrue(lines[0].startswith(b"quorvane: "), lines[0])
                self.assertIn(named, lines[0])
                self.assertEqual(lines[1:], [b"Try 'quorvane --help'", b""])
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(snapshot(board.dir), before)


class DirectoryTest(unittest.TestCase):
    """-C DIR runs as if started in DIR."""

    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("board/QUORVANE.TXT", b"damn\r\n")
        self.s.write("board/STATUS.DAT", status_dat(b"MSGS\\"))
        self.s.write("board/MSGS/GENERAL.BRD", b"damn it\r\n")
        self.s.write("board/ONE.BRD", b"a damn file\r\n")

    def tearDown(self):
        self.s.close()

    def test_runs_as_if_started_there(self):
        plain = Scratch(BINARY)
        self.addCleanup(plain.close)
        for mode in ([], ["one.brd"]):
            for arguments in (["-C", "board"], ["--directory=board"], ["-C", "nested", "-C", "../board"],
                              ["-C", self.s.path("board")]):
                with self.subTest(arguments=arguments, mode=mode):
                    os.makedirs(self.s.path("nested"), exist_ok=True)
                    for name, data in snapshot(self.s.path("board")).items():
                        plain.write(name, data[0])
                    expected = plain.run(*mode)
                    result = self.s.run(*arguments, *mode)
                    self.assertEqual((result.stdout, result.stderr, result.returncode),
                                     (expected.stdout, b"", expected.returncode))
                    self.assertEqual({n: d for n, (d, _) in snapshot(self.s.path("board")).items()},
                                     {n: d for n, (d, _) in snapshot(plain.dir).items()})

    def test_a_directory_that_cannot_be_entered(self):
        self.s.write("file", b"")
        for directory in ("missing", "file"):
            with self.subTest(directory=directory):
                result = self.s.run("-C", directory)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertTrue(result.stderr.startswith(b"quorvane: cannot enter directory '"
                                                         + directory.encode() + b"': "),
                                result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), 1)


class NotAnOptionTest(unittest.TestCase):
    """Arguments after the options, or after "--", name a file, upper-cased as the command
    tail is."""

    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\n")

    def tearDown(self):
        self.s.close()

    def test_missing_file_named_like_an_option(self):
        cases = [
            (["--", "--foo"], b"--FOO"),
            (["--", "-h"], b"-H"),
            (["x", "--help"], b"X --HELP"),
            (["--", "--version", "--help"], b"--VERSION --HELP"),
            (["--", "--"], b"--"),
            (["-"], b"-"),
            ([" --help"], b"--HELP"),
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
