"""-w, --except, --max-words, --list and --utf8-words on the built binary: each against the
model, their usage errors, the journal's record of them and the undo of their runs; and the run
without them still the model's, byte for byte, on random files."""

import json
import os
import random
import sys
import unittest

import host
import model
from model import Scratch, Stream, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"


def word_list(words):
    return b"".join(w + b"\r\n" for w in words)


def single_run(name, data, words, **rules):
    """The stdout and the file of a single-file run over `data` with the model's `rules`."""
    new, replaced, percentages = model.censor(data, words, **rules)
    out = Stream()
    out.title()
    out.text(b"Analyzing : ")
    out.text(name.upper().encode())
    for p in model.shown_figures(percentages, words):
        out.field(p)
    out.text(b"100%", True)
    out.summary(len(data), 1, replaced)
    return bytes(out.out), new


def listed_places(name, data, words, **rules):
    """The --list lines of one file: the places in file order, each with the bytes it held just
    before its replacement."""
    writes = []
    model.censor(data, words, writes=writes, **rules)
    current = bytearray(data)
    places = []
    for offset, beep in writes:
        places.append((offset, bytes(current[offset:offset + len(beep)]), beep))
        current[offset:offset + len(beep)] = beep
    places.sort(key=lambda place: place[0])  # stable: one offset's places in the order made
    name = name.encode() if isinstance(name, str) else name
    return b"".join(model.listed_name(name) + b":%d: " % offset +
                    bytes(c if c >= 32 and c != 127 else 0x3F for c in before) + b" -> " +
                    beep + b"\r\n" for offset, before, beep in places)


def summary(analysed, boards, replaced):
    out = Stream()
    out.summary(analysed, boards, replaced)
    return bytes(out.out)


