"""Dry run, journal and undo on the built binary: round trips on random board directories,
kills during a journaled run, conflicts, existing journals, bad and torn journals."""

import json
import os
import random
import signal
import subprocess
import sys
import unittest

import host
from model import KillClock, Scratch, command, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
WORDS = [b"damn", b"heck", b"aaa", b"ass", b"bep"]


def snapshot(root):
    """Every file under root with its bytes and modification time."""
    entries = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                entries[os.path.relpath(path, root)] = (f.read(), os.stat(path).st_mtime_ns)
    return entries


def contents(root):
    return {name: data for name, (data, _) in snapshot(root).items()}


def random_board(scratch, rng, sub="board"):
    scratch.write(f"{sub}/QUORVANE.TXT", b"\r\n".join(rng.sample(WORDS, 3)) + b"\r\n")
    scratch.write(f"{sub}/STATUS.DAT", status_dat(b"MSGS\\"))
    pieces = [b"damn ", b"Heck", b"aaaa", b"classic ", b"x", b"\r\n", b"BEP", b"\xe1 "]
    for n in range(rng.randint(1, 4)):
        data = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 3000)))
        scratch.write(f"{sub}/MSGS/B{n}.BRD", data)
    return scratch.path(sub)


class RoundTripTest(unittest.TestCase):
    def test_dry_run_journal_and_undo_on_random_boards(self):
        rng = random.Random(12)
        for trial in range(12):
            with self.subTest(trial=trial):
                s = Scratch(BINARY)
                self.addCleanup(s.close)
                board = random_board(s, rng)
                original = snapshot(board)
                # The plain run on a copy gives what every other run must match.
                copy = Scratch(BINARY)
                self.addCleanup(copy.close)
                for name, (data, _) in original.items():
                    copy.write(name, data)
                plain = copy.run()
                # Boards scanned ahead on other threads or not, in either run: the same bytes.
                dry_jobs, real_jobs = [(1, 8), (2, 1), (8, 2), (3, 3)][trial % 4]
                dry = s.run("-n", f"--jobs={dry_jobs}", "-C", board, "--journal",
                            s.path("dry.jsonl"))
                self.assertEqual((dry.stdout, dry.returncode), (plain.stdout, plain.returncode))
                self.assertEqual(snapshot(board), original)
                real = s.run("-C", board, f"-j{real_jobs}", "--journal=" + s.path("real.jsonl"))
                self.assertEqual((real.stdout, real.returncode), (plain.stdout, plain.returncode))
                self.assertEqual(contents(board), contents(copy.dir))
                with open(s.path("real.jsonl")) as f:
                    lines = [json.loads(line) for line in f]
                with open(s.path("dry.jsonl")) as f:
                    dry_lines = [json.loads(line) for line in f]
                self.assertEqual([l for l in lines[1:]], [l for l in dry_lines[1:]])
                self.assertEqual(lines[0]["dry_run"], False)
                # Paths as the host's own tools take them, each naming a board of the run.
                root = os.path.realpath(board)
                self.assertEqual(lines[0]["directory"], host.shown_path(root))
                boards = {host.shown_path(os.path.join(d, name))
                          for d, _, names in os.walk(root) for name in names}
                for line in lines[1:-1]:
                    self.assertIn(line["path"], boards)
                self.assertEqual(lines[0]["mode"], "board")
                self.assertEqual(lines[-1]["exit_status"], 0)
                self.assertEqual(len(lines) - 2, lines[-1]["summary"]["replaced"])
                preview = s.run("-n", "--undo=" + s.path("real.jsonl"))
                self.assertEqual(contents(board), contents(copy.dir))
                undo = s.run("--undo=" + s.path("real.jsonl"))
                self.assertEqual(undo.returncode, 0, undo.stderr)
                self.assertEqual(preview.stdout, undo.stdout.replace(b"Restored", b"Would restore"))
                self.assertEqual(contents(board), {n: d for n, (d, _) in original.items()})
                again = s.run("--undo=" + s.path("real.jsonl"))
                self.assertEqual((again.returncode, again.stdout), (0, undo.stdout))
                self.assertEqual(contents(board), {n: d for n, (d, _) in original.items()})


