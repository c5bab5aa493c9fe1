"""Checks that a message base came through a broken run with nothing lost, for the fault, kill
and media tests: the report that ends the output, and every file either as it was or changed
only by complete beep words where an uninterrupted run writes them."""

import os
import re

import model

# The failure catalogue: report text to failure code (the exit status of a failed run).
CATALOGUE = {
    b"Illegal function call": 5, b"Overflow": 6, b"Out of memory": 7,
    b"Division by zero": 11, b"Out of string space": 14, b"Device timeout": 24,
    b"Device fault": 25, b"Out of paper": 27, b"Bad file name or number": 52,
    b"File not found": 53, b"Bad file mode": 54, b"File already open": 55,
    b"Device I/O error": 57, b"Disk full": 61, b"Input past end of file": 62,
    b"Bad record number": 63, b"Bad file name": 64, b"Too many files": 67,
    b"Device unavailable": 68, b"Permission denied": 70, b"Disk not ready": 71,
    b"Disk-media error": 72, b"Path/File access error": 75, b"Path not found": 76,
}

REPORT = re.compile(rb"\r\n([^\r\n]*) in module QUORVANE at address [0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


def report_of(stdout):
    """The text of the report that ends `stdout`, or None when it ends with none."""
    match = REPORT.search(stdout)
    return match.group(1) if match else None


def write_tree(root, files):
    """Writes {relative name: bytes} below root and returns the mapping."""
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


def snapshot(root):
    """{relative path: bytes} of every file under `root`."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def reference_writes(before, censored, words):
    """{relative path: [(offset, beep word)]}: what an uninterrupted run writes into each of
    the files named in `censored`."""
    writes = {}
    for name in censored:
        writes[name] = []
        model.censor(before[name], words, writes=writes[name])
    return writes


def damage(before, after, writes):
    """What is wrong with one file, or None: its size changed, or a byte changed that is not
    part of a complete beep word written where the reference run writes one. The words must
    overlap neither themselves nor a beep word, so the places written are disjoint."""
    if len(after) != len(before):
        return "size %d, was %d" % (len(after), len(before))
    rest = bytearray(after)
    for offset, beep in writes:
        end = offset + len(beep)
        now = bytes(after[offset:end])
        if now not in (before[offset:end], beep):
            return "offset %d holds %r: neither %r nor %r" % (offset, now, before[offset:end],
                                                              beep)
        rest[offset:end] = before[offset:end]
    if bytes(rest) != before:
        first = next(i for i in range(len(before)) if rest[i] != before[i])
        return "offset %d changed where no beep word is written" % first
    return None


def check_base(test, root, before, writes, stdout, status):
    """Asserts that the run ended as the services say and that the base under `root` lost
    nothing. Returns the report text, or None for a run that ended normally."""
    report = report_of(stdout)
    if report is None:
        test.assertEqual(status, 0, stdout[-300:])
    else:
        test.assertIn(report, CATALOGUE, stdout[-300:])
        test.assertEqual(status, CATALOGUE[report], report)
    after = snapshot(root)
    # A run makes no file, however it ends.
    test.assertEqual(set(after) - set(before), set(), "stray files")
    test.assertEqual(set(before) - set(after), set(), "files lost")
    for name, data in before.items():
        problem = damage(data, after[name], writes.get(name, []))
        test.assertIsNone(problem, "%s: %s" % (name, problem))
    if report is None:
        for name, places in writes.items():
            # A run that ended normally absorbed the fault: every word is replaced.
            expected = bytearray(before[name])
            for offset, beep in places:
                expected[offset:offset + len(beep)] = beep
            test.assertEqual(after[name], bytes(expected), name)
    return report
