"""A run started as root on a base that another user can write: whatever that user plants in
the base, the run, the dry run and the undo reach no file that user could not reach, and
every run ends. The user is nobody (65534), its actions made with setpriv."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import host
import model
from model import status_dat

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
NOBODY = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
SECRET = b"root:$6$damnsalt$hash:19000:0:99999:7:::\n"
VICTIM = b"root:$6$BEEPsalt$hash:19000:0:99999:7:::\n"
BOARD = b"damn it, what the heck\r\n" * 50
CENSORED = BOARD.replace(b"damn", b"BEEP").replace(b"heck", b"BEEP")
RUN_SECONDS = 60




@unittest.skipUnless(os.geteuid() == 0, "needs root")
@unittest.skipUnless(shutil.which("setpriv"), "setpriv is not installed")
@host.native_only("no root and no other user under wine")
class RootRunTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="quorvane-root-")
        os.chmod(self.top, 0o755)  # the other user reaches the base, not root's files
        self.base = self.make_dir("base", 0o755)
        self.secret_dir = self.make_dir("secret", 0o700)
        self.secret = self.write("secret/SHADOW.BRD", SECRET, 0o600)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.top, name)

    def make_dir(self, name, mode, owner=0):
        path = self.path(name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        os.chown(path, owner, owner)
        return path

    def write(self, name, data, mode=0o644, owner=0):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        os.chown(path, owner, owner)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def make_base(self, owner, message_path=b"MSGS\\", boards=("GENERAL.BRD", "SYSOP.BRD")):
        """The base: owned by `owner` throughout, the word list, STATUS.DAT and the boards."""
        os.chown(self.base, owner, owner)
        self.write("base/QUORVANE.TXT", b"damn\r\nheck\r\n", owner=owner)
        self.write("base/STATUS.DAT", status_dat(message_path), owner=owner)
        self.make_dir("base/MSGS", 0o755, owner)
        for board in boards:
            self.write("base/MSGS/" + board, BOARD, owner=owner)
        self.write("base/MSGS/QUIET.BRD", b"nothing to see\r\n", owner=owner)

    def run_program(self, *args, prefix=(), cwd=None):
        return subprocess.run([*prefix, *model.command(BINARY, *args)], cwd=cwd or self.base,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=RUN_SECONDS)

    def board_status(self):
        """Owner, group, mode and times of each board, as `stat` gives them."""
        boards = {}
        for name in sorted(os.listdir(self.path("base/MSGS"))):
            info = os.lstat(self.path("base/MSGS/" + name))
            boards[name] = (info.st_uid, info.st_gid, info.st_mode)
        return boards

    def assert_censored(self, boards=("GENERAL.BRD", "SYSOP.BRD")):
        for board in boards:
            self.assertEqual(self.read(self.path("base/MSGS/" + board)), CENSORED, board)

    # The plain cases: every board censored, each keeping its owner and mode, and a board
    # without a hit its time of change too.
    def test_plain_cases_censor_every_board_as_before(self):
        note = ("quorvane: the base %s belongs to nobody (uid 65534): running as nobody "
                "(uid 65534, gid 65534), not as root (--as-root runs as root)\n" % self.base)
        cases = [
            ("root on root's base", 0, (), b""),
            ("the BBS's user on its own base", NOBODY, AS_NOBODY, b""),
            ("root on the BBS's base", NOBODY, (), note.encode()),
            ("root on the BBS's base, --as-root", NOBODY, ("--as-root",), b""),
        ]
        for label, owner, how, stderr in cases:
            with self.subTest(label):
                self.make_base(owner)
                before = self.board_status()
                quiet = os.stat(self.path("base/MSGS/QUIET.BRD"))
                time.sleep(0.01)
                prefix = how if how == AS_NOBODY else ()
                args = how if how != AS_NOBODY else ()
                result = self.run_program(*args, prefix=prefix)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, stderr)
                self.assertIn(b"Analyzed %d bytes in 3 board files" % (2 * len(BOARD) + 16),
                              result.stdout)
                self.assert_censored()
                self.assertEqual(self.board_status(), before)
                after = os.stat(self.path("base/MSGS/QUIET.BRD"))
                self.assertEqual(after.st_mtime_ns, quiet.st_mtime_ns)

    # The attacks: each plants something in a base nobody can write, then root runs; the
    # root-only file stays as it was and the run ends.
    def plant_symlinked_board(self):
        os.symlink(self.secret, self.path("base/MSGS/EVIL.BRD"))
        os.lchown(self.path("base/MSGS/EVIL.BRD"), NOBODY, NOBODY)

    def plant_hard_link(self):
        os.link(self.secret, self.path("base/MSGS/EVIL.BRD"))

    def plant_message_path(self):
        # STATUS.DAT aims the run at a root-only directory that holds a board.
        self.write("base/STATUS.DAT", status_dat(b"..\\secret\\"), owner=NOBODY)

    def plant_below_nobodys(self):
        # Root's STATUS.DAT names NOBODYS\MSGS\; nobody made its MSGS a link to root's files.
        self.make_dir("base/NOBODYS", 0o755, NOBODY)
        os.symlink(self.secret_dir, self.path("base/NOBODYS/MSGS"))
        self.write("base/STATUS.DAT", status_dat(b"NOBODYS\\MSGS\\"))

    def plant_through_link(self):
        # Root linked MSGS to the BBS's own directory; nobody swapped what it leads to.
        shutil.rmtree(self.path("base/MSGS"))
        self.make_dir("home", 0o755, NOBODY)
        os.symlink(self.path("home/msgs"), self.path("base/MSGS"))
        os.symlink(self.secret_dir, self.path("home/msgs"))

    def plant_open_base(self):
        os.chmod(self.base, 0o777)
        os.symlink(self.secret, self.path("base/MSGS/EVIL.BRD"))

    def plant_group_base(self):
        os.chown(self.base, 0, NOBODY)
        os.chmod(self.base, 0o775)  # the group may have put this STATUS.DAT in place
        self.write("base/STATUS.DAT", status_dat(b"..\\secret\\"))

    def test_what_another_user_plants_reaches_no_file_of_roots(self):
        cases = [
            # label, base owner, message directory owner, plant, arguments, exit statuses
            ("symlinked board", NOBODY, NOBODY, self.plant_symlinked_board, (), {0}),
            ("symlinked board, --as-root", NOBODY, NOBODY, self.plant_symlinked_board,
             ("--as-root",), {0}),
            ("symlinked board, dry run, --as-root", NOBODY, NOBODY, self.plant_symlinked_board,
             ("-n", "--as-root"), {0}),
            ("symlinked board in root's base", 0, NOBODY, self.plant_symlinked_board, (), {0}),
            ("hard link in root's base", 0, NOBODY, self.plant_hard_link, (), {0}),
            ("message path into a root-only directory", NOBODY, NOBODY, self.plant_message_path,
             (), {75}),
            ("message path, dry run", NOBODY, NOBODY, self.plant_message_path, ("-n",), {75}),
            ("message directory below nobody's directory", 0, 0, self.plant_below_nobodys,
             (), {75}),
            ("message directory through a link into nobody's directory", 0, 0,
             self.plant_through_link, (), {75}),
            ("a base every user can write", NOBODY, NOBODY, self.plant_open_base, (), {2}),
            ("root's base another group can write", 0, 0, self.plant_group_base, (), {2}),
        ]
        for label, owner, messages_owner, plant, args, statuses in cases:
            with self.subTest(label):
                shutil.rmtree(self.base)
                self.make_dir("base", 0o755)
                self.make_base(owner)
                os.chown(self.path("base/MSGS"), messages_owner, messages_owner)
                plant()
                secret_before = os.stat(self.secret)
                result = self.run_program(*args)
                self.assertIn(result.returncode, statuses, result.stderr)
                shutil.rmtree(self.path("home"), ignore_errors=True)
                self.assertEqual(self.read(self.secret), SECRET)
                self.assertEqual(os.stat(self.secret).st_mtime_ns, secret_before.st_mtime_ns)
                if result.returncode == 0 and "-n" not in args:
                    self.assert_censored()
                if result.returncode == 75:
                    self.assertIn(b"Permission denied", result.stderr)
                if result.returncode == 2:  # refused before any file is opened
                    self.assertEqual(self.read(self.path("base/MSGS/GENERAL.BRD")), BOARD)
                if plant == self.plant_hard_link:
                    self.assertIn(b"EVIL.BRD (%s) has other names" %
                                  self.path("base/MSGS/EVIL.BRD").encode(), result.stderr)
                os.chown(self.secret, 0, 0)

    def test_journals_are_their_owners_alone_and_a_planted_one_reaches_nothing(self):
        with self.subTest("a root run's journal"):
            self.make_base(0)
            journals = self.make_dir("journals", 0o755)
            result = self.run_program("--journal=" + journals)
            self.assertEqual(result.returncode, 0, result.stderr)
            [name] = os.listdir(journals)
            journal = os.path.join(journals, name)
            info = os.stat(journal)
            self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (0, 0o600))
            peek = subprocess.run([*AS_NOBODY, "cat", journal], capture_output=True)
            self.assertNotEqual(peek.returncode, 0)
            self.assertNotIn(b"damn", peek.stdout)
            undo = self.run_program("--undo=" + journal)
            self.assertEqual(undo.returncode, 0, undo.stderr)
            self.assertEqual(self.read(self.path("base/MSGS/GENERAL.BRD")), BOARD)

        with self.subTest("a root run on the BBS's base: the journal is the BBS's"):
            self.make_base(NOBODY)
            journal = self.path("base/run.jsonl")
            result = self.run_program("--journal=" + journal)
            self.assertEqual(result.returncode, 0, result.stderr)
            info = os.stat(journal)
            self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (NOBODY, 0o600))
            undo = self.run_program("--undo=" + journal)
            self.assertEqual(undo.returncode, 0, undo.stderr)
            self.assertEqual(self.read(self.path("base/MSGS/GENERAL.BRD")), BOARD)

        # A journal nobody made, whose one place is in root's file: the bytes there now are
        # "BEEP", and the place says it wrote them over "ownd".
        victim = self.write("secret/VICTIM", VICTIM, 0o600)
        header = {"quorvane_journal": 1, "version": "4.62", "directory": self.base,
                  "mode": "board", "dry_run": False, "words": ["OWND"]}
        place = {"file": "X", "path": victim, "offset": 8, "word": "OWND",
                 "before": b"ownd".hex(), "after": "BEEP", "context": "x"}
        planted = model.sealed(header) + b"\n" + model.sealed(place) + b"\n"
        cases = [
            ("nobody's journal", "base/planted.jsonl", 0o600, NOBODY, 3),
            ("nobody's journal, dry run", "base/planted.jsonl", 0o600, NOBODY, 3),
            ("root's journal in nobody's directory", "base/planted.jsonl", 0o600, 0, 2),
            ("a journal anyone can write", "journals/planted.jsonl", 0o666, 0, 2),
            ("a journal its group can write", "journals/planted.jsonl", 0o620, NOBODY, 2),
        ]
        self.make_base(NOBODY)
        for label, name, mode, owner, status in cases:
            with self.subTest(label):
                journal = self.write(name, planted, mode, owner)
                args = ["--undo=" + journal] + (["-n"] if "dry" in label else [])
                result = self.run_program(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(self.read(victim), VICTIM)
                os.remove(journal)

    def test_a_fifo_swapped_in_never_holds_a_run(self):
        # nobody exchanges a board with a FIFO, in one step, again and again, while root runs.
        self.make_base(NOBODY, boards=[("B%d.BRD" % i) for i in range(8)])
        fifo = self.path("base/MSGS/pipe")
        os.mkfifo(fifo)
        os.chown(fifo, NOBODY, NOBODY)
        # A Python that nobody may run: root's own may sit in a directory only root can enter.
        python = next((p for p in ("/usr/bin/python3", "/bin/python3") if os.path.exists(p)),
                      sys.executable)
        swapper = subprocess.Popen(
            [*AS_NOBODY, python, "-c", SWAPPER, self.path("base/MSGS/B3.BRD"), fifo])
        try:
            started = time.monotonic()
            runs = 0
            for args in [("-j4",), ("--as-root", "-j4"), ("--as-root", "-j1"),
                         ("--as-root", "-j4", "--journal=" + self.path("journals"))] * 25:
                os.makedirs(self.path("journals"), exist_ok=True)
                result = self.run_program(*args)  # ends within RUN_SECONDS, or fails
                self.assertEqual(result.returncode, 0, result.stderr)
                runs += 1
                if time.monotonic() - started > 20:
                    break
            self.assertGreater(runs, 4)
            self.assertIsNone(swapper.poll(), "the swapping stopped")
        finally:
            swapper.kill()
            swapper.wait()
        self.assertEqual(self.read(self.secret), SECRET)
        for i in range(8):
            name = self.path("base/MSGS/B%d.BRD" % i)
            if os.path.isfile(name):
                self.assertIn(self.read(name), (BOARD, CENSORED))


SWAPPER = """
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (name.encode() for name in sys.argv[1:3])
while True:
    libc.renameat2(-100, a, -100, b, 2)
"""


if __name__ == "__main__":
    unittest.main()