class KillTest(unittest.TestCase):
    @host.native_only("wine takes longer to start the program than the kills wait")
    def test_undo_after_a_kill_brings_every_byte_back(self):
        rng = random.Random(7)
        s = Scratch(BINARY)
        self.addCleanup(s.close)
        s.write("board/QUORVANE.TXT", b"damn\r\nheck\r\n")
        s.write("board/STATUS.DAT", status_dat(b"MSGS\\"))
        data = b"".join(rng.choice([b"damn ", b"heck ", b"words ", b"\r\n"])
                        for _ in range(40000))
        for n in range(2):
            s.write(f"board/MSGS/B{n}.BRD", data)
        board = s.path("board")
        original = contents(board)

        def journaled_run(journal):
            return subprocess.Popen(command(s.binary, "-C", board, "--journal", journal),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def undo(journal):
            result = s.run("--undo=" + journal)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(contents(board), original)
            os.remove(journal)

        whole = s.path("whole.jsonl")
        clock = KillClock(rng, KillClock.measure(
            lambda: self.assertEqual(journaled_run(whole).wait(timeout=120), 0),
            reset=lambda: undo(whole)))
        trials = int(os.environ.get("QUORVANE_KILLS", "12"))
        ends = {"before the journal": 0, "before the header": 0, "mid-run": 0, "finished": 0}
        for trial in range(trials):
            with self.subTest(trial=trial):
                journal = s.path(f"k{trial}.jsonl")
                process = journaled_run(journal)
                clock.kill(process)
                process.wait(timeout=60)
                self.assertIn(process.returncode, (0, -signal.SIGKILL))
                if not os.path.exists(journal):
                    # Killed before the journal was made: nothing may have been written.
                    self.assertEqual(contents(board), original)
                    ends["before the journal"] += 1
                    continue
                with open(journal, "rb") as f:
                    headed = b"\n" in f.read()
                if not headed:
                    # Killed before its header was synced, which comes with the first batch:
                    # nothing may have been written, and undo refuses a file without one.
                    self.assertEqual(s.run("--undo=" + journal).returncode, 2)
                    self.assertEqual(contents(board), original)
                    ends["before the header"] += 1
                    os.remove(journal)
                    continue
                ends["finished" if process.returncode == 0 else "mid-run"] += 1
                undo(journal)
        print("journal kills: %s; runs taken as %.3f s" % (ends, clock.seconds), file=sys.stderr)
        self.assertGreater(ends["mid-run"] + ends["before the header"], trials // 2,
                           "too few kills landed inside the run")


class JournalFileTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("QUORVANE.TXT", b"damn\r\n")
        self.s.write("ONE.BRD", b"damn it, damn\r\n")

    def tearDown(self):
        self.s.close()

    def test_an_existing_journal_is_never_overwritten(self):
        self.s.write("j.jsonl", b"keep")
        before = snapshot(self.s.dir)
        result = self.s.run("--journal=j.jsonl", "one.brd")
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn(b"j.jsonl", result.stderr)
        self.assertEqual(snapshot(self.s.dir), before)

    def test_a_directory_gets_a_new_journal_per_run(self):
        os.mkdir(self.s.path("journals"))
        for _ in range(3):
            self.assertEqual(self.s.run("--journal", "journals", "one.brd").returncode, 0)
        names = sorted(os.listdir(self.s.path("journals")))
        self.assertEqual(len(names), 3)
        for name in names:
            self.assertRegex(name, r"^quorvane-\d{8}T\d{6}Z(-\d+)?\.jsonl$")

    def test_conflicts_are_left_and_reported(self):
        self.assertEqual(self.s.run("--journal=j.jsonl", "one.brd").returncode, 0)
        self.assertEqual(self.s.read("ONE.BRD"), b"BEEP it, BEEP\r\n")
        self.s.write("ONE.BRD", b"BEEP it, XXXX\r\n")  # the sysop edited the second place
        result = self.s.run("--undo=j.jsonl")
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stdout, b"Restored 1 of 2 places in 1 file\n")
        self.assertIn(b"offset 9", result.stderr)
        self.assertEqual(self.s.read("ONE.BRD"), b"damn it, XXXX\r\n")
        os.remove(self.s.path("ONE.BRD"))
        result = self.s.run("--undo=j.jsonl")
        self.assertEqual(result.returncode, 3)
        self.assertIn(b"missing", result.stderr)

    def test_bad_and_torn_journals(self):
        self.assertEqual(self.s.run("--journal=j.jsonl", "one.brd").returncode, 0)
        text = self.s.read("j.jsonl")
        lines = text.split(b"\n")
        censored = self.s.read("ONE.BRD")
        cases = [
            (b"", 2, None),  # no header: no journal
            (lines[0][:10], 2, None),  # torn header
            (text[:-5], 0, None),  # torn end line
            (lines[0] + b"\n" + lines[1] + b"\n" + lines[2][:20], 0, None),  # torn place
            (b"{}\n" + b"\n".join(lines[1:]), 2, None),  # wrong header
            (lines[0] + b"\n{\"file\": 1\n" + b"\n".join(lines[2:]), 2, None),  # bad JSON
            (lines[0] + b"\n{\"offset\": 1}\n" + b"\n".join(lines[2:]), 2, None),  # no path
        ]
        for journal, status, stdout in cases:
            with self.subTest(journal=journal[:60]):
                self.s.write("ONE.BRD", censored)
                self.s.write("t.jsonl", journal)
                result = self.s.run("--undo=t.jsonl")
                self.assertEqual(result.returncode, status, result.stderr)
                if status == 2:
                    self.assertIn(b"line 2" if journal.startswith(lines[0] + b"\n") else b"line 1",
                                  result.stderr)
                    self.assertEqual(self.s.read("ONE.BRD"), censored)
                if stdout is not None:
                    self.assertEqual(result.stdout, stdout)


if __name__ == "__main__":
    unittest.main()
