"""Runs one Python test script for ctest: run_script.py SCRIPT [ARGUMENT]...

The script runs as it would on its own, but when all its cases pass and some were skipped it
names each skipped case with its reason ("skipped: e2e_safety.NoFiles.test_x: strace is not
installed") and exits 77, which ctest shows as "Skipped" (SKIP_RETURN_CODE), not "Passed";
scripts/test.sh then prints those lines after ctest's summary.
"""

import runpy
import sys
import unittest

SKIPPED = 77


def main(*args, **kwargs):
    kwargs["exit"] = False
    result = unittest.TestProgram(*args, **kwargs).result
    for test, reason in result.skipped:
        print("skipped: %s: %s" % (test.id().replace("__main__", script_name), reason), flush=True)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)


script = sys.argv[1]
script_name = script.rsplit("/", 1)[-1].removesuffix(".py")
sys.argv = sys.argv[1:]
unittest.main = main
runpy.run_path(script, run_name="__main__")
