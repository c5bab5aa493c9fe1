"""The journal holds exactly the places written, each once, in the order written, while another
program writes the boards: a board changed, grown or replaced after its lines were written
ahead, a board reached by two names, and a run that fails part way. After each run the live
replacement lines (less those withdrawn or left alone) equal "Replaced", and undo brings back
every original byte with exit 0.

The other program writes a board while the run is stopped at its open of the first listed
board (the fault shim stops it there), after the lines of the boards scanned ahead are on disk.
"""

import json
import os
import re
import signal
import subprocess
import sys
import unittest

import host
from model import Scratch, command, preload, status_dat

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
SHIM = os.environ.get("QUORVANE_FAULT_SHIM", "build/tests/fault_shim.so")
LINE = b"Well, damn it, the board went down again over the weekend.    \r\n"  # 64 bytes
FIRST = LINE * 100


def live_lines(journal_path):
    """The replacement lines that still stand: each withdrawn or left-alone line takes back the
    latest line before it for its path and offset."""
    with open(journal_path) as f:
        lines = [json.loads(line) for line in f]
    live = []
    for line in lines[1:]:
        if "withdrawn" in line or "left_alone" in line:
            key = (line["path"], line["offset"])
            at = max(i for i, l in enumerate(live) if (l["path"], l["offset"]) == key)
            del live[at]
        elif "before" in line:
            live.append(line)
    return lines, live


def replaced(stdout):
    match = re.search(rb"Replaced +(\d+) +specific words", stdout)
    return int(match.group(1)) if match else None


