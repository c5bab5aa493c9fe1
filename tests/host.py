"""The host the binary under test runs on. QUORVANE_HOST=wine says that it is the Windows build
started through wine (scripts/test-windows.sh hands the tests a script that starts it so).
Tests of what only the native host has (the LD_PRELOAD fault shim, setpriv, mount namespaces,
a terminal in tmux) skip there."""

import os
import unittest

UNDER_WINE = os.environ.get("QUORVANE_HOST") == "wine"


def native_only(reason):
    """Skips a test or class when the binary runs under wine."""
    return unittest.skipIf(UNDER_WINE, "under wine: " + reason)


def shown_path(path):
    """How the program names the host path `path` (absolute, str) in messages and the journal:
    as it is, or under wine as Windows spells it, on the drive Z: that wine gives the root."""
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def listing_order(directory):
    """The names in `directory` (str or bytes) in the order the program lists them: the
    directory's own order. Wine, like NTFS, lists a directory in the order of its names
    compared without case."""
    names = [e.name for e in os.scandir(directory)]
    return sorted(names, key=lambda name: name.upper()) if UNDER_WINE else names


def names_the_host_holds(names):
    """`names` less those this host's file names cannot hold: under wine, names with a control
    byte or one of "*?<>|:\\"", which Windows refuses (wine lists such a file, but a Windows
    program cannot open it), and the second of two names that differ only in case, which
    Windows holds as one name (wine, on a Linux directory, can hold both)."""
    if not UNDER_WINE:
        return list(names)
    kept, seen = [], set()
    for name in names:
        text = os.fsdecode(name) if isinstance(name, bytes) else name
        if any(ord(c) < 32 or c in '*?<>|:"' for c in text) or text.upper() in seen:
            continue
        seen.add(text.upper())
        kept.append(name)
    return kept


def known_wine_failure(reason):
    """Marks a test that fails under wine for a fault of the Windows build not yet mended: it
    still runs, and passing would be reported."""
    def mark(test):
        return unittest.expectedFailure(test) if UNDER_WINE else test
    return mark


def root_only(reason):
    """Skips a test that needs root (to drop privileges with setpriv, or to give files to another
    user) when the tests run as another user."""
    return unittest.skipUnless(os.geteuid() == 0, "not run as root: " + reason)
