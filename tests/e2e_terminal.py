"""The screen as a real terminal shows it: the program runs in tmux and the pane is read back."""

import os
import shlex
import shutil
import subprocess
import sys
import time
import unittest

import host
import model
from model import Scratch, status_dat

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
SCRIPT = os.path.abspath(os.environ.get("QUORVANE_CONSOLE_SCRIPT",
                        os.path.join(os.path.dirname(BINARY), "tests", "console_script")))
TITLE = model.TITLE.decode("cp437")


class Pane:
    """One tmux session of a fixed size running a shell command; the pane stays after it."""

    count = 0

    def __init__(self, command, width=80, height=25, cwd=None, epilogue="true"):
        Pane.count += 1
        self.socket = "quorvane-%d-%d" % (os.getpid(), Pane.count)
        self.done = os.path.join(cwd or "/tmp", ".done-%s" % self.socket)
        # The shell survives a Ctrl-C that ends the command, to report how it ended.
        script = "trap true INT; (%s); status=$?; %s; echo \"EXIT=$status\"; touch %s; sleep 3600" % (
            command, epilogue, shlex.quote(self.done))
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        subprocess.run(["tmux", "-L", self.socket, "-u", "-f", "/dev/null", "new-session", "-d",
                        "-x", str(width), "-y", str(height), "-c", cwd or "/tmp",
                        "bash --norc --noprofile -c " + shlex.quote(script)],
                       check=True, env=env)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        if os.path.exists(self.done):
            os.remove(self.done)

    def screen(self):
        out = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-t", "0"],
                             check=True, capture_output=True).stdout.decode("utf-8")
        return out.split("\n")

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "0", *keys], check=True)

    def wait_for(self, text, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(text in line for line in self.screen()):
                return
            time.sleep(0.05)
        raise AssertionError("%r never appeared on:\n%s" % (text, "\n".join(self.screen())))

    def finish(self, timeout=60):
        deadline = time.time() + timeout
        while not os.path.exists(self.done):
            if time.time() > deadline:
                raise AssertionError("no end:\n" + "\n".join(self.screen()))
            time.sleep(0.05)
        return [line.rstrip() for line in self.screen()]


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@host.native_only("the pane reads a Unix terminal, not a Windows console")
class ConsoleScreenTest(unittest.TestCase):
    """The column model of the screen, driven call by call."""

    def show(self, calls, width=80, height=25):
        if not calls[-1].startswith("line:"):
            calls = [*calls, "line:"]  # so that the shell's next line starts a row of its own
        pane = Pane(" ".join(shlex.quote(c) for c in [SCRIPT, *calls]), width, height)
        try:
            return pane.finish()
        finally:
            pane.close()

    def test_screen_cases(self):
        x77 = "X" * 77
        cases = [
            ("tally counts up in place",
             ["text:Loading Board Files : ", "move:23", "number:1", "move:23", "number:2",
              "move:23", "number:3"],
             ["Loading Board Files :  3", "EXIT=0"]),
            ("progress replaced in place",
             ["text:Analyzing : GENERAL.BRD", "move:27", "field:7", "move:27", "field:42"],
             ["Analyzing : GENERAL.BRD    42%", "EXIT=0"]),
            ("field at 78 wraps its last character",
             ["text:" + x77, "move:78", "field:7"],
             [x77 + "  7", "%", "EXIT=0"]),
            ("text after a move to 78 starts the next row",
             ["text:" + x77, "move:78", "line:100%"],
             [x77, "100%", "EXIT=0"]),
            ("a full row then a line end leaves no empty row",
             ["line:" + "Y" * 80, "line:next"],
             ["Y" * 80, "next", "EXIT=0"]),
            ("a long text wraps at the last column",
             ["line:" + "Z" * 100],
             ["Z" * 80, "Z" * 20, "EXIT=0"]),
            ("column 80 is the last valid move",
             ["text:ab", "move:80", "text:c"],
             ["ab" + " " * 77 + "c", "EXIT=0"]),
        ]
        for label, calls, rows in cases:
            with self.subTest(label):
                screen = self.show(calls)
                self.assertEqual(screen[:len(rows)], rows)

    def test_bad_columns_fail(self):
        for column in ("0", "81", "-1"):
            with self.subTest(column=column):
                screen = self.show(["text:abc", "move:" + column, "text:never"])
                self.assertEqual(screen[0], "abc")
                self.assertRegex(screen[1], r"^Illegal function call in module QUORVANE "
                                            r"at address [0-9A-F]{4}:[0-9A-F]{4}$")
                self.assertEqual(screen[2], "EXIT=5")

    def test_other_size(self):
        screen = self.show(["line:" + "W" * 100, "text:abc", "move:98", "field:42"],
                           width=100, height=30)
        self.assertEqual(screen[:3], ["W" * 100, "abc" + " " * 94 + " 42", "%"])

    def test_controls_are_shown_not_obeyed(self):
        screen = self.show(["line:A\x1b[2J\x1b]0;owned\x07B\tC\rD", "line:next"])
        self.assertEqual(screen[:3], ["A\u2190[2J\u2190]0;owned\u2022B\u25cbC\u266aD", "next",
                                      "EXIT=0"])


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@host.native_only("the pane reads a Unix terminal, not a Windows console")
class BoardRunScreenTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch(BINARY)
        demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                            "demo-board")
        shutil.copytree(demo, self.s.dir, dirs_exist_ok=True)

    def tearDown(self):
        self.s.close()

    def run_in_pane(self, command="", width=80, height=25):
        pane = Pane("stty -g > stty.before; exec %s %s" % (shlex.quote(BINARY), command), width,
                    height, self.s.dir, epilogue="stty -g > stty.after")
        self.addCleanup(pane.close)
        return pane

    def test_whole_board_run(self):
        pane = self.run_in_pane()
        screen = pane.finish()
        boards = [e.name for e in os.scandir(self.s.path("MSGS")) if e.name.endswith(".BRD")]
        analysed = sum(os.path.getsize(self.s.path("MSGS/" + b)) for b in boards)
        replaced = int(screen[12].split()[1])
        expected = ["", TITLE, model.CREDIT.decode(), "",
                    "Loading Board Files :  %d" % len(boards), ""]
        expected += ["Analyzing : %-14s100%%" % b for b in boards]
        expected += ["", "-" * 40, "Analyzed %d bytes in %d board files" % (analysed, len(boards)),
                     "Replaced %d specific words" % replaced, "-" * 40, "EXIT=0"]
        self.assertEqual(screen[:len(expected)], expected)
        self.assertGreater(replaced, 0)
        self.assertEqual(self.s.read("stty.before"), self.s.read("stty.after"))

    def explanation_rows(self, screen, first):
        """The rows from `first` on that the stderr line of the missing message directory
        fills (it may wrap), checked against that line; returns the row after them."""
        line = ("quorvane: cannot list directory NOWHERE\\ (%s): No such file or directory"
                % self.s.path("NOWHERE"))
        shown = ""
        row = first
        while len(shown) < len(line) and row < len(screen):
            shown += screen[row]
            row += 1
        self.assertEqual(shown, line)
        return row

    def test_failure_prompt_waits_for_one_key(self):
        self.s.write("STATUS.DAT", status_dat(b"NOWHERE\\"))
        pane = self.run_in_pane()
        pane.wait_for("Hit any key to return to system")
        screen = [line.rstrip() for line in pane.screen()]
        self.assertEqual(screen[4], "")
        self.assertRegex(screen[5], r"^Path not found in module QUORVANE at address "
                                    r"[0-9A-F]{4}:[0-9A-F]{4}$")
        # The reason on stderr between the report and the empty line before the prompt.
        row = self.explanation_rows(screen, 6)
        self.assertEqual(screen[row:row + 2], ["", "Hit any key to return to system"])
        self.assertFalse(os.path.exists(pane.done))
        pane.keys("q")
        screen = pane.finish()
        self.assertEqual(screen[row + 1:row + 3], ["Hit any key to return to system", "EXIT=76"])
        self.assertEqual(self.s.read("stty.before"), self.s.read("stty.after"))

    def test_interrupt_at_the_prompt_restores_the_terminal(self):
        self.s.write("STATUS.DAT", status_dat(b"NOWHERE\\"))
        pane = self.run_in_pane()
        pane.wait_for("Hit any key to return to system")
        pane.keys("C-c")
        screen = pane.finish()
        self.assertTrue(any(line.endswith("EXIT=130") for line in screen), screen)
        self.assertEqual(self.s.read("stty.before"), self.s.read("stty.after"))

    def test_no_prompt_with_stdin_redirected(self):
        self.s.write("STATUS.DAT", status_dat(b"NOWHERE\\"))
        pane = self.run_in_pane("< /dev/null")
        screen = pane.finish()
        self.assertRegex(screen[5], r"^Path not found in module QUORVANE")
        self.assertEqual(screen[self.explanation_rows(screen, 6)], "EXIT=76")


if __name__ == "__main__":
    unittest.main()
