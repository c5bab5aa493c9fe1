"""The man page renders without a single warning and says what a sysop needs."""

import os
import re
import subprocess
import sys
import unittest

import model

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane"
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PAGE = os.path.join(SOURCE_DIR, "doc", "quorvane.1")
README = os.path.join(SOURCE_DIR, "README.md")


def groff(*options):
    return subprocess.run(["groff", "-t", "-man", "-Tutf8", *options, PAGE],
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
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "JOURNAL", "FILES",
                                    "ENVIRONMENT", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "NOTES",
                                    "SEE ALSO"])
        for needle in ("QUORVANE.TXT", "STATUS.DAT", "QUORVANE.XXX", "*.BRD",
                       "QUORVANE_DRIVE_letter", "QUORVANE_DRIVE_C=$HOME/dos quorvane",
                       "C:\\TG\\MSGS\\", "code page 437", "UTF-8", "CR LF", "20 words",
                       "only when it differs from the figure before it",
                       "no word boundaries", "Back up the message base first", "./--help",
                       "quorvane [OPTION]... [NAME...]", "joined by blanks into one name",
                       "/usr/bin/quorvane -C /srv/dos/TG >>$HOME/quorvane.log 2>&1", "QUORVANE_DRIVE_C=/srv/dos",
                       "/dev/null", "byte-order mark", "\"BBEP\"", "vanished",
                       "quorvane: drive C: is not mapped; set QUORVANE_DRIVE_C"):
            with self.subTest(needle=needle):
                self.assertIn(needle, text)

    def test_header_names_the_version_that_the_binary_prints(self):
        with open(PAGE) as f:
            header = next(line for line in f if line.startswith(".TH "))
        version = subprocess.run(model.command(BINARY, "--version"), stdout=subprocess.PIPE,
                                 check=True).stdout.decode().splitlines()[0]
        self.assertIn('"%s"' % version, header)

    def test_exit_statuses_are_one_table_that_the_help_agrees_with(self):
        with open(PAGE) as f:
            page = f.read()
        table = page[page.index(".SH EXIT STATUS"):page.index(".SH EXAMPLES")]
        self.assertEqual(re.findall(r"^(\S+)\tT\{$", table, re.M),
                         ["0", "1", "2", "3", "5\\(en76"])
        help_text = subprocess.run(model.command(BINARY, "--help"), stdout=subprocess.PIPE,
                                   check=True).stdout.decode()
        listed = re.findall(r"^  (\d+(?:-\d+)?) ", help_text[help_text.index("Exit status:"):],
                            re.M)
        self.assertEqual([status for status in listed if status != "74"],
                         ["0", "1", "2", "3", "5-76"])

    def test_readme_crontab_is_the_man_page_one(self):
        with open(README) as f:
            readme = f.read()
        with open(PAGE) as f:
            page = f.read()
        # The page's lines as they read: its escapes for "-", "\\" and "'" undone.
        example = page[page.index(".SH EXAMPLES"):]
        for escape, plain in (("\\-", "-"), ("\\e", "\\"), ("\\(aq", "'")):
            example = example.replace(escape, plain)
        crontabs = re.findall(r"^```crontab\n(.*?)^```$", readme, re.M | re.S)
        self.assertNotEqual(crontabs, [], "no crontab in the README")
        for line in "".join(crontabs).splitlines():
            with self.subTest(line=line):
                self.assertIn("\n" + line + "\n", example)


if __name__ == "__main__":
    unittest.main()
