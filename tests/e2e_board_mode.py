"""Board mode: STATUS.DAT, the listing and every board, run through the built binary."""

import os
import sys
import unittest

import host
import model
from model import CRLF, Scratch, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
WORDS = [b"DAMN", b"HECK"]


def expected_board_run(boards, words=WORDS):
    """Stdout and new contents of a board run over `boards` [(name, data)] in listing order."""
    out, contents = model.board_run([(n.encode(), d) for n, d in boards], words)
    return out, {n.decode(): d for n, d in contents.items()}


class BoardModeTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")

    def tearDown(self):
        self.s.close()

    def listing_order(self, directory):
        return host.listing_order(self.s.path(directory))

    def make_boards(self, directory, boards):
        for name, data in boards:
            self.s.write(os.path.join(directory, name), data)
        order = [n for n in self.listing_order(directory) if n.upper().endswith(".BRD")]
        by_name = dict(boards)
        return [(n, by_name[n]) for n in order if n in by_name]

    def check_board_run(self, message_path, directory, boards, env=None):
        self.s.write("STATUS.DAT", status_dat(message_path))
        boards = self.make_boards(directory, boards)
        result = self.s.run(env=env)
        out, contents = expected_board_run(boards)
        self.assertEqual(result.stdout, out)
        self.assertEqual(result.returncode, 0)
        for name, new in contents.items():
            self.assertEqual(self.s.read(os.path.join(directory, name)), new)
        self.assertFalse(self.s.exists("QUORVANE.XXX"))
        return result

    def test_three_boards(self):
        boards = [("GENERAL.BRD", b"Damn the torpedoes\r\n" * 700),
                  ("SYSOP.BRD", b"What the heck is this?\r\n"),
                  ("LOCAL.BRD", b"")]
        result = self.check_board_run(b"MSGS\\", "MSGS", boards)
        self.assertIn(b"Loading Board Files :  1  2  3 \r\n\r\n", result.stdout)
        self.assertIn(b"bytes in 3 board files", result.stdout)

    def test_message_path_forms(self):
        boards = [("general.brd", b"heck and damn")]
        cases = [(b"msgs\\", "msgs", None),
                 (b".\\MSGS", "msgs", None),
                 (b"MSGS/", "msgs", None),
                 (b"C:\\TG\\MSGS\\", "drive_c/tg/msgs", "drive_c"),
                 (b"c:\\tg\\msgs", "drive_c/TG/Msgs", "drive_c")]
        for path, directory, drive in cases:
            with self.subTest(path=path):
                env = {"QUORVANE_DRIVE_C": self.s.path(drive)} if drive else None
                self.check_board_run(path, directory, boards, env)
                os.remove(self.s.path(os.path.join(directory, "general.brd")))

    def test_what_is_listed(self):
        os.makedirs(self.s.path("MSGS/DIR.BRD"))
        boards = [("A.brd", b"damn."), ("b.BrD", b"heck!"), (".HIDDEN.BRD", b"damn"),
                  (".BRD", b"damn"), ("NOTES.TXT", b"damn"), ("ESC\x1b[2J.BRD", b"damn"),
                  ("X.BRDX", b"damn")]
        if host.UNDER_WINE:  # Windows names hold no control bytes: a board less
            boards = [(name, data) for name, data in boards if "\x1b" not in name]
            boards.append(("ESC[2J.BRD", b"damn"))
        for name, data in boards:
            self.s.write(os.path.join("MSGS", name), data)
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        result = self.s.run()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"bytes in 3 board files", result.stdout)
        self.assertEqual(self.s.read("MSGS/A.brd"), b"BEEP.")
        self.assertEqual(self.s.read("MSGS/b.BrD"), b"BEEP!")
        # A name with control bytes is a board like any other.
        escape = "ESC[2J.BRD" if host.UNDER_WINE else "ESC\x1b[2J.BRD"
        self.assertEqual(self.s.read("MSGS/" + escape), b"BEEP")
        for name in (".HIDDEN.BRD", ".BRD", "NOTES.TXT", "X.BRDX"):
            self.assertEqual(self.s.read(os.path.join("MSGS", name)), b"damn", name)

    def test_every_one_of_many_boards(self):
        boards = [("B%03d.BRD" % i, b"damn ") for i in range(150)]
        result = self.check_board_run(b"MSGS\\", "MSGS", boards)
        self.assertIn(b"Analyzed 750 bytes in 150 board files\r\nReplaced 150 specific words",
                      result.stdout)
        self.assertEqual(result.stderr, b"")

    def test_listing_file_of_the_sysop_is_left_alone(self):
        # A QUORVANE.XXX of the sysop's own, or a link to a board: neither is touched.
        boards = [("GENERAL.BRD", b"damn " * 10)]
        for target in (None, "MSGS/GENERAL.BRD"):
            with self.subTest(target=target):
                if target:
                    os.symlink(target, self.s.path("QUORVANE.XXX"))
                else:
                    self.s.write("QUORVANE.XXX", b"the sysop's own notes\r\n")
                self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
                self.make_boards("MSGS", boards)
                result = self.s.run()
                out, contents = expected_board_run(boards)
                self.assertEqual(result.stdout, out)
                self.assertEqual(self.s.read("MSGS/GENERAL.BRD"), contents["GENERAL.BRD"])
                if target:
                    self.assertEqual(os.readlink(self.s.path("QUORVANE.XXX")), target)
                else:
                    self.assertEqual(self.s.read("QUORVANE.XXX"), b"the sysop's own notes\r\n")
                os.remove(self.s.path("QUORVANE.XXX"))

    def test_each_board_opened_by_its_listed_name(self):
        # Twins that differ in case, and names a typed name may not hold: each censored once.
        boards = [("twin.brd", b"damn heck"), ("TWIN.BRD", b"heck damn"),
                  ("WH?.BRD", b"damn?"), ("A*B.brd", b"*heck*"), ("x y.brd", b"damn")]
        if host.UNDER_WINE:  # only the names Windows can hold
            kept = host.names_the_host_holds(name for name, _ in boards)
            boards = [(name, data) for name, data in boards if name in kept]
            self.check_board_run(b"MSGS\\", "MSGS", boards)
            return
        result = self.check_board_run(b"MSGS\\", "MSGS", boards)
        self.assertIn(b"Replaced 7 specific words", result.stdout)
        self.assertEqual(self.s.read("MSGS/twin.brd"), b"BEEP BEEP")
        self.assertEqual(self.s.read("MSGS/TWIN.BRD"), b"BEEP BEEP")

    def test_board_that_vanished_is_passed_as_empty_with_a_warning(self):
        # The fault shim answers the board's open as if the file had gone: the word list's two
        # opens and STATUS.DAT's come first. One thread, so that no worker's open comes first.
        shim = os.environ.get("QUORVANE_FAULT_SHIM")
        if not shim:
            self.skipTest("no fault shim")
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        boards = self.make_boards("MSGS", [("GONE.BRD", b"damn"), ("KEPT.BRD", b"heck")])
        result = self.s.run("--jobs=1", env={"LD_PRELOAD": shim, "QUORVANE_FAULT_KIND": "open",
                                 "QUORVANE_FAULT_N": "4", "QUORVANE_FAULT_ERROR": "2",
                                 "ASAN_OPTIONS": "verify_asan_link_order=0"})
        first, second = boards[0][0], boards[1][0]
        out, contents = expected_board_run([(first, b""), boards[1]])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, out)
        self.assertEqual(self.s.read("MSGS/" + first), dict(boards)[first])
        self.assertEqual(self.s.read("MSGS/" + second), contents[second])
        self.assertEqual(result.stderr, (
            "quorvane: board MSGS\\%s (%s) vanished after it was listed; passed as empty\n"
            % (first, self.s.path("MSGS/" + first))).encode())

    def test_empty_message_base(self):
        os.makedirs(self.s.path("MSGS"))
        result = self.check_board_run(b"MSGS\\", "MSGS", [])
        self.assertIn(b"bytes in 0 board files", result.stdout)

    def test_status_dat_missing_or_empty(self):
        for existing in (False, True):
            with self.subTest(existing=existing):
                if existing:
                    self.s.write("STATUS.DAT", b"")
                result = self.s.run()
                self.assertEqual(result.stdout, model.early_end(
                    [b"STATUS.DAT: file is missing or is zero length"], b"I'm Bailing!"))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.s.exists("STATUS.DAT"), existing)

    def test_bad_status_dat(self):
        good = status_dat(b"MSGS\\")
        long_field = bytes([79]) + b"M" * 79
        cases = [
            ("cut before the fifth field", good[:320], 5),
            ("length byte above 79", bytes([80]) + good[1:], 5),
            ("missing directory", status_dat(b"NOWHERE\\"), 76),
            ("path names a file", status_dat(b"QUORVANE.TXT\\"), 76),
            ("field of exactly 79", long_field * 4 + good[320:], 0),
            ("fifth field cut short", good[:320] + bytes([60]) + b"MSGS\\", 0),
        ]
        os.makedirs(self.s.path("MSGS"))
        for label, data, status in cases:
            with self.subTest(label):
                self.s.write("STATUS.DAT", data)
                result = self.s.run()
                self.assertEqual(result.returncode, status, result.stdout)
                if status:
                    self.assertRegex(result.stdout,
                                     rb"\r\n[A-Za-z ]+ in module QUORVANE at address "
                                     rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n$")

    @host.native_only("setpriv would drop the privileges of wine, not of the program")
    @host.root_only("only root can make the run another user's")
    def test_read_only_board_fails_at_first_replacement(self):
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        self.s.write("MSGS/A.BRD", b"damn!")
        os.chmod(self.s.dir, 0o777)
        os.chmod(self.s.path("MSGS"), 0o777)
        os.chmod(self.s.path("MSGS/A.BRD"), 0o444)
        os.chmod(self.s.path("STATUS.DAT"), 0o666)
        os.chmod(self.s.path("QUORVANE.TXT"), 0o666)
        result = self.s.run(prefix=("setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups"))
        self.assertEqual(result.returncode, 75, result.stdout)
        self.assertIn(b"Path/File access error in module QUORVANE", result.stdout)
        self.assertEqual(self.s.read("MSGS/A.BRD"), b"damn!")


if __name__ == "__main__":
    unittest.main()
