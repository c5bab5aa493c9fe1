"""One expectation across every configuration of a run: the engine or the plain pass, one job or
four, with a journal or without, a dry run or a real one, single-file mode or board mode; each
crossed with a failure at board k, and with another program appending to board k or renaming a
new file over it between its scan and its turn. Every combination must give the stdout, the
files and the status the model (or, for a failure, the plain run of one job) gives; a journal
must hold as live lines exactly the places replaced, and undo must bring back every byte."""

import itertools
import json
import os
import re
import signal
import subprocess
import sys
import unittest

import host
import model
from base_check import snapshot
from model import Scratch, command, preload, status_dat

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
SHIM = os.path.abspath(os.environ.get("QUORVANE_FAULT_SHIM",
                       os.path.join(os.path.dirname(BINARY), "tests", "fault_shim.so")))
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
LONG_WORD = b"Q" * 300  # longer than the engine takes: its pass is the plain one
WORDS = {"engine": [b"DAMN", b"HECK"], "plain": [b"DAMN", LONG_WORD, b"HECK"]}
BOARDS = 4
K = 2  # the board of the failure or of the other program's write, in listing order


def board_text(n):
    """About 25 KB of text with both words (a few across block edges) and the long word."""
    data = bytearray(b"".join(b"Line %d of board %d: damn, what the Heck.\r\n" % (i, n)
                              for i in range(600)))
    for edge in (10000, 20000):
        data[edge - 2:edge + 2] = b"hEcK"
    return bytes(data) + LONG_WORD.lower() + b" damn\r\n"


def live_lines(path):
    """The replacement lines of a journal less those withdrawn or left alone after them."""
    with open(path) as f:
        lines = [json.loads(line) for line in f]
    live = []
    for line in lines[1:]:
        if "withdrawn" in line or "left_alone" in line:
            key = (line["path"], line["offset"])
            del live[max(i for i, l in enumerate(live) if (l["path"], l["offset"]) == key)]
        elif "before" in line:
            live.append(line)
    return lines, live


