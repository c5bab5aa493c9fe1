"""Board mode on several threads: whatever the number of jobs, the run prints the same bytes,
leaves the same files and ends with the same status as on one thread."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import host
import model
from base_check import snapshot
from model import status_dat

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
JOBS = ["--jobs=2", "--jobs=4", "--jobs=16", None]  # None: one a core, up to 8
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
SHIM = os.path.abspath(os.environ.get("QUORVANE_FAULT_SHIM",
                       os.path.join(os.path.dirname(BINARY), "tests", "fault_shim.so")))


# Another program's record lock: on bytes [offset, offset + length) of a file, held until its
# stdin closes. Run as: python -c LOCKER path offset length.
LOCKER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX, int(sys.argv[3]), int(sys.argv[2]), os.SEEK_SET)
print("locked", flush=True)
sys.stdin.read()
"""


def random_board(rng, words):
    """Text with the words (in any case) scattered through it, some at block edges."""
    size = rng.choice([0, 1, 3, 9999, 10000, 10001, rng.randrange(1, 400_000)])
    data = bytearray(rng.choice(b"abcdefghij klmnop\r\n") for _ in range(size))
    for _ in range(size // 700):
        word = rng.choice(words)
        word = bytes(c ^ 0x20 if rng.random() < 0.5 and chr(c).isalpha() else c for c in word)
        at = rng.choice([rng.randrange(size), 10000 - rng.randrange(len(word)), size - len(word)])
        if 0 <= at <= size - len(word):
            data[at:at + len(word)] = word
    return bytes(data)


class JobsTest(unittest.TestCase):
    def setUp(self):
        self.template = tempfile.mkdtemp(prefix="quorvane-jobs-")
        self.copies = []

    def tearDown(self):
        for path in [self.template] + self.copies:
            shutil.rmtree(path, ignore_errors=True)

    def make_base(self, words, boards, message_path=b"MSGS\\"):
        with open(os.path.join(self.template, "QUORVANE.TXT"), "wb") as f:
            f.write(b"".join(w + b"\r\n" for w in words))
        with open(os.path.join(self.template, "STATUS.DAT"), "wb") as f:
            f.write(status_dat(message_path))
        os.makedirs(os.path.join(self.template, "MSGS"), exist_ok=True)
        for name, data in boards.items():
            with open(os.path.join(self.template, "MSGS", name), "wb") as f:
                f.write(data)

    def run_copy(self, option, prefix=(), prepare=None):
        root = tempfile.mkdtemp(prefix="quorvane-jobs-run-")
        self.copies.append(root)
        shutil.copytree(self.template, root, dirs_exist_ok=True, symlinks=True)
        if prepare:
            prepare(root)
        args = [*prefix, *model.command(BINARY, *([option] if option else []))]
        result = subprocess.run(args, cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120)
        # stderr names host paths: the same once the copy's own directory is taken out.
        result.stderr = result.stderr.replace(root.encode(), b"ROOT")
        return result, snapshot(root)

    def assert_same_as_one_job(self, prefix=(), prepare=None):
        one, files = self.run_copy("--jobs=1", prefix, prepare)
        for option in JOBS:
            with self.subTest(option=option):
                many, many_files = self.run_copy(option, prefix, prepare)
                self.assertEqual(many.stdout, one.stdout)
                self.assertEqual(many.stderr, one.stderr)
                self.assertEqual(many.returncode, one.returncode)
                self.assertEqual(many_files.keys(), files.keys())
                for name in files:
                    self.assertEqual(many_files[name], files[name], name)
        return one, files

    def test_random_bases(self):
        for seed in range(6):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                # Words that beep words of earlier ones can make, and words of every length.
                pool = [b"darn", b"heck", b"EEP", b"BEE", b"crud", b"EEEP", b"damnit", b"x" * 40,
                        b"ab cd"]
                words = rng.sample(pool, rng.randrange(1, len(pool)))
                boards = {"B%02d.BRD" % i: random_board(rng, words)
                          for i in range(rng.randrange(2, 12))}
                shutil.rmtree(self.template)
                os.makedirs(self.template)
                self.make_base(words, boards)
                result, files = self.assert_same_as_one_job()
                self.assertEqual(result.returncode, 0, result.stdout[-300:])
                replaced = sum(model.censor(d, [w.upper() for w in words])[1]
                               for d in boards.values())
                self.assertIn(b"Replaced %d specific words" % replaced, result.stdout)

    def test_a_word_too_long_for_the_engine(self):
        long_word = b"z" * 300
        board = b"a" * 5000 + long_word + b"darn" * 10 + b"b" * 20000
        self.make_base([b"darn", long_word], {"A.BRD": board, "B.BRD": board, "C.BRD": board})
        result, files = self.assert_same_as_one_job()
        self.assertEqual(files["MSGS/A.BRD"], model.censor(board, [b"DARN", long_word.upper()])[0])

    def test_two_names_of_one_file(self):
        # The second name must see the first one's beep words, as one thread does.
        board = (b"heck darn EEP " * 3000)
        self.make_base([b"darn", b"EEP"], {"A.BRD": board, "C.BRD": board})

        def link(root):
            os.link(os.path.join(root, "MSGS", "A.BRD"), os.path.join(root, "MSGS", "B.BRD"))
            os.symlink("C.BRD", os.path.join(root, "MSGS", "D.BRD"))
        result, _ = self.assert_same_as_one_job(prepare=link)
        self.assertEqual(result.returncode, 0)

    def test_one_big_board_scanned_in_ranges(self):
        # A board of 40 MiB is scanned by several threads, each over a range of it: words
        # across the ranges' starts, over one another and at the last byte, as on one thread.
        rng = random.Random(11)
        words = [b"darn", b"heck", b"EEP", b"BEE"]
        size = 40 << 20
        piece = bytes(rng.choice(b"abcdefghij klmnop\r\n") for _ in range(1 << 16))
        data = bytearray(piece * (size // len(piece)))
        for at in rng.sample(range(size - 16), 20000):
            data[at:at + 4] = rng.choice([b"darn", b"HeCk", b"beep"])
        for ranges in range(2, 8):  # the ranges' starts, whatever the number of threads
            for k in range(1, ranges):
                at = size // ranges * k
                data[at - 6:at + 6] = b"darnBEEPheck"
        data[-4:] = b"darn"
        self.make_base(words, {"BIG.BRD": bytes(data)})
        result, files = self.assert_same_as_one_job()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(files["MSGS/BIG.BRD"],
                         model.censor(bytes(data), [w.upper() for w in words])[0])

    @host.native_only("holds a record lock from another process with fcntl")
    def test_a_place_another_program_locks(self):
        # The words are made of the beep words' letters, so that places chain through one
        # another's beep words: with the place under the lock left alone, the engine finds the
        # places after it over the bytes it keeps. Every run leaves what one thread leaves, the
        # plain passes' bytes, and says the same; with a journal, --undo takes it all back.
        data = b"#PEPBEXPPPPPPBB"
        words = [b"PPP", b"EBB", b"EEEEB"]
        lock = (7, 3)
        boards = {name: data for name in ("A.BRD", "B.BRD", "C.BRD", "D.BRD")}
        self.make_base(words, boards)
        lockers = []

        def hold_lock(root):
            locker = subprocess.Popen(
                [sys.executable, "-c", LOCKER, os.path.join(root, "MSGS", "A.BRD"), *map(str, lock)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            lockers.append(locker)
            self.assertEqual(locker.stdout.readline(), b"locked\n")

        def release_locks():
            for locker in lockers:
                locker.communicate(timeout=30)
            lockers.clear()
        self.addCleanup(release_locks)
        one, files = self.assert_same_as_one_job(prepare=hold_lock)
        self.assertEqual(files["MSGS/A.BRD"], model.censor(data, words, locked=[lock])[0])
        self.assertEqual(files["MSGS/B.BRD"], model.censor(data, words)[0])
        self.assertNotEqual(files["MSGS/A.BRD"], files["MSGS/B.BRD"])
        self.assertIn(b"offset 7 left alone", one.stderr)
        release_locks()
        for option in ("--jobs=1", "--jobs=4"):
            with self.subTest(option=option, journal=True):
                journal = os.path.join(tempfile.mkdtemp(prefix="quorvane-jobs-journal-"), "j.jsonl")
                self.copies.append(os.path.dirname(journal))
                root = tempfile.mkdtemp(prefix="quorvane-jobs-run-")
                self.copies.append(root)
                shutil.copytree(self.template, root, dirs_exist_ok=True)
                hold_lock(root)
                run = subprocess.run(model.command(BINARY, option, "--journal=" + journal),
                                     cwd=root, stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=120)
                release_locks()
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(snapshot(root), files)
                undo = subprocess.run(model.command(BINARY, "--undo=" + journal), cwd=root,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertEqual(undo.returncode, 0, undo.stderr)
                self.assertEqual(snapshot(root), snapshot(self.template))

    @host.native_only("setpriv would drop the privileges of wine, not of the program")
    @host.root_only("only root can make the run another user's")
    def test_a_board_that_fails(self):
        # A read-only board fails at its first replacement; no board after it is changed.
        rng = random.Random(7)
        boards = {"B%02d.BRD" % i: random_board(rng, [b"darn"]) + b" darn and more" for i in range(8)}
        self.make_base([b"darn"], boards)

        def read_only(root):
            for directory, names, files in os.walk(root):
                for name in names + files:
                    os.chown(os.path.join(directory, name), 65534, 65534)
            os.chown(root, 65534, 65534)
            os.chmod(os.path.join(root, "MSGS", "B03.BRD"), 0o444)
        result, files = self.assert_same_as_one_job(prefix=NOBODY, prepare=read_only)
        self.assertEqual(result.returncode, 75, result.stdout[-300:])
        order = [n for n in sorted(boards)]
        listed = [e.name for e in os.scandir(os.path.join(self.copies[0], "MSGS"))]
        failed = listed.index("B03.BRD")
        for name in listed[failed:]:
            self.assertEqual(files["MSGS/" + name], boards[name], name)
        for name in listed[:failed]:
            self.assertNotEqual(files["MSGS/" + name], boards[name], name)
        self.assertEqual(len(order), len(listed))

    @host.native_only("stops the run with the LD_PRELOAD fault shim and reads its open files")
    @unittest.skipUnless(os.path.exists(SHIM), "fault shim not built: " + SHIM)
    def test_jobs_read_boards_side_by_side_in_a_dry_run_too(self):
        # The first board listed is slow to read, the others quick. Stopped as it first opens
        # the last board, the run holds another board open only if boards are read side by
        # side: with --jobs, in a real run and in a dry run alike; with one job, never.
        self.make_base([b"damn"], {"B%d.BRD" % i: b"damn it\r\n" for i in range(4)})
        listed = host.listing_order(os.path.join(self.template, "MSGS"))
        with open(os.path.join(self.template, "MSGS", listed[0]), "wb") as f:
            f.write(b"Some text, nothing to censor.\r\n" * 100000)
        env = dict(os.environ, **model.preload(SHIM), QUORVANE_READ_DELAY_US="20000",
                   QUORVANE_STOP_OPEN="/" + listed[-1], QUORVANE_STOP_OPEN_N="1")
        for arguments, side_by_side in ((["-j4"], True), (["-j4", "-n"], True),
                                        (["-j1", "-n"], False)):
            with self.subTest(arguments=arguments):
                root = tempfile.mkdtemp(prefix="quorvane-jobs-run-")
                self.copies.append(root)
                shutil.copytree(self.template, root, dirs_exist_ok=True)
                run = subprocess.Popen(model.command(BINARY, *arguments), cwd=root, env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    _, status = os.waitpid(run.pid, os.WUNTRACED)
                    if not os.WIFSTOPPED(status):
                        run.returncode = os.waitstatus_to_exitcode(status)
                        err = run.stderr.read().decode(errors="replace")
                        self.fail("the run never stopped at the open of %s: it ended with %d\n%s"
                                  % (listed[-1], run.returncode, err))
                    fds = "/proc/%d/fd" % run.pid
                    open_boards = {os.path.basename(os.readlink(os.path.join(fds, fd)))
                                   for fd in os.listdir(fds)} & set(listed)
                finally:
                    if run.returncode is None:  # stopped, not yet ended
                        os.kill(run.pid, signal.SIGCONT)
                    _, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, err)
                self.assertEqual(bool(open_boards), side_by_side, open_boards)


if __name__ == "__main__":
    unittest.main()
