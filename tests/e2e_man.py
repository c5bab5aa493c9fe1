"""The man page renders without a single warning and says what a sysop needs."""

import os
import re
import subprocess
import sys
import unittest

import host

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc", "quorvane.1")


def groff(*options):
    return subprocess.run(["groff", "-man", "-Tutf8", *options, PAGE],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=60)


class ManPageTest(unittest.TestCase):
    def test_renders_without_warnings(self):
        for options in (["-ww", "-z"], ["-ww", "-z", "-rCHECKSTYLE=3"]):
            with self.subTest(options=options):
                result = groff(*options)
                self.assertEqual(result.stderr.decode(errors="replace"), "")
                self.assertEqual(result.returncode, 0)

    def test_sections_and_contents(self):
        # Plain text without hyphenation, bold or underlining.
        text = subprocess.run(["col", "-bx"], input=groff("-P-c", "-rHY=0").stdout,
                              stdout=subprocess.PIPE, check=True).stdout.decode()
        headings = re.findall(r"^([A-Z][A-Z ]+)$", text, re.M)
        text = " ".join(text.split())
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES",
                                    "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "NOTES",
                                    "SEE ALSO"])
        for needle in ("QUORVANE.TXT", "STATUS.DAT", "QUORVANE.XXX", "*.BRD",
                       "QUORVANE_DRIVE_letter", "QUORVANE_DRIVE_C=$HOME/dos quorvane",
                       "C:\\TG\\MSGS\\", "code page 437", "UTF-8", "CR LF", "20 words",
                       "no word boundaries", "Back up the message base first", "./--help",
                       "0 * * * * cd /srv/bbs/tg && quorvane"):
            with self.subTest(needle=needle):
                self.assertIn(needle, text)

    def test_header_names_the_version_that_the_binary_prints(self):
        with open(PAGE) as f:
            header = f.readline()
        version = subprocess.run(host.command(BINARY, "--version"), stdout=subprocess.PIPE,
                                 check=True).stdout.decode().splitlines()[0]
        self.assertIn('"%s"' % version, header)


if __name__ == "__main__":
    unittest.main()
