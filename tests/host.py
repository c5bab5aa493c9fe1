"""How the tests start the binary: as it is, or through the command in QUORVANE_RUNNER, e.g.
QUORVANE_RUNNER=wine for the Windows build. Tests of what only the native host has (the
LD_PRELOAD fault shim, setpriv, chattr, a terminal in tmux) skip under a runner."""

import os
import shlex
import unittest

RUNNER = shlex.split(os.environ.get("QUORVANE_RUNNER", ""))
UNDER_WINE = bool(RUNNER) and os.path.basename(RUNNER[0]).startswith("wine")


def command(binary, *args):
    """The command line that runs `binary` with `args` on this host."""
    return [*RUNNER, binary, *args]


def native_only(reason):
    """Skips a test or class when the binary runs through a runner."""
    return unittest.skipIf(RUNNER, f"runs under {' '.join(RUNNER)}: {reason}")


def listing_order(directory):
    """The names in `directory` (str or bytes) in the order the program lists them: the
    directory's own order. Wine, like NTFS, lists a directory in the order of its names
    compared without case."""
    names = [e.name for e in os.scandir(directory)]
    return sorted(names, key=lambda name: name.upper()) if UNDER_WINE else names