def random_text(rng, size, words):
    """Letters, digits, blanks and code page 437 letters, the words planted in any case, some
    inside longer words and some standing alone."""
    alphabet = b"aeiou ssclp.,!()\r\n0\x82\xe1\xb0"
    data = bytearray(rng.choice(alphabet) for _ in range(size))
    for _ in range(size // 25):
        word = rng.choice(words)
        word = bytes(c ^ 0x20 if rng.random() < 0.5 and chr(c).isalpha() else c for c in word)
        at = rng.randrange(max(1, size - len(word)))
        data[at:at + len(word)] = word[:size - at]
    return bytes(data)


class WordOptionsTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)

    def tearDown(self):
        self.s.close()

    def run_single(self, args, words, data, name="msg.txt", except_words=None):
        self.s.write("QUORVANE.TXT", word_list(words))
        if except_words is not None:
            self.s.write("EXCEPT.TXT", word_list(except_words))
        self.s.write(name, data)
        return self.s.run(*args, name)

    def test_whole_words_and_exceptions_against_the_model(self):
        words = [b"ASS", b"DARN"]
        cases = [
            (["-w"], None, b"ass ASS! (ass) classic passport assume darn1 darn\r\n",
             b"BEP BEP! (BEP) classic passport assume darn1 BEEP\r\n"),
            (["--whole-words"], None, b"\x82ass \xe1ass \xb0ass", b"\x82ass \xe1ass \xb0BEP"),
            (["--except=EXCEPT.TXT"], [b"classic"], b"classic CLASSIC class ass",
             b"classic CLASSIC clBEP BEP"),
            (["-w", "--except", "EXCEPT.TXT"], [b"ass-kicking"], b"ass ass-kicking ass-kicker",
             b"BEP ass-kicking BEP-kicker"),
        ]
        for args, exceptions, data, expected in cases:
            with self.subTest(args=args, data=data):
                result = self.run_single(args, [w.lower() for w in words], data, except_words=exceptions)
                rules = {"whole_words": "-w" in args or "--whole-words" in args,
                         "exceptions": [model.upper(e) for e in exceptions or []]}
                out, new = single_run("msg.txt", data, words, **rules)
                self.assertEqual(self.s.read("msg.txt"), expected)
                self.assertEqual(new, expected)
                self.assertEqual(result.stdout, out)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_random_files_against_the_model_with_and_without_the_rules(self):
        # Without the options the run is the model's of the plain passes, byte for byte; with
        # them, the model's with the rules, across block edges.
        rng = random.Random(27)
        for trial in range(24):
            words = rng.sample([b"ASS", b"CLASS", b"SSC", b"LASS", b"PASS", b"AEIOU", b"SS.",
                                b"\x82SS"], rng.randrange(1, 5))
            exceptions = rng.sample([b"CLASSIC", b"PASSPORT", b"ASSO", b"(ASS)", b"SSSS"],
                                    rng.randrange(0, 3))
            whole = rng.random() < 0.5
            size = rng.choice([rng.randrange(1, 300), rng.randrange(9990, 10010),
                               rng.randrange(10000, 40000)])
            data = random_text(rng, size, words + exceptions)
            for args, rules in (([], {}),
                                (["-w"] * whole + ["--except=EXCEPT.TXT"],
                                 {"whole_words": whole, "exceptions": exceptions})):
                with self.subTest(trial=trial, args=args):
                    result = self.run_single(args, words, data, except_words=exceptions)
                    out, new = single_run("msg.txt", data, words, **rules)
                    self.assertEqual(self.s.read("msg.txt"), new)
                    self.assertEqual(result.stdout, out)
                    self.assertEqual(result.stderr, b"")

    def test_max_words_takes_longer_lists(self):
        # 300 words of four letters, each planted once: all are censored with --max-words=300
        # (more than the engine takes in one sweep), the first 20 without.
        words = [b"Q%03d" % i for i in range(300)]
        data = b" ".join(words) + b"\r\n"
        for args, taken, warning in (
                ([], 20, b"quorvane: QUORVANE.TXT: only the first 20 words are used; 280 more "
                         b"are not\n"),
                (["--max-words=299"], 299, b"quorvane: QUORVANE.TXT: only the first 299 words "
                                           b"are used; 1 more are not\n"),
                (["--max-words=300"], 300, b""), (["--max-words=10000"], 300, b"")):
            with self.subTest(args=args):
                result = self.run_single(args + ["--list"], words, data)
                new, replaced, _ = model.censor(data, words[:taken])
                self.assertEqual(self.s.read("msg.txt"), new)
                self.assertEqual(replaced, taken)
                self.assertEqual(result.stdout,
                                 listed_places("MSG.TXT", data, words[:taken]) +
                                 summary(len(data), 1, taken))
                self.assertEqual(result.stderr, warning)

    def test_a_long_lists_stream_shows_each_figure_only_when_it_changes(self):
        # The default list's 20 words show every block's figure, repeats and all; one word more,
        # and a long list, only the figures that differ from the one before on the file's line.
        # Every path that shows figures keeps the rule: one job or a worker a core, a preview, a
        # journaled run, one file.
        rng = random.Random(27)
        pool = []
        while len(pool) < 500:
            word = bytes(rng.choice(b"bcdfgklmnprstvz") for _ in range(rng.randrange(3, 9)))
            if word not in pool:
                pool.append(word)
        sizes = {"BIG.BRD": 260_000, "SMALL.BRD": 4000, "EMPTY.BRD": 0, "EDGE.BRD": 10_001}
        for lines, option, taken in ((20, "--max-words=20", 20), (21, None, 20),
                                     (21, "--max-words=21", 21), (500, "--max-words=500", 500)):
            words = [w.upper() for w in pool[:taken]]
            boards = {name: random_text(rng, size, words) for name, size in sizes.items()}
            self.s.write("QUORVANE.TXT", word_list(pool[:lines]))
            self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
            # The big board's passes repeat figures: the rule has figures to leave out.
            figures = model.censor(boards["BIG.BRD"], words)[2]
            self.assertEqual(len(model.shown_figures(figures, words)) < len(figures), taken > 20)
            for run_args in (["--jobs=1"], [], ["-n"], ["--journal=RUN.JNL"], ["msg.txt"]):
                with self.subTest(words=lines, option=option, args=run_args):
                    for name, data in boards.items():
                        self.s.write(os.path.join("MSGS", name), data)
                    self.s.write("msg.txt", boards["BIG.BRD"])
                    if self.s.exists("RUN.JNL"):
                        os.remove(self.s.path("RUN.JNL"))
                    result = self.s.run(*([option] if option else []), *run_args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    if run_args == ["msg.txt"]:
                        expected, new = single_run("msg.txt", boards["BIG.BRD"], words)
                        self.assertEqual(self.s.read("msg.txt"), new)
                    else:
                        order = host.listing_order(self.s.path("MSGS"))
                        listed = [(n.encode(), boards[n]) for n in order if n in boards]
                        expected, contents = model.board_run(listed, words)
                        for name, data in boards.items():
                            self.assertEqual(self.s.read(os.path.join("MSGS", name)),
                                             data if run_args == ["-n"] else
                                             contents[name.encode()], name)
                    self.assertEqual(result.stdout, expected)

    def test_list_shows_every_place_in_file_order_and_changes_the_files_as_without_it(self):
        # AAA overlaps itself, and the second place held part of the first one's beep word; BEP
        # stands there once more after AAA's pass (two places at one offset, in the order made);
        # the control bytes of a place show as "?".
        words = [b"AAA", b"X\x01Y", b"BEP"]
        data = b"aaaa x\x01y bep\r\n"
        for args in ([], ["-n"]):
            with self.subTest(args=args):
                result = self.run_single(["--list"] + args, words, data)
                self.assertEqual(
                    result.stdout,
                    b"MSG.TXT:0: aaa -> BEP\r\nMSG.TXT:1: EPa -> BEP\r\nMSG.TXT:1: BEP -> BEP\r\n"
                    b"MSG.TXT:5: x?y -> BEP\r\nMSG.TXT:5: BEP -> BEP\r\nMSG.TXT:9: bep -> BEP\r\n" +
                    summary(len(data), 1, 6))
                self.assertEqual(result.stdout, listed_places("MSG.TXT", data, words) +
                                 summary(len(data), 1, 6))
                new, _, _ = model.censor(data, words)
                self.assertEqual(self.s.read("msg.txt"), data if args else new)
                self.assertEqual(result.returncode, 0)

    def test_list_of_a_board_run_is_the_same_for_every_number_of_jobs(self):
        rng = random.Random(2027)
        words = [b"ASS", b"DARN", b"HECK"]
        boards = {b"GENERAL.BRD": random_text(rng, 30000, words),
                  b"SYS\x07OP.BRD": random_text(rng, 5000, words), b"EMPTY.BRD": b"",
                  b"LOCAL.BRD": random_text(rng, 12000, words)}
        # Windows holds no name with a control byte: there the others are listed.
        boards = {name: boards[name] for name in host.names_the_host_holds(boards)}
        outputs = set()
        for jobs in ("--jobs=1", "--jobs=3", "--jobs=8"):
            self.s.write("QUORVANE.TXT", word_list(words))
            self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
            for name, data in boards.items():
                self.s.write(os.path.join("MSGS", name.decode("latin-1")), data)
            result = self.s.run("--list", "-w", jobs)
            self.assertEqual(result.returncode, 0, result.stderr)
            outputs.add(result.stdout)
            order = host.listing_order(self.s.path("MSGS"))
            names = sorted(boards, key=lambda n: order.index(n.decode("latin-1")))
            expected, replaced = b"", 0
            for name in names:
                expected += listed_places(name, boards[name], words, whole_words=True)
                new, count, _ = model.censor(boards[name], words, whole_words=True)
                replaced += count
                self.assertEqual(self.s.read(os.path.join("MSGS", name.decode("latin-1"))), new)
            self.assertEqual(result.stdout,
                             expected + summary(sum(map(len, boards.values())), len(boards),
                                                replaced))
        self.assertEqual(len(outputs), 1)

    def test_utf8_words_are_warned_of_or_read_as_code_page_437(self):
        data = b"so eine Schei\xe1e! SCHEI\xc3\x9fE"
        words = ["Schei\u00dfe".encode()]
        result = self.run_single([], words, data)
        self.assertEqual(self.s.read("msg.txt"), b"so eine Schei\xe1e! BEEEEEEP")
        self.assertEqual(result.stderr,
                         'quorvane: QUORVANE.TXT: line 1 "SCHEI\u00dfE" is UTF-8, but the boards '
                         'are code page 437: it matches only these bytes (--utf8-words reads it '
                         'as code page 437)\n'.encode())
        result = self.run_single(["--utf8-words"], words, data)
        self.assertEqual(self.s.read("msg.txt"), b"so eine BEEEEEP! SCHEI\xc3\x9fE")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        # A list of many such lines: the first five are named, the rest counted.
        result = self.run_single([], ["w%d\u00e4".encode() % i for i in range(1, 8)], data)
        lines = result.stderr.decode().splitlines()
        self.assertEqual([line.split('"')[1] for line in lines[:5]],
                         ["W%d\u00e4" % i for i in range(1, 6)])
        self.assertEqual(lines[5:], ["quorvane: QUORVANE.TXT: 2 more lines are UTF-8 as well"])
        # Bytes that are no UTF-8 are taken as code page 437 already: no warning.
        result = self.run_single([], [b"schei\xe1e"], data)
        self.assertEqual(self.s.read("msg.txt"), b"so eine BEEEEEP! SCHEI\xc3\x9fE")
        self.assertEqual(result.stderr, b"")

    def test_utf8_words_refuses_a_character_code_page_437_lacks(self):
        for list_name, args in (("QUORVANE.TXT", []), ("EXCEPT.TXT", ["--except=EXCEPT.TXT"])):
            with self.subTest(list=list_name):
                lacking = ["\u20acuro".encode()]
                words = lacking if list_name == "QUORVANE.TXT" else [b"uro"]
                result = self.run_single(["--utf8-words"] + args, words, b"euro uro",
                                         except_words=lacking)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.s.read("msg.txt"), b"euro uro")
                self.assertEqual(
                    result.stdout,
                    model.early_end([list_name.encode() + b": a word has a character that code "
                                     b"page 437 lacks"], b"Abandon Ship!"))
                self.assertEqual(result.stderr,
                                 ("quorvane: %s: line 1 \"\u20acURO\" has \u20ac (U+20AC), which "
                                  "code page 437 does not have\n" % list_name).encode())

    def test_usage_errors(self):
        self.s.write("QUORVANE.TXT", b"damn\r\n")
        cases = [
            (["--max-words=0"], "invalid number of words: '0' (a whole number from 1 to 1000000)"),
            (["--max-words=1000001"],
             "invalid number of words: '1000001' (a whole number from 1 to 1000000)"),
            (["--max-words=ten"], "invalid number of words: 'ten' (a whole number from 1 to 1000000)"),
            (["--max-words"], "option '--max-words' requires an argument"),
            (["--except="], "empty file name for --except"),
            (["--list=yes"], "option '--list' takes no argument"),
            (["--whole-words=1"], "option '--whole-words' takes no argument"),
            (["--undo=j.jsonl", "-w"],
             "--undo takes back the places of its journal: -w, --except, --max-words, --list and "
             "--utf8-words do not go with it"),
            (["--undo=j.jsonl", "--list"],
             "--undo takes back the places of its journal: -w, --except, --max-words, --list and "
             "--utf8-words do not go with it"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                result = self.s.run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, ("quorvane: %s\nTry 'quorvane --help'\n" %
                                                 error).encode())

    def test_a_missing_exception_list_fails_as_a_missing_file(self):
        result = self.run_single(["--except=NONE.TXT"], [b"damn"], b"damn")
        self.assertEqual(result.returncode, 53)
        self.assertIn(b"File not found in module QUORVANE", result.stdout)
        self.assertIn(b"NONE.TXT", result.stderr)
        self.assertEqual(self.s.read("msg.txt"), b"damn")
        self.assertFalse(self.s.exists("NONE.TXT"))  # looked for, never made

    def test_the_journal_names_the_options_and_undo_takes_every_run_back(self):
        data = b"ass classic (ass) Scheisse Schei\xe1e passport\r\n"
        words = [b"ass", "Schei\u00dfe".encode()]
        for args in (["-w"], ["--except=EXCEPT.TXT"], ["--list"], ["--max-words=1"],
                     ["--utf8-words", "-w", "--except=EXCEPT.TXT", "--list"]):
            with self.subTest(args=args):
                journal = self.s.path("j.jsonl")
                if os.path.exists(journal):
                    os.remove(journal)
                result = self.run_single(args + ["--journal=" + journal], words, data,
                                         except_words=[b"passport"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotEqual(self.s.read("msg.txt"), data)
                with open(journal) as f:
                    header = json.loads(f.readline())
                options = header["options"]
                self.assertEqual(options["whole_words"], "-w" in args)
                self.assertEqual(options["list"], "--list" in args)
                self.assertEqual(options["utf8_words"], "--utf8-words" in args)
                self.assertEqual(options["max_words"], 1 if "--max-words=1" in args else 20)
                if "--except=EXCEPT.TXT" in args:
                    self.assertEqual((options["except"], options["exceptions"]),
                                     ("EXCEPT.TXT", ["PASSPORT"]))
                else:
                    self.assertNotIn("except", options)
                undo = self.s.run("--undo=" + journal)
                self.assertEqual(undo.returncode, 0, undo.stderr)
                self.assertEqual(self.s.read("msg.txt"), data)
        # Without the options the header has none.
        os.remove(self.s.path("j.jsonl"))
        self.run_single(["--journal=j.jsonl"], words, data)
        with open(self.s.path("j.jsonl")) as f:
            self.assertNotIn("options", json.loads(f.readline()))


if __name__ == "__main__":
    unittest.main()
