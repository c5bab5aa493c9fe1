"""The hints on stderr for what a sysop most often gets wrong on the command line and in the
board directory: a DOS path whose backslashes the shell took out, and a word list that is not
where the run looked for it. stdout stays the program's own; a clean run says nothing on
stderr."""

import os
import sys
import unittest

import host
import model
from model import Scratch, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"

for variable in [v for v in os.environ if v.upper().startswith("QUORVANE_DRIVE_")]:
    del os.environ[variable]


def quote_hint(name):
    return (b"quorvane: " + name + b": a drive with no \\ or / after it; if the shell took the "
            b"backslashes out of a DOS path, put the path in single quotes: quorvane '" +
            name[:2] + b"\\DIR\\FILE.BRD'\n")


def missing_file(name):
    return model.early_end([name, b": file missing or zero length"], b"We blew it!")


class EatenDosPathTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\n")
        self.s.write("TG/MSGS/GENERAL.BRD", b"damn it\r\n")
        self.s.write("LOCAL.BRD", b"damn\r\n")
        self.drive = {"QUORVANE_DRIVE_C": self.s.dir}

    def tearDown(self):
        self.s.close()

    def test_a_name_that_lost_its_backslashes_gets_the_hint_to_quote(self):
        joined = (b'quorvane: 2 arguments were joined into the one file name "C:TGMSGS GENERAL.BRD", '
                  b"which names no file; board mode (no arguments) censors every board\n")
        cases = [
            (["C:TGMSGSGENERAL.BRD"], quote_hint(b"C:TGMSGSGENERAL.BRD")),
            (["c:tgmsgsgeneral.brd"], quote_hint(b"C:TGMSGSGENERAL.BRD")),
            # Quoting mends the joined name too; both lines tell of it, neither twice.
            (["C:TGMSGS", "GENERAL.BRD"], joined + quote_hint(b"C:TGMSGS GENERAL.BRD")),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                result = self.s.run(*args, env=self.drive)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, missing_file(" ".join(args).upper().encode()))
                self.assertEqual(result.stderr, stderr)

    @host.native_only("on Windows drive C: is the host's own drive")
    def test_an_unmapped_drive_is_explained_and_hinted(self):
        result = self.s.run("C:TGMSGSGENERAL.BRD")
        self.assertEqual(result.returncode, 68)
        self.assertEqual(result.stderr,
                         b"quorvane: drive C: is not mapped; set QUORVANE_DRIVE_C to the "
                         b"directory that stands for C:\n" + quote_hint(b"C:TGMSGSGENERAL.BRD"))

    def test_no_hint_where_the_name_is_no_eaten_path(self):
        cases = [
            # a name with a separator, found or not
            (["C:\\TG\\MSGS\\GENERAL.BRD"], 0, b"C:\\TG\\MSGS\\GENERAL.BRD"),
            (["C:/TG/MSGS/NOFILE.BRD"], 1, missing_file(b"C:/TG/MSGS/NOFILE.BRD")),
            # a drive-relative name that does name a file
            (["C:LOCAL.BRD"], 0, b"Analyzing : C:LOCAL.BRD"),
            # a colon, but not after a drive letter
            (["NEWS:GENERAL.BRD"], 1, missing_file(b"NEWS:GENERAL.BRD")),
            (["NOFILE.BRD"], 1, missing_file(b"NOFILE.BRD")),
        ]
        for args, status, stdout in cases:
            with self.subTest(args=args):
                result = self.s.run(*args, env=self.drive)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, status, result.stdout)
                if status == 1:
                    self.assertEqual(result.stdout, stdout)
                elif status == 0:
                    self.assertIn(stdout, result.stdout)


class MissingWordListTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("T.BRD", b"damn\r\n")

    def tearDown(self):
        self.s.close()

    def test_the_directory_looked_in_is_named(self):
        no_contents = model.early_end([b"QUORVANE.TXT: file has no contents"], b"Abandon Ship!")
        here = os.path.realpath(self.s.dir)
        cases = [([], here), (["T.BRD"], here)]
        # Windows names hold no control bytes.
        if not host.UNDER_WINE:
            self.s.write("bbs\x01tg/T.BRD", b"damn\r\n")
            cases.append((["-C", "bbs\x01tg"], os.path.join(here, "bbs?tg")))
        for args, directory in cases:
            with self.subTest(args=args):
                result = self.s.run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, no_contents)
                self.assertEqual(result.stderr,
                                 b"quorvane: QUORVANE.TXT not found in " +
                                 host.shown_path(directory).encode() + b"\n")

    def test_a_list_that_is_there_is_not_called_missing(self):
        self.s.write("QUORVANE.TXT", b"ab")
        result = self.s.run("T.BRD")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"")


class CleanRunTest(unittest.TestCase):
    def test_a_clean_run_writes_nothing_on_stderr(self):
        s = Scratch(BINARY)
        self.addCleanup(s.close)
        s.write("quorvane.txt", b"damn\r\n")  # found whatever its case
        s.write("STATUS.DAT", status_dat(b"C:\\TG\\MSGS\\"))
        s.write("TG/MSGS/GENERAL.BRD", b"damn it\r\n")
        drive = {"QUORVANE_DRIVE_C": s.dir}
        for args in ([], ["C:\\TG\\MSGS\\GENERAL.BRD"], ["tg/msgs/general.brd"]):
            with self.subTest(args=args):
                s.write("TG/MSGS/GENERAL.BRD", b"damn it\r\n")
                result = s.run(*args, env=drive)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn(b"Replaced 1 specific words", result.stdout)
                self.assertEqual(s.read("TG/MSGS/GENERAL.BRD"), b"BEEP it\r\n")
                self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
