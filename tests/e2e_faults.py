"""I/O faults in the real binary: every file call of a single-file and of a board run fails in
turn (EIO, ENOSPC, EACCES or a short count, once and from then on), through the fault shim
loaded with LD_PRELOAD. Each run must end with its report and status or absorb the fault, not
hang, and leave the base with nothing lost."""

import concurrent.futures
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import base_check
import host
import model

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
SHIM = os.environ.get("QUORVANE_FAULT_SHIM",
                      os.path.join(os.path.dirname(BINARY), "tests", "fault_shim.so"))
NIGHTLY = os.environ.get("QUORVANE_NIGHTLY") == "1"
# Calls of one kind tried per run: all of them up to this many, else a spread sample.
SAMPLE = 1000 if NIGHTLY else 48
WORDS = [b"DAMN", b"HECK", b"CRUD"]
ERRORS = [("EIO", errno.EIO), ("ENOSPC", errno.ENOSPC), ("EACCES", errno.EACCES),
          ("short", "short")]


def board_text(size, seed):
    """`size` bytes of message text with occurrences of every word, some across the edges of
    the 10000-byte blocks."""
    line = b"Oh damn, the heck of it; what CRUD. Heck. %d\r\n"
    data = bytearray()
    n = seed
    while len(data) < size:
        data += line % n
        n += 1
    for edge in range(10000, size, 10000):
        data[edge - 2:edge + 2] = b"dAmN"
    return bytes(data[:size])


def make_base(root):
    """A board directory spelt in lower case, so that names are found case-insensitively."""
    files = {
        "QUORVANE.TXT": b"damn\r\nheck\r\ncrud\r\n",
        "STATUS.DAT": model.status_dat(b"MSGS\\"),
        "msgs/general.brd": board_text(21000, 0),
        "msgs/sysop.brd": b"What the heck is this crud?\r\n",
        "msgs/empty.brd": b"",
    }
    return base_check.write_tree(root, files)


RUNS = {
    "single": (["msgs\\general.brd"], ["msgs/general.brd"]),
    "board": ([], ["msgs/general.brd", "msgs/sysop.brd", "msgs/empty.brd"]),
}


def run(root, arguments, env):
    full = dict(os.environ, ASAN_OPTIONS="verify_asan_link_order=0")
    if model.EMULATOR:
        # The shim is built for the emulated processor: qemu hands it to the emulated program
        # alone, and the host's loader never sees it.
        full["QEMU_SET_ENV"] = "LD_PRELOAD=" + SHIM
    else:
        full["LD_PRELOAD"] = SHIM
    full.update(env)
    return subprocess.run(model.command(BINARY, *arguments), cwd=root, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full, timeout=30)


def count_calls(arguments):
    root = tempfile.mkdtemp(prefix="quorvane-faults-")
    try:
        make_base(root)
        counts_path = os.path.join(tempfile.gettempdir(), os.path.basename(root) + ".counts")
        result = run(root, arguments, {"QUORVANE_FAULT_COUNTS": counts_path})
        assert result.returncode == 0, result.stdout[-300:]
        with open(counts_path) as f:
            counts = {kind: int(n) for kind, n in (line.split() for line in f)}
        os.unlink(counts_path)
        return counts
    finally:
        shutil.rmtree(root)


def sample(count):
    if count <= SAMPLE:
        return list(range(1, count + 1))
    step = (count - 1) / (SAMPLE - 1)
    return sorted({1 + round(i * step) for i in range(SAMPLE)})


@host.native_only("the fault shim is an LD_PRELOAD library of the Linux C library's calls")
class FaultTest(unittest.TestCase):
    maxDiff = 4000

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SHIM):
            raise unittest.SkipTest("fault shim not built: " + SHIM)

    def one_fault(self, arguments, censored, env):
        root = tempfile.mkdtemp(prefix="quorvane-faults-")
        try:
            before = make_base(root)
            writes = base_check.reference_writes(before, censored, WORDS)
            result = run(root, arguments, env)
            try:
                report = base_check.check_base(self, root, before, writes, result.stdout,
                                               result.returncode)
                if env["QUORVANE_FAULT_ERROR"] == "short":
                    # A call that passes on part of its bytes is no failure: the rest follows.
                    self.assertIsNone(report, "a short count ended the run")
                return report, None
            except AssertionError as problem:
                label = " ".join("%s=%s" % (k[15:], v) for k, v in env.items())
                return None, "%s: %s" % (label, problem)
        finally:
            shutil.rmtree(root)

    def every_fault(self, mode):
        arguments, censored = RUNS[mode]
        counts = count_calls(arguments)
        self.assertGreater(counts["open"], 0, "the shim saw no call")
        cases = []
        for kind, count in counts.items():
            for n in sample(count):
                for name, error in ERRORS:
                    if error == "short" and kind not in ("read", "write"):
                        continue
                    for from_on in ("0", "1"):
                        cases.append({"QUORVANE_FAULT_KIND": kind, "QUORVANE_FAULT_N": str(n),
                                      "QUORVANE_FAULT_ERROR": str(error),
                                      "QUORVANE_FAULT_FROM": from_on})
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
            outcomes = list(pool.map(lambda env: self.one_fault(arguments, censored, env), cases))
        problems = [p for _, p in outcomes if p]
        if os.environ.get("QUORVANE_FAULT_LOG"):
            with open(os.environ["QUORVANE_FAULT_LOG"], "a") as log:
                log.write("\n".join(problems) + "\n")
        self.assertEqual(problems, [], "%d of %d faults lost something" %
                         (len(problems), len(cases)))
        reports = [r for r, _ in outcomes]
        # Some faults end the run, others (a short count, a mapping refused) are absorbed.
        self.assertTrue(any(reports), "no fault ended a run")
        print("%s run: %d calls, %d faults injected, %d ended with a report" %
              (mode, sum(counts.values()), len(cases), sum(1 for r in reports if r)),
              file=sys.stderr)

    def test_single_file_run(self):
        self.every_fault("single")

    def test_writes_to_stdout_interrupted_by_a_signal(self):
        # Writes to stdout that a signal interrupts before a byte, or part way: the output
        # and the base come out as without them.
        for arguments, _ in RUNS.values():
            root = tempfile.mkdtemp(prefix="quorvane-faults-")
            self.addCleanup(shutil.rmtree, root)
            before = make_base(root)
            plain = run(root, arguments, {})
            censored = base_check.snapshot(root)
            self.assertNotEqual(censored, before)
            for eintr in ("1", "3"):
                with self.subTest(arguments=arguments, eintr=eintr):
                    base_check.write_tree(root, before)
                    interrupted = run(root, arguments, {"QUORVANE_STDOUT_EINTR": eintr})
                    self.assertEqual((interrupted.returncode, interrupted.stdout),
                                     (plain.returncode, plain.stdout), interrupted.stderr)
                    self.assertEqual(base_check.snapshot(root), censored)

    def test_board_run(self):
        self.every_fault("board")


if __name__ == "__main__":
    unittest.main()
