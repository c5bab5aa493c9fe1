"""Undo reads the journal as input from outside: a table of crafted journals (each field
damaged, lines swapped, paths outside the base, links, files that are no journal), each with
the exit status and the bytes of every file after it; a read-only board already restored; many
boards under a small limit of open files."""

import errno
import json
import ntpath
import os
import resource
import subprocess
import sys
import unittest

import host
from model import Scratch, command, sealed, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
A = b"damn it, heck.\r\nOh heck.\r\n"
B = b"no words here, then damn\r\n"
OUTSIDE = b"BEEP BEEP BEEP\r\n"
# As root the journal is looked at before the undo reads it, and refused there in other words.
NOT_REGULAR = rb"no regular file|" + os.strerror(errno.ENXIO).encode()  # what a misdirected undo would write "damn" into



def fields(line):
    value = json.loads(line)
    del value["crc"]
    return value


class CraftedJournalTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.addCleanup(self.s.close)
        self.s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        self.s.write("MSGS/A.BRD", A)
        self.s.write("MSGS/B.BRD", B)
        self.s.write("outside/X.BRD", OUTSIDE)
        result = self.s.run("--journal=j.jsonl")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.lines = self.s.read("j.jsonl").split(b"\n")[:-1]
        self.censored = (self.s.read("MSGS/A.BRD"), self.s.read("MSGS/B.BRD"))
        self.assertNotEqual(self.censored, (A, B))
        self.msgs = os.path.realpath(self.s.path("MSGS"))
        self.outside = os.path.realpath(self.s.path("outside"))

    def places(self):
        return [i for i, line in enumerate(self.lines) if b'"before"' in line]

    def with_place(self, change):
        """The journal with the first place line's fields changed by `change`, sealed again."""
        lines = list(self.lines)
        first = self.places()[0]
        value = fields(lines[first])
        change(value)
        lines[first] = sealed(value)
        return b"\n".join(lines) + b"\n"

    def with_header(self, change):
        lines = list(self.lines)
        value = fields(lines[0])
        change(value)
        lines[0] = sealed(value)
        return b"\n".join(lines) + b"\n"

    def edited(self, old, new, count=1):
        """The journal with bytes `old` of its first place line replaced, its seal as it was."""
        lines = list(self.lines)
        first = self.places()[0]
        self.assertIn(old, lines[first])
        lines[first] = lines[first].replace(old, new, count)
        return b"\n".join(lines) + b"\n"

    def test_crafted_journals(self):
        whole = b"\n".join(self.lines) + b"\n"
        first, second = self.places()[:2]
        swapped = list(self.lines)
        swapped[first], swapped[second] = swapped[second], swapped[first]
        offsets = [json.loads(self.lines[i])["offset"] for i in (first, second)]
        exchanged = list(self.lines)
        exchanged[first] = exchanged[first].replace(b'"offset":%d' % offsets[0],
                                                    b'"offset":%d' % offsets[1])
        exchanged[second] = exchanged[second].replace(b'"offset":%d' % offsets[1],
                                                      b'"offset":%d' % offsets[0])
        os.symlink(self.outside, self.s.path("MSGS/LINK"))
        os.symlink(os.path.join(self.outside, "X.BRD"), self.s.path("MSGS/L.BRD"))
        outside_place = lambda path: self.with_place(lambda v: v.update(path=path, offset=0))
        board = fields(self.lines[first])["path"]
        paths = ntpath if host.UNDER_WINE else os.path  # as the host spells the journal's paths
        inside = paths.join(paths.dirname(board), "new", "..", paths.basename(board))
        restored, unchanged = (A, B), self.censored

        # What each journal is, its exit status, the boards after it, and what stderr names.
        cases = [
            ("as written", whole, 0, restored, b""),
            ("a torn last line", whole + b'{"file":"A.BRD","pa', 0, restored, b""),
            ("two lines swapped, each sealed", b"\n".join(swapped) + b"\n", 0, restored, b""),
            ("a hex digit of before changed", self.edited(b'"before":"', b'"before":"0'),
             2, unchanged, b"line 2: its checksum"),
            ("the offset changed", self.edited(b'"offset":', b'"offset":1'),
             2, unchanged, b"checksum"),
            ("the path changed", self.edited(b"MSGS", b"MSGZ"), 2, unchanged, b"checksum"),
            ("the checksum changed", self.edited(b'"crc":"', b'"crc":"f'), 2, unchanged,
             b"checksum"),
            ("the checksum taken out", self.edited(b',"crc":"', b',"crx":"'), 2, unchanged,
             b"no checksum"),
            ("two places' offsets exchanged", b"\n".join(exchanged) + b"\n", 2, unchanged,
             b"checksum"),
            ("an after that is no beep word, sealed",
             self.with_place(lambda v: v.update(after="BEEE")), 2, unchanged, b"beep word"),
            ("a dry_run that is a string, sealed",
             self.with_header(lambda v: v.update(dry_run="false")), 2, unchanged,
             b"line 1: a \"dry_run\""),
            ("the header of a dry run", self.with_header(lambda v: v.update(dry_run=True)),
             2, unchanged, b"dry run"),
            ("a withdrawal without a seal",
             whole.replace(self.lines[-1], b'{"withdrawn":true,"path":"x","offset":0}\n'
                           + self.lines[-1]), 2, unchanged, b"no checksum"),
            ("a path outside the base, sealed",
             outside_place(host.shown_path(os.path.join(self.outside, "X.BRD"))),
             3, "one left", b"does not lie below"),
            ("a .. out of the base, sealed",
             outside_place(host.shown_path(self.msgs + "/../outside/X.BRD")),
             3, "one left", b'".." leads out'),
            ("a .. that stays inside, sealed",
             self.with_place(lambda v: v.update(path=inside)),
             0, restored, b""),
            ("a linked directory below the base, sealed",
             outside_place(host.shown_path(self.msgs + "/LINK/X.BRD")), 3, "one left",
             b"symbolic link"),
            ("a linked board, sealed", outside_place(host.shown_path(self.msgs + "/L.BRD")), 3,
             "one left", b"symbolic link"),
            # A base made wider still holds every board (the checksum is no signature).
            ("the base one directory up, sealed",
             self.with_header(lambda v: v.update(
                 base=host.shown_path(os.path.dirname(os.path.dirname(self.msgs))))),
             0, restored, b""),
            ("the base at the root, sealed",
             self.with_header(lambda v: v.update(base=host.shown_path("/"))),
             0, restored, b""),
            ("a relative base, sealed",
             self.with_header(lambda v: v.update(base="MSGS")), 3, unchanged,
             b"no absolute base directory"),
        ]
        # Rows that cannot be made on this host.
        cannot = {"a linked board, sealed": "wine shows a symbolic link to a file as a plain "
                  "file, where Windows marks it a reparse point"} if host.UNDER_WINE else {}
        for name, journal, status, boards, said in cases:
            with self.subTest(name):
                if name in cannot:
                    self.skipTest(cannot[name])
                self.s.write("MSGS/A.BRD", self.censored[0])
                self.s.write("MSGS/B.BRD", self.censored[1])
                self.s.write("t.jsonl", journal)
                result = self.s.run("--undo=t.jsonl")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertEqual(self.s.read("outside/X.BRD"), OUTSIDE)
                now = (self.s.read("MSGS/A.BRD"), self.s.read("MSGS/B.BRD"))
                if boards == "one left":
                    # The crafted place is left alone and named; the others are restored.
                    self.assertEqual(result.stderr.count(b"left as it is"), 1, result.stderr)
                    places = len(self.places())
                    self.assertRegex(result.stdout, rb"^Restored %d of %d places in \d files\n$"
                                     % (places - 1, places))
                else:
                    self.assertEqual(now, boards)

    def test_files_that_are_no_journal(self):
        os.mkfifo(self.s.path("fifo"))
        os.mkdir(self.s.path("folder"))
        self.s.write("empty", b"")
        cases = [
            ("empty", "an empty file", b"no whole header line"),
            ("STATUS.DAT", "a status file", b"no whole header line"),
            ("QUORVANE.TXT", "a word list", b"line 1: not JSON"),
            ("/dev/null", "a device", NOT_REGULAR),
            ("fifo", "a FIFO without a writer", NOT_REGULAR),
            ("folder", "a directory", NOT_REGULAR),
        ]
        for name, what, said in cases:
            with self.subTest(what):
                result = subprocess.run(command(self.s.binary, "--undo=" + name), cwd=self.s.dir,
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
                self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                self.assertRegex(result.stderr, said)
                self.assertEqual((self.s.read("MSGS/A.BRD"), self.s.read("MSGS/B.BRD")),
                                 self.censored)

    def test_a_place_of_other_bytes_is_left_as_it_is(self):
        # Each byte of a place must be the beep word's or the original's: one byte of another
        # program's, even the last, leaves the place as it is.
        a = self.censored[0]
        at = a.index(b"BEEP")
        self.s.write("MSGS/A.BRD", a[:at + 3] + b"X" + a[at + 4:])
        result = self.s.run("--undo=j.jsonl")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn(b"offset %d: left as it is: it holds 42454558" % at, result.stderr)
        self.assertEqual(self.s.read("MSGS/A.BRD")[at:at + 4], b"BEEX")
        self.assertEqual(self.s.read("MSGS/B.BRD"), B)

    def test_undo_of_a_dry_runs_journal_is_refused(self):
        result = self.s.run("-n", "--journal=dry.jsonl")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.s.write("MSGS/A.BRD", A)
        result = self.s.run("--undo=dry.jsonl")
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn(b"dry run", result.stderr)
        self.assertEqual(self.s.read("MSGS/A.BRD"), A)


class UndoNeedsLittleTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.addCleanup(self.s.close)
        self.s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))

    @host.native_only("setpriv is the POSIX host's")
    @host.root_only("only root can make the undo another user's")
    def test_a_board_it_cannot_write_that_holds_the_originals_is_restored(self):
        self.s.write("MSGS/A.BRD", A)
        self.assertEqual(self.s.run("--journal=j.jsonl").returncode, 0)
        self.s.write("MSGS/A.BRD", A)  # put back by other means, then made read-only
        os.chmod(self.s.path("MSGS/A.BRD"), 0o444)
        os.chmod(self.s.dir, 0o755)
        os.chmod(self.s.path("j.jsonl"), 0o644)
        result = self.s.run("--undo=j.jsonl", prefix=NOBODY)
        self.assertEqual((result.returncode, result.stdout),
                         (0, b"Restored 3 of 3 places in 1 file\n"), result.stderr)
        # One place still censored: that one must be written, and cannot be.
        self.s.write("MSGS/A.BRD", A.replace(b"damn", b"BEEP"))
        result = self.s.run("--undo=j.jsonl", prefix=NOBODY)
        self.assertEqual((result.returncode, result.stdout),
                         (3, b"Restored 2 of 3 places in 1 file\n"), result.stderr)
        self.assertIn(b"offset 0: left as it is: cannot open it to write", result.stderr)

    def test_many_boards_under_a_small_limit_of_open_files(self):
        boards = {f"MSGS/B{n:04}.BRD": b"heck, damn %d\r\n" % n for n in range(1200)}
        for name, data in boards.items():
            self.s.write(name, data)
        result = self.s.run("-j1", "--journal=j.jsonl")
        self.assertEqual(result.returncode, 0, result.stderr)

        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

        # Windows has no such limit to set: there the many boards are undone as they are.
        result = subprocess.run(command(self.s.binary, "--undo=j.jsonl"), cwd=self.s.dir,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                preexec_fn=None if host.UNDER_WINE else few_files)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"Restored 2400 of 2400 places in 1200 files\n", b""))
        for name, data in boards.items():
            self.assertEqual(self.s.read(name), data, name)


if __name__ == "__main__":
    unittest.main()
