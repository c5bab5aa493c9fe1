"""What a run must never do to the sysop's files, whatever the environment: closed standard
handles, probes of missing files, and a run without options that makes no file at all."""

import os
import shutil
import subprocess
import sys
import unittest

import host
import model
from model import Scratch, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"


class SafetyTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        for i in range(4):
            self.s.write("MSGS/B%d.BRD" % i, b"damn it, what the heck\r\n" * (3000 + i))

    def tearDown(self):
        self.s.close()

    def snapshot(self):
        files = {}
        for root, _, names in os.walk(self.s.dir):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, self.s.dir)] = f.read()
        return files

    def run_shell(self, redirections, *args):
        command = 'exec "$0" "$@" ' + redirections
        return subprocess.run(["sh", "-c", command, self.s.binary, *args], cwd=self.s.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def test_closed_standard_handles_write_into_no_file(self):
        before = self.snapshot()
        normal = self.s.run()
        expected = self.snapshot()
        self.assertEqual(normal.returncode, 0)
        for redirections in (">&-", "<&- >&- 2>&-", "2>&-"):
            with self.subTest(redirections=redirections):
                for name, data in before.items():
                    self.s.write(name, data)
                result = self.run_shell(redirections)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.snapshot(), expected)
        with self.subTest("failure while STATUS.DAT is open"):
            for name, data in before.items():
                self.s.write(name, data)
            cut = status_dat(b"MSGS\\")[:100]
            self.s.write("STATUS.DAT", cut)
            result = self.run_shell(">&-")
            self.assertEqual(result.returncode, 5)
            self.assertEqual(self.s.read("STATUS.DAT"), cut)

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    @host.native_only("strace sees wine's own calls besides the program's")
    def test_a_run_creates_and_erases_nothing(self):
        cases = [
            ("board run", [], {}),
            ("single file", ["msgs\\b0.brd"], {}),
            ("missing single file", ["nofile.brd"], {}),
            ("missing word list", [], {"QUORVANE.TXT": None}),
            ("missing STATUS.DAT", [], {"STATUS.DAT": None}),
        ]
        for label, args, removed in cases:
            with self.subTest(label):
                for name in removed:
                    os.remove(self.s.path(name))
                log = self.s.path("../strace-%d.log" % os.getpid())
                result = self.s.run(*args, prefix=[
                    "strace", "-f", "-qq", "-o", log, "-e",
                    "trace=open,openat,creat,unlink,unlinkat,rename,renameat,renameat2,"
                    "mkdir,mkdirat,link,linkat,symlink,symlinkat,truncate,ftruncate"])
                with open(log) as f:
                    calls = f.read()
                os.remove(log)
                made = [line for line in calls.splitlines()
                        if "O_CREAT" in line or "O_TRUNC" in line or
                        any(c + "(" in line for c in ("unlink", "unlinkat", "rename", "creat",
                                                      "mkdir", "link", "symlink", "truncate"))]
                self.assertEqual(made, [], result.stdout[-200:])
                self.assertNotIn(result.returncode, (126, 127))
                self.assertFalse(self.s.exists("NOFILE.BRD"))
                for name in removed:
                    self.assertFalse(self.s.exists(name))
                    self.s.write(name, b"damn\r\nheck\r\n" if name == "QUORVANE.TXT"
                                 else status_dat(b"MSGS\\"))


class WordListWarningsTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("T.BRD", b"damn w01 w21 w22 zap")

    def tearDown(self):
        self.s.close()

    def test_byte_order_mark_and_what_the_list_leaves_out(self):
        twenty_two = b"".join(b"w%02d\r\n" % i for i in range(1, 23))
        cases = [
            (b"\xef\xbb\xbfdamn\r\n", b"BEEP w01 w21 w22 zap", b""),
            (b"damn\r\nok\r\nzap\r\n\r\n", b"BEEP w01 w21 w22 zap",
             b"quorvane: QUORVANE.TXT: the list ended at line 2, a line shorter than 3 "
             b"characters, while 1 more lines follow\n"),
            (b"damn\r\n\r\n\r\n", b"BEEP w01 w21 w22 zap", b""),
            (twenty_two, b"damn BEP w21 w22 zap",
             b"quorvane: QUORVANE.TXT: only the first 20 words are used; 2 more are not\n"),
        ]
        for word_list, text, stderr in cases:
            with self.subTest(word_list=word_list[:20]):
                self.s.write("QUORVANE.TXT", word_list)
                self.s.write("T.BRD", b"damn w01 w21 w22 zap")
                result = self.s.run("T.BRD")
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(self.s.read("T.BRD"), text)
                self.assertEqual(result.stderr, stderr)

    def test_several_arguments_that_name_no_file(self):
        self.s.write("QUORVANE.TXT", b"damn\r\n")
        result = self.s.run("general.brd", "local.brd")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, model.early_end(
            [b"GENERAL.BRD LOCAL.BRD", b": file missing or zero length"], b"We blew it!"))
        self.assertEqual(result.stderr,
                         b'quorvane: 2 arguments were joined into the one file name '
                         b'"GENERAL.BRD LOCAL.BRD", which names no file; board mode '
                         b'(no arguments) censors every board\n')


if __name__ == "__main__":
    unittest.main()
