"""Single-file mode and the word list, run through the built binary."""

import os
import random
import sys
import unittest

import model
from model import CRLF, Scratch, Stream

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
WORDS = b"damn\r\nheck\r\ncrud\r\n"


def expected_run(name, data, words, tail=None):
    """The stdout and the file of a single-file run over `data`."""
    tail = tail or name.upper()
    new, replaced, percentages = model.censor(data, [w for w in words])
    out = Stream()
    out.title()
    out.text(b"Analyzing : ")
    out.text(tail.encode())
    for p in percentages:
        out.field(p)
    out.text(b"100%", True)
    out.summary(len(data), 1, replaced)
    return bytes(out.out), new


class SingleFileTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", WORDS)

    def tearDown(self):
        self.s.close()

    def check_run(self, name, data, words=(b"DAMN", b"HECK", b"CRUD"), arg=None):
        self.s.write(name, data)
        result = self.s.run(arg or name)
        out, new = expected_run(name, data, list(words), (arg or name).lstrip(" ").upper())
        self.assertEqual(result.stdout, out)
        self.assertEqual(self.s.read(name), new)
        self.assertEqual(result.returncode, 0)
        return result

    def test_censors_every_case_and_substrings(self):
        self.check_run("general.brd", b"Damn it, darn! HECKLE the crud. damndamn\r\n")
        self.assertEqual(self.s.read("general.brd"),
                         b"BEEP it, darn! BEEPLE the BEEP. BEEPBEEP\r\n")

    def test_summary_and_progress_bytes(self):
        result = self.check_run("general.brd", b"x" * 25000)
        self.assertIn(b"Analyzing : GENERAL.BRD", result.stdout)
        self.assertIn(b"Analyzed 25000 bytes in 1 board files\r\nReplaced 0 specific words\r\n",
                      result.stdout)

    def test_block_edges_against_the_model(self):
        rng = random.Random(7)
        alphabet = b"aAdDmMnNhHeEcCkKrRuU \r\n\xe1"
        for size in (3, 4, 9999, 10000, 10003, 20000, 29997, 35001):
            data = bytes(rng.choice(alphabet) for _ in range(size))
            with self.subTest(size=size):
                self.check_run("board.brd", data)

    def test_straddling_occurrence_written_once(self):
        data = bytearray(b"." * 20000)
        data[9998:10002] = b"damn"  # starts at byte 9999
        result = self.check_run("edge.brd", bytes(data))
        self.assertIn(b"Replaced 1 specific words", result.stdout)

    def test_word_ending_at_the_last_byte(self):
        # A file that is just the word, and files whose last block is the word's length.
        for size in (4, 10001, 10001 + 9997):
            with self.subTest(size=size):
                data = b"." * (size - 4) + b"Damn"
                result = self.check_run("end.brd", data)
                self.assertEqual(self.s.read("end.brd"), b"." * (size - 4) + b"BEEP")
                self.assertIn(b"Replaced 1 specific words", result.stdout)

    def test_missing_target_leaves_nothing(self):
        result = self.s.run("nofile.brd")
        self.assertEqual(result.stdout, model.early_end(
            [b"NOFILE.BRD", b": file missing or zero length"], b"We blew it!"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.s.dir)), ["QUORVANE.TXT"])

    def test_existing_empty_target_is_kept(self):
        self.s.write("EMPTY.BRD", b"")
        result = self.s.run("empty.brd")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(b"We blew it!\r\n"))
        self.assertTrue(self.s.exists("EMPTY.BRD"))

    def test_long_tail_message_starts_its_own_line(self):
        name = "n" * 52
        result = self.s.run(name)
        self.assertIn(b"\x07" + name.upper().encode() + CRLF + b": file missing or zero length",
                      result.stdout)

    def test_long_path_keeps_progress_on_the_line(self):
        name = "d" * 40 + "/" + "f" * 40 + ".brd"
        self.s.write(name, b"darn damn")
        result = self.s.run(name)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.s.read(name), b"darn BEEP")

    def test_uppercased_tail_finds_lower_case_file(self):
        self.check_run("local.brd", b"what the heck", arg="  local.brd")

    def test_blanks_only_runs_board_mode(self):
        result = self.s.run("   ")
        self.assertIn(b"STATUS.DAT: file is missing or is zero length", result.stdout)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(self.s.exists("STATUS.DAT"))


class WordListTest(unittest.TestCase):
    """What the word list holds decides what a run over a fixed text replaces."""

    TEXT = b"damn hell ok heck zzz hecK a\nb done"

    def setUp(self):
        self.s = Scratch(BINARY)

    def tearDown(self):
        self.s.close()

    def run_with(self, word_list):
        self.s.write("QUORVANE.TXT", word_list)
        self.s.write("T.BRD", self.TEXT)
        return self.s.run("T.BRD")

    def test_lists(self):
        cases = [
            (b"damn\r\n\r\nhell\r\n", b"BEEP hell ok heck zzz hecK a\nb done"),
            (b"ok\r\ndamn\r\n", self.TEXT),
            (b"damn", b"BEEP hell ok heck zzz hecK a\nb done"),
            (b"damn\nhell\n", b"BEEP BEEP ok heck zzz hecK a\nb done"),
            (b"damn\x1ahell\r\n", b"BEEP hell ok heck zzz hecK a\nb done"),
            (b"heck \r\n", b"damn hell ok BEEEPzzz BEEEPa\nb done"),
            (b"a\nbcd\r\n", self.TEXT),
            (b"hell\r\nd\x00amn\r\n", b"BEEP BEEP ok heck zzz hecK a\nb done"),
        ]
        for word_list, expected in cases:
            with self.subTest(word_list=word_list):
                result = self.run_with(word_list)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(self.s.read("T.BRD"), expected)

    def test_first_twenty_words_only(self):
        words = [b"w%02d" % i for i in range(25)]
        self.s.write("QUORVANE.TXT", b"\r\n".join(words) + b"\r\n")
        self.s.write("T.BRD", b" ".join(words))
        self.s.run("T.BRD")
        self.assertEqual(self.s.read("T.BRD"),
                         b" ".join([b"BEP"] * 20 + words[20:]))

    def test_no_contents(self):
        for contents in (None, b"", b"\r\n", b"ab"):
            with self.subTest(contents=contents):
                if contents is not None:
                    self.s.write("QUORVANE.TXT", contents)
                elif self.s.exists("QUORVANE.TXT"):
                    os.remove(self.s.path("QUORVANE.TXT"))
                result = self.s.run("T.BRD")
                self.assertEqual(result.stdout, model.early_end(
                    [b"QUORVANE.TXT: file has no contents"], b"Abandon Ship!"))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.s.exists("QUORVANE.TXT"), contents is not None)

    def test_long_words_get_long_beeps(self):
        self.s.write("QUORVANE.TXT", b"abcdefghijkl\r\n")
        self.s.write("T.BRD", b"xxABCDEFGHIJKLxx")
        result = self.s.run("T.BRD")
        self.assertIn(b"Replaced 1 specific words", result.stdout)
        self.assertEqual(self.s.read("T.BRD"), b"xxBEEEEEEEEEEPxx")


if __name__ == "__main__":
    unittest.main()