@host.native_only("runs as another user and stops the run with the LD_PRELOAD fault shim")
@host.root_only("only root can make the run another user's")
class AxesTest(unittest.TestCase):
    maxDiff = 3000

    def make_base(self, way):
        s = Scratch(BINARY)
        self.addCleanup(s.close)
        s.write("QUORVANE.TXT", b"\r\n".join(WORDS[way]) + b"\r\n")
        s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        for n in range(BOARDS):
            s.write("MSGS/B%d.BRD" % n, board_text(n))
        for directory, names, files in os.walk(s.dir):
            for name in names + files:
                os.chown(os.path.join(directory, name), 65534, 65534)
        os.chown(s.dir, 65534, 65534)
        listed = host.listing_order(s.path("MSGS"))
        return s, ["MSGS/" + name for name in listed]

    def run_once(self, s, arguments, scenario, target, stop_at):
        """Runs the binary as nobody; for a writer, stops it at the `stop_at` open of the path
        before the target's turn and changes the target meanwhile. Returns the stdout, the
        stderr, the status and the target's bytes as the writer left them."""
        written = None
        env = dict(os.environ)
        if scenario in ("appended", "renamed"):
            env.update(preload(SHIM))
            env.update({"QUORVANE_STOP_OPEN": "/" + os.path.basename(stop_at[0]),
                        "QUORVANE_STOP_OPEN_N": str(stop_at[1])})
        run = subprocess.Popen([*NOBODY, *command(BINARY, *arguments)], cwd=s.dir, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if scenario in ("appended", "renamed"):
            _, status = os.waitpid(run.pid, os.WUNTRACED)
            self.assertTrue(os.WIFSTOPPED(status), "the run never stopped")
            path = s.path(target)
            if scenario == "appended":
                with open(path, "ab") as f:
                    f.write(b"and one damn more, appended\r\n" * 300)
                written = s.read(target)
            else:
                with open(path + ".new", "wb") as f:
                    f.write(b"A new file: heck, damn, heck\r\n" * 500)
                os.chown(path + ".new", 65534, 65534)
                os.rename(path + ".new", path)
                written = s.read(target)
            os.kill(run.pid, signal.SIGCONT)
        out, err = run.communicate(timeout=120)
        return out, err, run.returncode, written

    def expectation(self, way, mode, listed, boards):
        """The model's stdout and files for the boards as they stand at their turns."""
        words = [w.upper() for w in WORDS[way]]
        if mode == "single":
            name = listed[K]
            new, count, percentages = model.censor(boards[name], words)
            out = model.Stream()
            out.title()
            out.text(b"Analyzing : ")
            out.text(model.upper(name.replace("/", "\\").encode()))
            for p in percentages:
                out.field(p)
            out.text(b"100%", True)
            out.summary(len(boards[name]), 1, count)
            return bytes(out.out), {name: new}
        stdout, contents = model.board_run(
            [(os.path.basename(n).encode(), boards[n]) for n in listed], words)
        return stdout, {n: contents[os.path.basename(n).encode()] for n in listed}

    def test_one_expectation_across_every_configuration(self):
        axes = itertools.product(["engine", "plain"], ["boards", "single"], [1, 4],
                                 [False, True], [False, True],
                                 ["none", "failure", "appended", "renamed"])
        for way, mode, jobs, journal, dry, scenario in axes:
            with self.subTest(way=way, mode=mode, jobs=jobs, journal=journal, dry=dry,
                              scenario=scenario):
                self.one_configuration(way, mode, jobs, journal, dry, scenario)

    def one_configuration(self, way, mode, jobs, journal, dry, scenario):
        s, listed = self.make_base(way)
        target = listed[K]
        arguments = ["-j%d" % jobs]
        if dry:
            arguments.append("-n")
        if journal:
            arguments.append("--journal=run.jsonl")
        if mode == "single":
            arguments.append(target.replace("/", "\\"))
        if scenario == "failure":
            os.chmod(s.path(target), 0o444)
        # The writer acts when the run opens the board before the target to censor it (one
        # job scans it ahead with a journal and opens it once before; a worker opens it once
        # to scan and store it), or in single-file mode, the target itself.
        scanned_ahead = mode == "boards" and way == "engine" and jobs == 1 and journal
        stop_at = (target, 1) if mode == "single" else (listed[K - 1], 2 if scanned_ahead else 1)
        original = snapshot(s.dir)
        out, err, status, written = self.run_once(s, arguments, scenario, target, stop_at)
        after = snapshot(s.dir)
        boards = {n: written if written is not None and n == target else original[n]
                  for n in listed}
        expected_out, expected_files = self.expectation(way, mode, listed, boards)
        if scenario == "failure":
            self.assertEqual(status, 75, err)
            self.assertTrue(out.startswith(expected_out[:expected_out.index(
                b"Analyzing : " + (os.path.basename(target).encode() if mode == "boards" else
                                   model.upper(target.replace("/", "\\").encode())))]), out)
            failed_from = listed.index(target)
            expected_files = {n: expected_files[n] if listed.index(n) < failed_from
                              else boards[n] for n in expected_files}
        else:
            self.assertEqual((out, status), (expected_out, 0), err)
        for name in listed:
            want = boards[name] if dry else expected_files.get(name, boards[name])
            self.assertEqual(after[name], want, name)
        if not journal:
            return
        lines, live = live_lines(s.path("run.jsonl"))
        self.assertEqual(lines[0]["dry_run"], dry)
        if scenario != "failure":
            replaced = int(re.search(rb"Replaced +(\d+)", out).group(1))
            self.assertEqual(len(live), replaced)
        self.assertEqual(len({(l["path"], l["offset"]) for l in live}), len(live))
        undo = subprocess.run([*NOBODY, *command(BINARY, "--undo=run.jsonl")], cwd=s.dir,
                              capture_output=True, timeout=60)
        if dry:
            self.assertEqual(undo.returncode, 2, undo.stderr)
            return
        self.assertEqual(undo.returncode, 0, undo.stderr)
        for name in listed:
            self.assertEqual(s.read(name), boards[name], name)


if __name__ == "__main__":
    unittest.main()
