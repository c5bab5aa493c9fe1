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
        command = "exec %s \"$@\" %s" % (model.shell_command(self.s.binary), redirections)
        return subprocess.run(["sh", "-c", command, "sh", *args], cwd=self.s.dir,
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


class FailureExplanationTest(unittest.TestCase):
    """A failure that no file service meets is explained on stderr all the same: one line,
    after the report, saying what was wrong."""

    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\n")
        os.makedirs(self.s.path("MSGS"))

    def tearDown(self):
        self.s.close()

    def check_failure(self, result, status, report, line):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertRegex(result.stdout, rb"\r\n" + report +
                         rb" in module QUORVANE at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$")
        self.assertEqual(result.stderr, b"quorvane: " + line + b"\n")

    def test_status_dat_fields(self):
        good = status_dat(b"MSGS\\")
        cases = [
            (good[:160] + bytes([120]) + good[161:],
             b"STATUS.DAT: the length byte of field 3 is 120, more than 79"),
            (bytes([80]) + good[1:], b"STATUS.DAT: the length byte of field 1 is 80, more than 79"),
            (good[:320], b"STATUS.DAT ends before field 5 (it is 320 bytes long; the message "
                         b"path is field 5, from byte 321)"),
            (good[:100], b"STATUS.DAT ends before field 3 (it is 100 bytes long; the message "
                         b"path is field 5, from byte 321)"),
        ]
        for data, line in cases:
            with self.subTest(line=line):
                self.s.write("STATUS.DAT", data)
                self.check_failure(self.s.run(), 5, b"Illegal function call", line)

    @host.native_only("a Windows command line ends at 32767 characters")
    def test_arguments_too_long_for_a_name(self):
        result = self.s.run("x" * 20000, "y" * 19999)
        self.check_failure(result, 5, b"Illegal function call",
                           b"the arguments make a file name of 40000 characters, more than 32767")

    def test_file_emptied_during_a_pass(self):
        # A word longer than the engine takes is censored by the plain pass, which takes the
        # file's length anew for each block's percentage. The shim empties the file before the
        # first block (0 of 0 bytes: "Overflow") or before the second ("Division by zero").
        shim = os.environ.get("QUORVANE_FAULT_SHIM")
        if not shim:
            self.skipTest("no fault shim")
        self.s.write("QUORVANE.TXT", b"Q" * 300 + b"\r\n")
        for offset, status, report in (("0", 6, b"Overflow"), ("1", 11, b"Division by zero")):
            with self.subTest(offset=offset):
                self.s.write("T.BRD", b"a" * 30000)
                result = self.s.run("t.brd", env={"LD_PRELOAD": shim,
                                                  "QUORVANE_TRUNCATE_FROM": offset})
                self.check_failure(result, status, report,
                                   b"cannot show the progress of T.BRD (%s): the file became "
                                   b"empty during the run" % self.s.path("T.BRD").encode())
                self.assertEqual(self.s.read("T.BRD"), b"")

    def test_control_bytes_of_names_reach_stderr_as_question_marks(self):
        shim = os.environ.get("QUORVANE_FAULT_SHIM")
        cases = [
            ("typed name", ["a\x1b[2Jb.brd"], {}, None, 64,
             b"quorvane: bad file name A?[2JB.BRD: a control character\n"),
            ("message path", [], {}, b"MSGS\x1b]0;x\x07\\", 64,
             b"quorvane: bad file name MSGS?]0;x?\\: a control character\n"),
        ]
        if shim:
            # The board's open (after the word list's two and STATUS.DAT's) finds it gone.
            cases.append(("listed board", ["--jobs=1"], {
                "LD_PRELOAD": shim, "QUORVANE_FAULT_KIND": "open", "QUORVANE_FAULT_N": "4",
                "QUORVANE_FAULT_ERROR": "2"}, b"MSGS\\", 0,
                b"quorvane: board MSGS\\A?[2J?.BRD (%s/MSGS/A?[2J?.BRD) vanished after it was "
                b"listed; passed as empty\n" % self.s.dir.encode()))
        self.s.write("MSGS/A\x1b[2J\x7f.BRD", b"damn")
        for label, args, env, message_path, status, stderr in cases:
            with self.subTest(label):
                self.s.write("STATUS.DAT", status_dat(message_path or b"MSGS\\"))
                result = self.s.run(*args, env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr, stderr)


if __name__ == "__main__":
    unittest.main()
