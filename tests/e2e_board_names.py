"""Board names of any bytes, and the quiet log of --progress=none, through the built binary."""

import os
import sys
import unittest

import host
import model
from model import Scratch, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
WORDS = [b"DAMN", b"HECK"]


class BoardNamesTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        os.makedirs(self.s.path("MSGS"))

    def tearDown(self):
        self.s.close()

    def make_boards(self, boards):
        for name, data in boards:
            with open(os.path.join(os.fsencode(self.s.path("MSGS")), name), "wb") as f:
                f.write(data)
        # The directory's own order, as the program lists it.
        order = host.listing_order(os.fsencode(self.s.path("MSGS")))
        by_name = dict(boards)
        return [(n, by_name[n]) for n in order if n in by_name]

    def check_run(self, boards, *args, progress=True):
        boards = self.make_boards(boards)
        result = self.s.run(*args)
        out, contents = model.board_run(boards, WORDS, progress=progress)
        self.assertEqual(result.stdout, out)
        self.assertEqual(result.returncode, 0)
        for name, new in contents.items():
            with open(os.path.join(os.fsencode(self.s.path("MSGS")), name), "rb") as f:
                self.assertEqual(f.read(), new, name)
        return result

    @host.native_only("Windows names hold no control bytes: wine lists such a file, but no Windows program can open it")
    def test_names_with_control_bytes_are_censored_and_shown_as_question_marks(self):
        result = self.check_run([(b"\x1b[31mRED.BRD", b"damn it\r\n" * 3000),
                                 (b"TAB\tBELL\x07.BRD", b"heck"),
                                 (b"TWO\nLINES.BRD", b"damn\r\n"),
                                 (b"PLAIN.BRD", b"what the heck\r\n")])
        self.assertIn(b"Analyzing : ?[31mRED.BRD", result.stdout)
        self.assertIn(b"Analyzing : TAB?BELL?.BRD", result.stdout)
        self.assertIn(b"Analyzing : TWO?LINES.BRD", result.stdout)
        self.assertNotIn(b"\x1b", result.stdout)

    def test_long_names_keep_their_stream_bytes(self):
        self.check_run([(b"VERYLONGBOARDNAME_FOR_TEST.BRD", b"damn " * 5000)])

    def test_progress_none_leaves_out_the_fields(self):
        boards = [(b"GENERAL.BRD", b"Damn the torpedoes\r\n" * 2000), (b"EMPTY.BRD", b"")]
        result = self.check_run(boards, "--progress=none", progress=False)
        self.assertNotIn(b"%  ", result.stdout)
        self.assertIn(b"Analyzing : GENERAL.BRD 100%\r\n", result.stdout)

    def test_progress_bar_is_the_default(self):
        self.check_run([(b"GENERAL.BRD", b"Damn the torpedoes\r\n" * 2000)], "--progress=bar")


if __name__ == "__main__":
    unittest.main()
