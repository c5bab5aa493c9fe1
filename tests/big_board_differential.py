#!/usr/bin/env python3
"""One big board censored with one job and with eight, over random boards, word lists and texts,
with and without a failure of the disk under one place: run by hand (it takes minutes).

    tests/big_board_differential.py BUILD_DIR [ROUNDS] [SEED]

Each round makes one board of 33-80 MiB (bench/make_board: a word set, a text and a gap between
hits drawn at random) and runs `quorvane --journal` on fresh copies in three ways: plainly; with
every mapping of a file failing, so that every place is stored by a write call; and so, with the
write of one place (drawn from the one-job run's journal) failing with EIO or ENOSPC wherever it
is written. Without a failure, stdout, the status, the board and the journal's lines (the header
but its start time aside) must be those of `--jobs=1`. With one, stdout and the status must be;
every place the one-job run wrote, the eight-job run wrote too; the failing place holds what it
held; and in each run the journal's live lines are exactly the places that hold their beep word.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 1
BINARY = os.path.join(BUILD, "quorvane")
MAKE_BOARD = os.path.join(BUILD, "bench", "make_board")
SHIM = os.path.join(BUILD, "tests", "fault_shim.so")


def run(base, jobs, environment):
    env = dict(os.environ, LD_PRELOAD=SHIM, **environment)
    journal = os.path.join(base, "..", "run.jsonl")
    result = subprocess.run([BINARY, "--jobs=%d" % jobs, "--journal=" + journal], cwd=base,
                            env=env, capture_output=True)
    with open(os.path.join(base, "MSGS", "BOARD000.BRD"), "rb") as f:
        board = f.read()
    with open(journal, "rb") as f:
        lines = f.read().splitlines()
    os.unlink(journal)
    return result.stdout, result.returncode, board, lines


def live_places(lines):
    """The places whose replacement line is live: written, not withdrawn or left alone."""
    live = {}
    for line in lines[1:]:
        record = json.loads(line)
        if "offset" not in record:
            continue
        if "word" in record:
            live[record["offset"]] = record["after"].encode("latin-1")
        else:
            live.pop(record["offset"], None)
    return live


def check_exact(name, original, board, lines):
    """The journal's live lines are exactly the places that hold their beep words now: the
    original with each live line's bytes applied, in the journal's order, is the board."""
    live = live_places(lines)
    expected = bytearray(original)
    for offset, after in live.items():
        expected[offset:offset + len(after)] = after
    assert bytes(expected) == board, (name, "the live lines are not the bytes written")
    return live


def main():
    rng = random.Random(SEED)
    scratch = tempfile.mkdtemp(prefix="quorvane-diff-")
    try:
        for round_ in range(ROUNDS):
            mib = rng.randint(33, 80)
            gap = rng.choice([4000, 10240, 40000])
            words = rng.choice([5, 20])
            word_set = rng.choice(["swear", "common", "longshort"])
            text = rng.choice(["english", "random"])
            made = os.path.join(scratch, "made")
            shutil.rmtree(made, ignore_errors=True)
            subprocess.run([MAKE_BOARD, made, str(mib), "1", str(gap), str(rng.randint(1, 10**6)),
                            str(words), word_set, text], check=True, capture_output=True)
            with open(os.path.join(made, "MSGS", "BOARD000.BRD"), "rb") as f:
                original = f.read()
            base = os.path.join(scratch, "base", "board")

            def fresh():
                shutil.rmtree(os.path.dirname(base), ignore_errors=True)
                shutil.copytree(made, base)
                return base

            shape = "%d MiB gap %d %d %s/%s" % (mib, gap, words, word_set, text)
            one = run(fresh(), 1, {})
            for label, env in (("plain", {}), ("writes", {"QUORVANE_NO_MAP": "1"})):
                eight = run(fresh(), 8, env)
                same = run(fresh(), 1, env) if env else one
                assert eight[0] == same[0], (shape, label, "stdout")
                assert eight[1] == same[1] == 0, (shape, label, "status", eight[1], same[1])
                assert eight[2] == same[2], (shape, label, "board")
                assert eight[3][1:] == same[3][1:], (shape, label, "journal lines")
            places = sorted(live_places(one[3]))
            failing = rng.choice(places[len(places) // 8:])
            error = rng.choice([5, 28])  # EIO, ENOSPC
            env = {"QUORVANE_NO_MAP": "1", "QUORVANE_FAIL_WRITE_AT": str(failing),
                   "QUORVANE_FAIL_WRITE_ERROR": str(error)}
            one_failed = run(fresh(), 1, env)
            eight_failed = run(fresh(), 8, env)
            assert one_failed[1] != 0, (shape, "the failure went unreported")
            assert eight_failed[0] == one_failed[0], (shape, "stdout after a failure")
            assert eight_failed[1] == one_failed[1], (shape, "status after a failure")
            written_one = check_exact(shape + " -j1", original, one_failed[2], one_failed[3])
            written_eight = check_exact(shape + " -j8", original, eight_failed[2], eight_failed[3])
            assert set(written_one) <= set(written_eight), (shape, "a place -j1 wrote, -j8 did not")
            assert failing not in written_eight and failing not in written_one, (shape, "failing")
            print("round %d: %s; %d places; failure at %d (errno %d): -j1 wrote %d, -j8 %d"
                  % (round_, shape, len(places), failing, error, len(written_one),
                     len(written_eight)), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("all %d rounds equal" % ROUNDS)


if __name__ == "__main__":
    main()
