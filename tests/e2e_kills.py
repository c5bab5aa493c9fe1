"""Kills: SIGKILL at random moments of a board run over a few MiB. After each kill every file
has its size and holds, at every changed byte, the byte of a beep word that an uninterrupted
run writes there; a second full run then leaves the base exactly as one uninterrupted run does.
Some occurrences cross 4096-byte page boundaries, where a kill could cut a write in two: the
test counts how often one is left half written.

QUORVANE_NIGHTLY=1 makes 1000 kills instead of 100; QUORVANE_KILLS=n sets the number."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import base_check
import model

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
KILLS = int(os.environ.get("QUORVANE_KILLS",
                           1000 if os.environ.get("QUORVANE_NIGHTLY") == "1" else 100))
PAGE = 4096
# Words that overlap neither themselves nor a beep word, so a second run finds exactly what the
# first left undone.
WORDS = [b"DAMN", b"HECK", b"CRUD"]
WORD_SPELLINGS = [b"damn", b"Heck", b"CRUD", b"dAMn", b"heck", b"crud"]


def board(size, seed):
    """`size` bytes of text dense with occurrences, one of them across every page boundary."""
    rng = random.Random(seed)
    filler = b"the quick brown fox jumps over the lazy sysop "
    data = bytearray()
    while len(data) < size:
        data += filler[:rng.randrange(4, len(filler))]
        data += rng.choice(WORD_SPELLINGS) + b" "
        if rng.random() < 0.1:
            data += b"\r\n"
    del data[size:]
    for k, edge in enumerate(range(PAGE, size - 8, PAGE)):
        word = WORD_SPELLINGS[k % len(WORD_SPELLINGS)]
        start = edge - 1 - k % 3  # 1 to 3 bytes before the edge, the rest after it
        data[start - 1:start + len(word) + 1] = b" " + word + b" "
    return bytes(data)


def board_names():
    return ["GENERAL.BRD", "SYSOP.BRD", "TRADING.BRD"]


def make_template(root):
    files = {"QUORVANE.TXT": b"damn\r\nheck\r\ncrud\r\n", "STATUS.DAT": model.status_dat(b"MSGS\\")}
    for i, name in enumerate(board_names()):
        files["MSGS/" + name] = board((1 << 20) + 777 * i, i)
    return base_check.write_tree(root, files)


def chunks_differ(a, b, c, size=PAGE):
    """Offsets of the chunks where `a` equals neither `b` nor `c`."""
    for start in range(0, len(a), size):
        piece = a[start:start + size]
        if piece != b[start:start + size] and piece != c[start:start + size]:
            yield start


class KillTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.template = tempfile.mkdtemp(prefix="quorvane-kills-")
        cls.before = make_template(cls.template)
        censored = ["MSGS/" + n for n in board_names()]
        cls.writes = base_check.reference_writes(cls.before, censored, WORDS)
        cls.final = dict(cls.before)
        for name, places in cls.writes.items():
            data = bytearray(cls.before[name])
            for offset, beep in places:
                data[offset:offset + len(beep)] = beep
            cls.final[name] = bytes(data)
        cls.crossing = {name: [(o, b) for o, b in places if o // PAGE != (o + len(b) - 1) // PAGE]
                        for name, places in cls.writes.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.template)

    def run_whole(self, root, *options):
        result = model.run_started(model.command(BINARY, *options), cwd=root,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 0, "stderr %r, stdout %r"
                         % (result.stderr[-600:], result.stdout[-300:]))
        return result

    def copy(self):
        root = tempfile.mkdtemp(prefix="quorvane-kill-")
        shutil.copytree(self.template, root, dirs_exist_ok=True)
        return root

    def partial_words(self, name, after, places):
        """The places of `places` holding neither the old bytes nor the whole beep word."""
        before = self.before[name]
        return [o for o, beep in places
                if after[o:o + len(beep)] not in (before[o:o + len(beep)], beep)]

    def check_killed(self, root, stdout):
        """The checks after a kill; returns (partial words, partial page-crossing words)."""
        after = base_check.snapshot(root)
        self.assertEqual(set(after) - set(self.before), set(), "stray files")
        partial = crossing = 0
        for name, data in self.before.items():
            now = after[name]
            self.assertEqual(len(now), len(data), name)
            final = self.final[name]
            for start in chunks_differ(now, data, final):
                for i in range(start, min(start + PAGE, len(now))):
                    self.assertIn(now[i], (data[i], final[i]),
                                  "%s: byte %d is neither as it was nor a beep word's" % (name, i))
            if name in self.writes and now != data and now != final:
                partial += len(self.partial_words(name, now, self.writes[name]))
                crossing += len(self.partial_words(name, now, self.crossing[name]))
        return partial, crossing

    def test_uninterrupted_run_matches_the_reference(self):
        root = self.copy()
        try:
            self.run_whole(root)
            self.assertEqual(base_check.snapshot(root), self.final)
            self.assertGreater(sum(map(len, self.crossing.values())), 500)
        finally:
            shutil.rmtree(root)

    def test_kills(self):
        # Half the kills hit a run on one thread, half one on every core; each mode's kills are
        # timed by the shortest of a few whole runs of its own, so that a busy machine makes the
        # kills land earlier, and by any run that then ends before its kill (as when the load
        # that slowed the measured runs has gone).
        modes = [("--jobs=1",), ()]
        rng = random.Random(int(os.environ.get("QUORVANE_KILL_SEED", "7")))
        clocks = {}
        for options in modes:
            def whole_run():
                root = self.copy()
                try:
                    self.run_whole(root, *options)
                finally:
                    shutil.rmtree(root)
            clocks[options] = model.KillClock(rng, model.KillClock.measure(whole_run))
        killed = finished = partial_kills = partial_words = partial_crossing = 0
        for kill in range(KILLS):
            root = self.copy()
            options = modes[kill % 2]
            try:
                for _ in range(model.HOST_START_TRIES):
                    process = subprocess.Popen(model.command(BINARY, *options), cwd=root,
                                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE)
                    clocks[options].kill(process)
                    stdout, stderr = process.communicate(timeout=60)
                    if not model.host_failed_to_start(process.returncode, stdout, stderr):
                        break
                if process.returncode == 0:
                    finished += 1
                else:
                    # Any other end is the program's own (or its host's, as wine's when it cannot
                    # start): what it said tells which.
                    self.assertEqual(process.returncode, -signal.SIGKILL,
                                     "kill %d: stderr %r, stdout %r"
                                     % (kill, stderr[-600:], stdout[-300:]))
                    killed += 1
                with self.subTest(kill=kill):
                    partial, crossing = self.check_killed(root, stdout)
                    partial_kills += partial > 0
                    partial_words += partial
                    partial_crossing += crossing
                    self.run_whole(root)
                    after = base_check.snapshot(root)
                    if partial == 0:
                        # A second run finishes exactly what the first began.
                        self.assertEqual(after, self.final)
                    else:
                        for name in self.before:
                            self.assertEqual(len(after[name]), len(self.before[name]))
            finally:
                shutil.rmtree(root)
        crossings = sum(map(len, self.crossing.values()))
        print("kills: %d killed mid-run, %d finished first; %d left a partly written beep word "
              "(%d words, %d of them across a page boundary; %d words cross one per run)" %
              (killed, finished, partial_kills, partial_words, partial_crossing, crossings),
              file=sys.stderr)
        self.assertGreater(killed, KILLS // 2, "too few kills landed inside the run")


if __name__ == "__main__":
    unittest.main()