@host.native_only("stops the run with the LD_PRELOAD fault shim")
class JournalFlowTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        self.addCleanup(self.s.close)
        self.s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        self.s.write("MSGS/A.BRD", b"")
        self.s.write("MSGS/B.BRD", b"")
        # The board listed first holds the run; the other is written meanwhile.
        self.first, self.other = ("MSGS/" + n for n in host.listing_order(self.s.path("MSGS")))
        self.s.write(self.first, FIRST)
        self.journal = self.s.path("run.jsonl")

    def held_run(self, jobs, meanwhile):
        """A journaled run stopped as it opens the first board to censor it, while
        `meanwhile()` writes the other boards (which the run may have scanned already)."""
        env = dict(os.environ)
        env.update(preload(os.path.abspath(SHIM)))
        # With one job the run opens the board to scan it ahead, then to censor it; a worker
        # opens it once, to scan and store it.
        env.update({"QUORVANE_STOP_OPEN": "/" + os.path.basename(self.first),
                    "QUORVANE_STOP_OPEN_N": "2" if jobs == 1 else "1"})
        run = subprocess.Popen(command(os.path.abspath(BINARY), f"-j{jobs}",
                                       "--journal=" + self.journal), cwd=self.s.dir, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, status = os.waitpid(run.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(status), status)
        meanwhile()
        os.kill(run.pid, signal.SIGCONT)
        stdout, stderr = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, stderr)
        return stdout, stderr

    def check_journal(self, stdout, originals):
        """Live lines equal Replaced; undo gives exit 0 and every original byte back."""
        lines, live = live_lines(self.journal)
        self.assertEqual(len(live), replaced(stdout))
        self.assertEqual(len({(l["path"], l["offset"]) for l in live}), len(live))
        undo = self.s.run("--undo=" + self.journal)
        self.assertEqual(undo.returncode, 0, undo.stderr)
        for name, data in originals.items():
            self.assertEqual(self.s.read(name), data, name)
        return lines

    def test_boards_written_by_another_program_after_their_lines(self):
        def put(path, data, mode="wb"):
            with open(path, mode) as f:
                f.write(data)

        def rename_over(path, data):
            put(path + ".new", data)
            os.rename(path + ".new", path)

        cases = {
            # The BBS writes heck where damn stood, and a word more: the board grows.
            "edited and grown": (b"damn " * 30, lambda p: put(p, b"heck " * 31)),
            # The same length, another word where the first stood.
            "edited in place": (b"damn heck " * 30, lambda p: put(p, b"hack", "r+b")),
            # A new file renamed over the board.
            "replaced by rename": (b"damn " * 30,
                                   lambda p: rename_over(p, b"heck, then damn " * 5)),
        }
        for name, (before, change) in cases.items():
            for jobs in (1, 4):
                with self.subTest(case=name, jobs=jobs):
                    self.setUp()
                    board = self.s.write(self.other, before)
                    originals = {self.first: FIRST}

                    def meanwhile():
                        change(board)
                        originals[self.other] = self.s.read(self.other)

                    stdout, _ = self.held_run(jobs, meanwhile)
                    self.check_journal(stdout, originals)

    def test_one_board_by_two_names_is_journaled_once_per_byte_written(self):
        for jobs in (1, 4):
            with self.subTest(jobs=jobs):
                self.setUp()
                self.s.write("QUORVANE.TXT", b"heck\r\nEEP\r\n")
                self.s.write(self.other, b"oh heck, oh heck")
                os.link(self.s.path(self.other), self.s.path("MSGS/C.BRD"))
                result = self.s.run(f"-j{jobs}", "--journal=" + self.journal)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_journal(result.stdout, {self.other: b"oh heck, oh heck",
                                                   self.first: FIRST})

    @host.root_only("only root can make the run another user's")
    def test_undo_after_a_failed_run_is_exact(self):
        # The third board of six is read-only to the run: it fails there with 75.
        for jobs in (1, 4, 15):
            with self.subTest(jobs=jobs):
                self.setUp()
                originals = {"MSGS/A.BRD": b"damn\r\n" * 10}
                for n in range(1, 6):
                    originals[f"MSGS/B{n}.BRD"] = b"heck and damn " * (50 * n)
                for name, data in originals.items():
                    self.s.write(name, data)
                os.chmod(self.s.path("MSGS/B2.BRD"), 0o444)
                os.chmod(self.s.dir, 0o777)
                os.chmod(self.s.path("MSGS"), 0o777)
                for name in originals:
                    if name != "MSGS/B2.BRD":
                        os.chmod(self.s.path(name), 0o666)
                os.chmod(self.s.path("QUORVANE.TXT"), 0o644)
                os.chmod(self.s.path("STATUS.DAT"), 0o644)
                drop = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                result = self.s.run(f"-j{jobs}", "--journal=" + self.journal, prefix=drop)
                self.assertNotEqual(result.returncode, 0, result.stderr)
                lines, live = live_lines(self.journal)
                self.assertIn("failure", lines[-1])
                paths = {l["path"] for l in live}
                self.assertNotIn(host.shown_path(os.path.realpath(self.s.path("MSGS/B2.BRD"))),
                                 paths)
                undo = self.s.run("--undo=" + self.journal)
                self.assertEqual(undo.returncode, 0, undo.stderr)
                for name, data in originals.items():
                    self.assertEqual(self.s.read(name), data, name)

    @host.root_only("only root can make the run another user's")
    def test_undo_after_a_failed_run_on_a_single_file_is_exact(self):
        self.s.write("MSGS/RO.BRD", b"damn heck " * 2000)
        os.chmod(self.s.path("MSGS/RO.BRD"), 0o444)
        os.chmod(self.s.dir, 0o777)
        drop = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        result = self.s.run("--journal=" + self.journal, "MSGS/RO.BRD", prefix=drop)
        self.assertEqual(result.returncode, 75, result.stderr)
        lines, live = live_lines(self.journal)
        self.assertGreater(len(lines), 2)
        self.assertEqual(live, [])
        undo = self.s.run("--undo=" + self.journal)
        self.assertEqual(undo.returncode, 0, undo.stderr)
        self.assertEqual(self.s.read("MSGS/RO.BRD"), b"damn heck " * 2000)


    def test_a_failed_journal_write_with_one_job_is_told_alike_every_run(self):
        # Six boards, the lines of each written when its stores wait for them: whichever write
        # of the journal fails, every run of one job stops at the same board, with the same
        # screen, the same boards and the same journal. Lines handed to a thread of the
        # journal's own would be written in batches of a size the timing chooses.
        boards = {f"MSGS/B{n}.BRD": b"damn it, heck of a board %d\r\n" % n * (50 + 40 * n)
                  for n in range(6)}
        counts = self.s.path("counts")

        def one_run(fault):
            self.s.write("MSGS/A.BRD", b"")
            for name, data in boards.items():
                self.s.write(name, data)
            if os.path.exists(self.journal):
                os.unlink(self.journal)
            env = {"LD_PRELOAD": os.path.abspath(SHIM), **fault}
            result = self.s.run("-j1", "--journal=" + self.journal, env=env)
            with open(self.journal, "rb") as f:
                journal = re.sub(rb'"(started|crc)":"[^"]*"', b"", f.read())
            files = {name: self.s.read(name) for name in boards}
            return result.returncode, result.stdout, result.stderr, files, journal

        os.unlink(self.s.path(self.first))
        one_run({"QUORVANE_FAULT_COUNTS": counts})
        with open(counts) as f:
            writes = int(dict(line.split() for line in f)["write"])
        self.assertGreater(writes, 6)
        for nth in range(1, writes + 1):
            fault = {"QUORVANE_FAULT_KIND": "write", "QUORVANE_FAULT_N": str(nth),
                     "QUORVANE_FAULT_ERROR": "5"}
            with self.subTest(write=nth):
                first = one_run(fault)
                self.assertIn(b"Input/output error", first[2])
                for _ in range(19):
                    self.assertEqual(one_run(fault), first)

if __name__ == "__main__":
    unittest.main()
