"""A board that another program writes while the censor runs: no write of the other program is
lost. One process walks backwards through a large board writing XYZW over every "darn" while
the censor walks forwards; afterwards XYZW stands at every place, and where the two crossed the
censor warned that it left the place alone. A place that another process holds a record lock
on (as DOSBox-X takes for a DOS program's lock) is left alone too.

QUORVANE_NIGHTLY=1 runs many more crossings."""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import model

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
NIGHTLY = os.environ.get("QUORVANE_NIGHTLY") == "1"
LINE = b"Well, darn it, the board went down again over the weekend.    \r\n"  # 64 bytes
OFFSET_IN_LINE = LINE.index(b"darn")
WARNING = re.compile(rb"offset (\d+) left alone: changed by another program during the run")

# Walks the places backwards, writing XYZW over each, as soon as the censor has started.
WRITER = r"""
import os, sys
path, count, step, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
fd = os.open(path, os.O_RDWR)
sys.stdin.read(1)
for i in range(count - 1, -1, -1):
    os.pwrite(fd, b"XYZW", first + i * step)
"""


class LiveBoardTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quorvane-live-")
        self.addCleanup(shutil.rmtree, self.root)
        with open(os.path.join(self.root, "QUORVANE.TXT"), "wb") as f:
            f.write(b"darn\r\n")
        self.board = os.path.join(self.root, "GENERAL.BRD")

    def write_board(self, lines):
        with open(self.board, "wb") as f:
            f.write(LINE * lines)

    def crossing(self, lines):
        """One run with the writer going backwards: the places left alone, as warned of."""
        self.write_board(lines)
        writer = subprocess.Popen(
            [sys.executable, "-c", WRITER, self.board, str(lines), str(len(LINE)),
             str(OFFSET_IN_LINE)], stdin=subprocess.PIPE)
        censor = subprocess.Popen(model.command(BINARY, "GENERAL.BRD"), cwd=self.root,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        writer.stdin.write(b"g")
        writer.stdin.close()
        err = censor.communicate(timeout=120)[1]
        self.assertEqual(writer.wait(timeout=120), 0)
        self.assertEqual(censor.returncode, 0, err)
        with open(self.board, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), lines * len(LINE))
        at = [i * len(LINE) + OFFSET_IN_LINE for i in range(lines)]
        lost = [p for p in at if data[p:p + 4] != b"XYZW"]
        self.assertEqual(lost, [], "writes of the other program lost at these offsets")
        # Nothing else changed: every line is the line with XYZW in its place.
        self.assertEqual(data, LINE.replace(b"darn", b"XYZW") * lines)
        offsets = [int(m.group(1)) for m in WARNING.finditer(err)]
        for offset in offsets:
            self.assertEqual(offset % len(LINE), OFFSET_IN_LINE)
        return len(offsets)

    def test_no_write_of_another_program_is_lost(self):
        # 32 MiB: about 500,000 places. Runs until the two have crossed a few times.
        runs, crossings = 0, 0
        target_runs = 40 if NIGHTLY else 4
        while runs < target_runs or (crossings == 0 and runs < 30):
            crossings += self.crossing(1 << 19)
            runs += 1
        print(f"{runs} runs, {crossings} places left alone where the writers crossed",
              file=sys.stderr)
        self.assertGreater(crossings, 0, "the writers never crossed")

    def test_a_locked_place_is_left_alone(self):
        self.write_board(100)
        locked = 10 * len(LINE) + OFFSET_IN_LINE
        result = self.run_holding_locks([(locked, 4, False)], "GENERAL.BRD")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, rb"Replaced +99 +specific words")
        self.assertIn(f"offset {locked} left alone: ".encode() +
                      b"changed by another program during the run (another program holds a "
                      b"lock on it)", result.stderr)
        with open(self.board, "rb") as f:
            data = f.read()
        expected = bytearray(LINE.replace(b"darn", b"BEEP") * 100)
        expected[locked:locked + 4] = b"darn"
        self.assertEqual(data, bytes(expected))

    def run_holding_locks(self, locks, *arguments, timeout=60):
        """Runs the program with `arguments` while one process per lock (offset, length,
        shared), started in that order, holds its record lock on the board; returns the run."""
        holders = []
        try:
            for offset, length, shared in locks:
                ready_r, ready_w = os.pipe()
                holder = os.fork()
                if holder == 0:
                    os.close(ready_r)
                    fd = os.open(self.board, os.O_RDONLY if shared else os.O_RDWR)
                    fcntl.lockf(fd, fcntl.LOCK_SH if shared else fcntl.LOCK_EX, length, offset,
                                os.SEEK_SET)
                    os.write(ready_w, b"r")
                    time.sleep(timeout)
                    os._exit(0)
                os.close(ready_w)
                holders.append(holder)
                self.assertEqual(os.read(ready_r, 1), b"r")
                os.close(ready_r)
            return subprocess.run(model.command(BINARY, *arguments), cwd=self.root,
                                  capture_output=True, timeout=timeout)
        finally:
            for holder in holders:
                os.kill(holder, 9)
                os.waitpid(holder, 0)

    def test_every_lock_over_the_places_is_honoured(self):
        lines = 12
        place = [i * len(LINE) + OFFSET_IN_LINE for i in range(lines)]  # 6, 70, 134, ...
        cases = [
            ("two programs lock 256..319, then 192..255", [(256, 64, False), (192, 64, False)],
             {3, 4}),
            ("two programs lock 192..255, then 256..319", [(192, 64, False), (256, 64, False)],
             {3, 4}),
            ("three records apart, the highest first", [(704, 64, False), (0, 64, False),
                                                        (384, 64, False)], {0, 6, 11}),
            ("to the end of the file", [(320, 0, False)], set(range(5, lines))),
            ("to the end, and one record below", [(320, 0, False), (64, 64, False)],
             {1} | set(range(5, lines))),
            ("touching a place on either side", [(place[2] - 4, 4, False),
                                                 (place[2] + 4, 4, False)], set()),
            ("a shared read lock over one byte of a place", [(place[7] + 3, 1, True)], {7}),
        ]
        # Board mode with a second board: the board is stored on a worker, which asks once a
        # window of the board.
        with open(os.path.join(self.root, "STATUS.DAT"), "wb") as f:
            f.write(model.status_dat(b""))
        runs = [("-j1", "GENERAL.BRD"), ("-j4", "GENERAL.BRD"), ("-j4",)]
        for name, locks, locked in cases:
            for arguments in runs:
                with self.subTest(name=name, arguments=arguments):
                    self.write_board(lines)
                    with open(os.path.join(self.root, "OTHER.BRD"), "wb") as f:
                        f.write(b"nothing here\r\n")
                    result = self.run_holding_locks(locks, *arguments)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertRegex(result.stdout, rb"Replaced +%d +specific words" %
                                     (lines - len(locked)))
                    with open(self.board, "rb") as f:
                        data = f.read()
                    expected = bytearray(LINE * lines)
                    for i in set(range(lines)) - locked:
                        expected[place[i]:place[i] + 4] = b"BEEP"
                    self.assertEqual(data, bytes(expected))
                    warned = {int(m) for m in re.findall(rb"offset (\d+) left alone", result.stderr)}
                    self.assertEqual(warned, {place[i] for i in locked})

    def test_every_lock_is_honoured_on_a_board_stored_in_stretches(self):
        # A board big enough, and its places few enough, that its scan and its stores are split
        # over threads, each stretch asking for the locks of its own windows: locks across the
        # 2 MiB edges where stretches may meet, to the end of the file, a shared one over one
        # byte, and two records locked by two programs in either order.
        mib, block = 1 << 20, 4096
        text = LINE + b"Nothing to see here.\r\n" * 182 + b"." * (block - len(LINE) - 22 * 182)
        blocks = 48 * mib // block
        locks = [(16 * mib - 32, 64, False), (32 * mib - 32, 64, False), (24 * mib + 7, 1, True),
                 (40 * mib, 64, False), (40 * mib - block, 64, False),
                 (48 * mib - 10 * block, 0, False)]
        place = [i * block + OFFSET_IN_LINE for i in range(blocks)]
        locked = {i for i in range(blocks) for offset, length, _ in locks
                  if place[i] + 4 > offset and (length == 0 or place[i] < offset + length)}
        with open(os.path.join(self.root, "STATUS.DAT"), "wb") as f:
            f.write(model.status_dat(b""))
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                with open(self.board, "wb") as f:
                    f.write(text * blocks)
                result = self.run_holding_locks(locks, jobs, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, rb"Replaced +%d +specific words" %
                                 (blocks - len(locked)))
                warned = {int(m) for m in re.findall(rb"offset (\d+) left alone", result.stderr)}
                self.assertEqual(warned, {place[i] for i in locked})
                with open(self.board, "rb") as f:
                    data = bytearray(f.read())
                for i in locked:
                    self.assertEqual(data[place[i]:place[i] + 4], b"darn", place[i])
                    data[place[i]:place[i] + 4] = b"BEEP"
                self.assertEqual(bytes(data), text.replace(b"darn", b"BEEP") * blocks)

if __name__ == "__main__":
    unittest.main()
