"""The screen as a real terminal shows it: the program runs in tmux and the pane is read back."""

import os
import re
import shlex
import shutil
import signal as signal_module
import subprocess
import sys
import tempfile
import time
import unittest

import host
import model
from model import Scratch, status_dat

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
SCRIPT = os.path.abspath(os.environ.get("QUORVANE_CONSOLE_SCRIPT",
                        os.path.join(os.path.dirname(BINARY), "tests", "console_script")))
SHIM = os.path.abspath(os.environ.get("QUORVANE_FAULT_SHIM",
                       os.path.join(os.path.dirname(BINARY), "tests", "fault_shim.so")))
TITLE = model.TITLE.decode("cp437")
PROMPT = "Hit any key to return to system"
WORDS = [b"DAMN", b"HECK"]
# Enough words that one sweep serves many passes, and a board slow enough to watch.
MANY_WORDS = b"damn\r\nheck\r\ndarn\r\ncrud\r\nblast\r\nrats\r\n"
READ_DELAY = 0.04
SLOW = "".join("%s=%s " % (name, shlex.quote(value)) for name, value in
               {**model.preload(SHIM), "QUORVANE_READ_DELAY_US": "%d" % (READ_DELAY * 1e6)}.items())


def reads_within(log, start, end):
    """The most delayed reads one thread of the program made within the span from `start` to
    `end`, from its read log: how far the program itself got in that span, however late a
    loaded machine woke it (it sleeps a delay before each read)."""
    counts = {}
    with open(log) as lines:
        for line in lines:
            thread, began, ended = line.split()
            if start <= float(began) and float(ended) <= end:
                counts[thread] = counts.get(thread, 0) + 1
    return max(counts.values(), default=0)


class Pane:
    """One tmux session of a fixed size running a shell command; the pane stays after it."""

    count = 0

    def __init__(self, command, width=80, height=25, cwd=None, epilogue="true", env=None):
        Pane.count += 1
        self.socket = "quorvane-%d-%d" % (os.getpid(), Pane.count)
        self.done = os.path.join(cwd or "/tmp", ".done-%s" % self.socket)
        if command is None:
            # A person's shell, with job control, at a "$ " prompt.
            self.start(width, height, cwd, "bash --norc --noprofile -i", env)
            return
        # The shell survives a Ctrl-C that ends the command, to report how it ended.
        script = ("trap true INT QUIT; ulimit -c 0; (%s); status=$?; %s; echo \"EXIT=$status\"; "
                  "touch %s; sleep 3600") % (
            command, epilogue, shlex.quote(self.done))
        self.start(width, height, cwd, "bash --norc --noprofile -c " + shlex.quote(script), env)

    def start(self, width, height, cwd, shell_command, env):
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", PS1="$ ", HISTFILE="/dev/null",
                   **(env or {}))
        subprocess.run(["tmux", "-L", self.socket, "-u", "-f", "/dev/null", "new-session", "-d",
                        "-x", str(width), "-y", str(height), "-c", cwd or "/tmp", shell_command],
                       check=True, env=env)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        if os.path.exists(self.done):
            os.remove(self.done)

    def screen(self, history=False):
        out = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-t", "0",
                              *(["-S", "-"] if history else [])],
                             check=True, capture_output=True).stdout.decode("utf-8", "replace")
        return out.split("\n")

    def resize(self, width, height):
        subprocess.run(["tmux", "-L", self.socket, "resize-window", "-t", "0", "-x", str(width),
                        "-y", str(height)], check=True)

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "0", *keys], check=True)

    def wait_for(self, text, timeout=20, start=False, after=None):
        """Waits for `text` on the screen, or only below the first row that is `after`."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = self.screen()
            if after is not None:
                lines = lines[lines.index(after) + 1:] if after in lines else []
            if any(line.startswith(text) if start else text in line for line in lines):
                return
            time.sleep(0.05)
        raise AssertionError("%r never appeared on:\n%s" % (text, "\n".join(self.screen())))

    def wait_until_unechoed(self, timeout=20):
        """Waits until the terminal no longer echoes typed keys: the program has taken it."""
        tty = subprocess.run(["tmux", "-L", self.socket, "display-message", "-p", "-t", "0",
                              "#{pane_tty}"], check=True, capture_output=True,
                             text=True).stdout.strip()
        deadline = time.time() + timeout
        while time.time() < deadline:
            flags = subprocess.run(["stty", "-F", tty, "-a"], check=True, capture_output=True,
                                   text=True).stdout.split()
            if "-echo" in flags:
                return
            time.sleep(0.05)
        raise AssertionError("the terminal still echoes:\n" + "\n".join(self.screen()))

    def finish(self, timeout=60):
        deadline = time.time() + timeout
        while not os.path.exists(self.done):
            if time.time() > deadline:
                raise AssertionError("no end:\n" + "\n".join(self.screen()))
            time.sleep(0.05)
        return [line.rstrip() for line in self.screen()]


def figures_drawn(raw, width=80):
    """The figures of each board's row in the order the terminal drew them: the row replayed
    from the bytes written to it (text, column moves, clears, line ends), its field read after
    each write. A list of (name, figures), one a row, a figure again only when it changed."""
    rows = []
    row, column = [" "] * width, 0
    for token in re.finditer(rb"\x1b\[(\d*)G|\x1b\[K|\r|\n|[^\x1b\r\n]+|\x1b", raw):
        text = token.group(0)
        if text.startswith(b"\x1b["):
            if text.endswith(b"G"):
                column = int(token.group(1) or 1) - 1
            else:
                row[column:] = [" "] * (width - column)
            continue
        if text in (b"\r", b"\n"):
            column = 0
            if text == b"\n":
                row = [" "] * width
            continue
        for character in text.decode("utf-8", "replace"):
            if column < width:
                row[column] = character
            column += 1
        line = "".join(row)
        if not line.startswith("Analyzing : "):
            continue
        name = line[12:26].strip()
        if not rows or rows[-1][0] != name:
            rows.append((name, []))
        field = re.fullmatch(r" *(\d+)%", line[26:30])
        if field and rows[-1][1][-1:] != [int(field.group(1))]:
            rows[-1][1].append(int(field.group(1)))
    return rows


def squeezed(text):
    """`text` without its blanks: what stays of it however a terminal wraps it."""
    return "".join(text.split())


class Recorded(Pane):
    """A pane whose command starts only once every byte it writes is recorded (pipe-pane)."""

    def __init__(self, command, width, cwd, record, held=False):
        self.gate = os.path.join(cwd, ".go")
        super().__init__("while [ ! -e %s ]; do sleep 0.01; done; %s"
                         % (shlex.quote(self.gate), command), width, 25, cwd)
        subprocess.run(["tmux", "-L", self.socket, "pipe-pane", "-o", "-t", "0",
                        "cat > " + shlex.quote(record)], check=True)
        if not held:
            self.go()

    def go(self):
        """Starts the command of a pane made `held`."""
        open(self.gate, "w").close()

    def history(self):
        lines = [line.rstrip() for line in self.screen(history=True)]
        while lines and not lines[-1]:
            lines.pop()
        return lines


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@host.native_only("the pane reads a Unix terminal, not a Windows console")
class TerminalOfEverySizeTest(unittest.TestCase):
    """A terminal gets the screen at any width, with any TERM and locale: its encoding, names
    whole, one line a board where it cannot move the cursor; never the file's byte stream."""

    BOARDS = [(b"SYSOP.BRD", b"What the heck?\r\n" * 20),
              (b"CP\xe1\x81.BRD", b"damn it " * 200),          # code page 437 bytes
              (b"UTF\xc3\xa9\xc3\x9f.BRD", b"heck no " * 200)]  # UTF-8
    SHOWN = {True: {b"SYSOP.BRD": "SYSOP.BRD", b"CP\xe1\x81.BRD": "CP\u00df\u00fc.BRD",
                    b"UTF\xc3\xa9\xc3\x9f.BRD": "UTF\u00e9\u00df.BRD"},
             False: {b"SYSOP.BRD": "SYSOP.BRD", b"CP\xe1\x81.BRD": "CP??.BRD",
                     b"UTF\xc3\xa9\xc3\x9f.BRD": "UTF????.BRD"}}
    TERMS = {"xterm": "TERM=xterm", "vt100": "TERM=vt100", "vt220": "TERM=vt220",
             "dumb": "TERM=dumb", "unset": "unset TERM;"}

    def start(self, width, term, utf8, boards, single=False, locale=None):
        s = Scratch(BINARY)
        self.addCleanup(s.close)
        s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")
        # Boards in the message directory, or the one file named on the command line.
        directory = s.dir.encode() if single else os.path.join(s.dir.encode(), b"MSGS")
        os.makedirs(directory, exist_ok=True)
        for name, data in boards:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        if locale is None:
            locale = "" if utf8 else "LC_ALL=C LANG=C"
        record = s.path("bytes")
        arguments = [boards[0][0].decode()] if single else []
        pane = Recorded("%s exec env %s %s" % (self.TERMS[term], locale,
                                               model.shell_command(BINARY, *arguments)),
                        width, s.dir, record)
        self.addCleanup(pane.close)
        if single:
            return pane, record, boards
        order = [e.name for e in os.scandir(directory)]
        return pane, record, [(n, dict(boards)[n]) for n in order]

    def expected_lines(self, boards, shown, utf8, single):
        title = TITLE if utf8 else TITLE.replace("\u00df", "?")
        lines = [title, model.CREDIT.decode()]
        if not single:
            lines.append("Loading Board Files :  %d" % len(boards))
        replaced = 0
        for name, data in boards:
            lines.append("Analyzing : %s 100%%" % shown[name])
            replaced += model.censor(data, WORDS)[1]
        analysed = sum(len(data) for _, data in boards)
        lines += ["-" * 40, "Analyzed %d bytes in %d board files" % (analysed, len(boards)),
                  "Replaced %d specific words" % replaced, "-" * 40]
        return lines

    def check(self, label, pane, record, boards, width, term, utf8, shown, single):
        rows = pane.history()
        # The shell's report closes the run, on rows of its own however narrow they are.
        end = len(rows)
        while squeezed("".join(rows[end:])) != "EXIT=0":
            end -= 1
            self.assertGreater(end, 0, "\n".join(rows))
        first = next(i for i, row in enumerate(rows) if row)
        rows = rows[first:end]
        lines = self.expected_lines(boards, shown, utf8, single)
        # Every character in the terminal's encoding, in order: no raw byte, no stream figure,
        # no name cut or written over.
        self.assertEqual(squeezed("".join(rows)), squeezed("".join(lines)), "\n".join(rows))
        for row in rows:
            at = row.find("100%")
            self.assertTrue(at <= 0 or row[at - 1] == " ", "%s: %r" % (label, row))
        if width >= 10:  # the title's words whole: each fits a row
            end = next(i for i, row in enumerate(rows) if row.startswith("Release"))
            self.assertEqual(" ".join(rows[:end]), lines[0], label)
        with open(record, "rb") as f:
            raw = f.read()
        raw.decode("utf-8" if utf8 else "ascii")  # raises on a stray byte
        if term == "xterm":
            if width >= 31:
                self.assertIn(b"\x1b[", raw, label)
        else:
            # No cursor moves: each row whole, once.
            self.assertNotIn(b"\x1b", raw, label)
            joined = raw.replace(b"\r", b"").replace(b"\n", b"")
            self.assertEqual(joined.count(b"Analyzing"), len(boards), label)
            self.assertEqual(joined.count(b"100%"), len(boards), label)

    def run_cases(self, cases, boards=None, single=False):
        """Runs every (width, term, utf8) case at once, each in its own pane, then checks them."""
        started = []
        for width, term, utf8 in cases:
            pane, record, order = self.start(width, term, utf8, boards or self.BOARDS, single)
            started.append(((width, term, utf8), pane, record, order))
        for (width, term, utf8), pane, record, order in started:
            label = "%d columns, TERM %s, %s" % (width, term, "UTF-8" if utf8 else "C")
            with self.subTest(label):
                pane.finish()
                shown = dict(self.SHOWN[utf8])
                shown.update({n: n.decode() for n, _ in order if n not in shown})
                self.check(label, pane, record, order, width, term, utf8, shown, single)

    def test_every_width_and_term(self):
        self.run_cases([(width, term, True) for width in (80, 40, 31, 30, 20, 10, 1)
                        for term in self.TERMS])

    def test_a_locale_that_is_not_utf8(self):
        self.run_cases([(width, term, False) for width in (80, 30) for term in ("xterm", "dumb")])

    def test_the_terminals_own_encoding(self):
        # Locales made for the test: ISO 8859-1, and code page 437 itself.
        if not shutil.which("localedef"):
            self.skipTest("localedef is not installed")
        if model.EMULATOR:
            self.skipTest("the emulated C library has no converters for the host's locales")
        locales = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, locales, True)
        shown = {"latin-1": {b"SYSOP.BRD": "SYSOP.BRD", b"CP\xe1\x81.BRD": "CP\u00df\u00fc.BRD",
                             b"UTF\xc3\xa9\xc3\x9f.BRD": "UTF????.BRD"},
                 "cp437": {name: name.decode("cp437") for name, _ in self.BOARDS}}
        started = []
        for charset, codec in (("ISO-8859-1", "latin-1"), ("IBM437", "cp437")):
            subprocess.run(["localedef", "-i", "C", "-f", charset,
                            os.path.join(locales, "C." + charset)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not os.path.isdir(os.path.join(locales, "C." + charset)):
                continue
            locale = "LOCPATH=%s LC_ALL=C.%s LANG=C.%s" % (locales, charset, charset)
            for term in ("dumb", "xterm"):
                pane, record, order = self.start(80, term, False, self.BOARDS, locale=locale)
                started.append((charset, codec, term, pane, record, order))
        if not started:
            self.skipTest("no locale could be made")
        for charset, codec, term, pane, record, order in started:
            with self.subTest(charset=charset, term=term):
                pane.finish()
                with open(record, "rb") as f:
                    raw = f.read()
                # The title's beta in the terminal's own encoding, not as UTF-8.
                self.assertIn("(4.62\u00dfeta)".encode(codec), raw)
                self.assertNotIn("(4.62\u00dfeta)".encode("utf-8"), raw)
                if term == "dumb":
                    # Rows whole and once: every character in that encoding, in order.
                    lines = self.expected_lines(order, shown[codec], False, False)
                    lines[0] = TITLE
                    text = raw.replace(b"\r", b"").replace(b"\n", b"").decode(codec)
                    self.assertEqual(squeezed(text), squeezed("".join(lines) + "EXIT=0"))

    def test_names_around_the_rows_room(self):
        # Long names, from the widest that leaves room for a field to ones that wrap.
        for width, lengths in ((80, range(60, 86, 2)), (40, (22, 24, 25, 26, 27, 28, 29, 30))):
            boards = [(b"N" * (length - 5) + b"Z.BRD", b"damn " * 50) for length in lengths]
            with self.subTest(width=width):
                self.run_cases([(width, "xterm", True), (width, "vt100", True)], boards)

    def test_a_long_single_file_name(self):
        for length in (62, 66, 70, 83):
            with self.subTest(length=length):
                name = b"F" * (length - 4) + b".TXT"
                self.run_cases([(80, "xterm", True), (40, "xterm", True), (80, "dumb", True)],
                               [(name, b"damn it\r\n" * 300)], single=True)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@host.native_only("the pane reads a Unix terminal, not a Windows console")
class ConsoleScreenTest(unittest.TestCase):
    """The column model of the screen, driven call by call."""

    def show(self, calls, width=80, height=25):
        if not calls[-1].startswith("line:"):
            calls = [*calls, "line:"]  # so that the shell's next line starts a row of its own
        pane = Pane(model.shell_command(SCRIPT, *calls), width, height)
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
        pane = Pane("stty -g > stty.before; exec %s %s" % (model.shell_command(BINARY), command), width,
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


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@host.native_only("the pane reads a Unix terminal, not a Windows console")
class ScreenOfARunTest(unittest.TestCase):
    """What a person at the terminal sees of a board run, and what reaches the shell after."""

    def setUp(self):
        self.s = Scratch(BINARY)
        self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        self.s.write("QUORVANE.TXT", b"damn\r\nheck\r\n")
        self.boards = [("GENERAL.BRD", b"Damn the torpedoes\r\n" * 1500),
                       ("SYSOP.BRD", b"What the heck?\r\n")]
        self.write_boards()

    def write_boards(self):
        for name, data in self.boards:
            self.s.write("MSGS/" + name, data)
        return [n for n in (e.name for e in os.scandir(self.s.path("MSGS"))) if n in dict(self.boards)]

    def tearDown(self):
        self.s.close()

    def pane(self, command, width=80, height=25):
        pane = Pane(command, width, height, self.s.dir, epilogue="stty -g > stty.after")
        self.addCleanup(pane.close)
        return pane

    def program(self, prefix="", width=80, height=25, arguments=()):
        return self.pane("stty -g > stty.before; %s exec %s"
                         % (prefix, model.shell_command(BINARY, *arguments)), width, height)

    def shell(self, width=80, height=25):
        pane = self.pane(None, width, height)
        pane.wait_for("bash")
        pane.keys("PS1='$ '; stty -g > stty.before; clear", "Enter")
        pane.wait_for("$")
        return pane

    def big_board(self, megabytes=16):
        self.s.write("QUORVANE.TXT", MANY_WORDS)
        self.s.write("MSGS/BIG.BRD", b"Some ordinary message text, nothing to censor.\r\n" *
                     (megabytes * 1024 * 1024 // 48))
        for name, _ in self.boards:
            if self.s.exists("MSGS/" + name):
                os.remove(self.s.path("MSGS/" + name))

    def assertTerminalBack(self):
        self.assertEqual(self.s.read("stty.before"), self.s.read("stty.after"))

    def test_80_columns_keep_the_screen(self):
        order = self.write_boards()
        screen = self.program().finish()
        self.assertEqual(screen[4:8], ["Loading Board Files :  2", ""] +
                         ["Analyzing : %-14s100%%" % name for name in order])

    def test_a_long_list_keeps_the_screen(self):
        # The screen rewrites its figure in place whatever the list's length: with the default
        # 20 words and with 21, on one job and on every core, each board's row ends at "100%".
        words = [b"damn", b"heck"] + [b"w%02dx" % i for i in range(19)]
        self.boards.append(("MID.BRD", b"Damn the torpedoes, full speed ahead.\r\n" * 3000))
        order = self.write_boards()
        for count in (20, 21):
            for arguments in (("-j1",), ()):
                with self.subTest(words=count, arguments=arguments):
                    self.s.write("QUORVANE.TXT", b"".join(w + b"\r\n" for w in words[:count]))
                    self.write_boards()
                    screen = self.program(arguments=("--max-words=%d" % count, *arguments)).finish()
                    self.assertEqual(screen[4:9], ["Loading Board Files :  3", ""] +
                                     ["Analyzing : %-14s100%%" % name for name in order])
                    self.assertEqual(self.s.read("MSGS/GENERAL.BRD"),
                                     b"BEEP the torpedoes\r\n" * 1500)

    def test_long_and_control_names_on_the_screen(self):
        os.remove(self.s.path("MSGS/SYSOP.BRD"))
        self.s.write("MSGS/ABCDEFGHIJKLMNOP.BRD", b"damn " * 3000)
        self.s.write("MSGS/\x1b[31mRED.BRD", b"heck " * 3000)
        screen = self.program().finish()
        self.assertIn("Analyzing : ABCDEFGHIJKLMNOP.BRD 100%", screen)
        # The escape byte is a glyph: nothing of the name turns the text red or moves the cursor.
        self.assertIn("Analyzing : \u2190[31mRED.BRD  100%", screen)
        self.assertEqual(self.s.read("MSGS/\x1b[31mRED.BRD"), b"BEEP " * 3000)
        self.assertIn("Analyzing : GENERAL.BRD   100%", screen)

    def slow_base(self, boards):
        """A base of its own: a board slow enough to watch, then the `boards` named of a small
        one ("SMALL"), one of 1 MiB ("MID") and one of 30 places far apart ("FEW": stored place
        by place, a slow read each)."""
        s = Scratch(BINARY)
        self.addCleanup(s.close)
        s.write("STATUS.DAT", status_dat(b"MSGS\\"))
        s.write("QUORVANE.TXT", MANY_WORDS)
        s.write("MSGS/BIG.BRD", b"Some ordinary message text, nothing to censor.\r\n" *
                (16 * 1024 * 1024 // 48))
        texts = {"SMALL": b"damn it\r\n",
                 "MID": b"Damn the torpedoes, full speed ahead.\r\n" * 27000,
                 "FEW": (b"damn" + b"." * 20000 + b"\r\n") * 30}
        for name in boards:
            s.write("MSGS/%s.BRD" % name, texts[name])
        return s

    def test_progress_climbs_while_the_board_is_swept(self):
        # Slow reads; a board alone or beside others, on one job, on workers (or scanned
        # ahead, with a journal) and on every core; every run watched at the same time.
        beside, mixed = ("SMALL",), ("SMALL", "MID", "FEW")
        cases = [("alone", (), ()), ("one job", beside, ("-j1",)), ("workers", beside, ("-j4",)),
                 ("every core", beside, ()),
                 ("workers and a journal", beside, ("-j4", "--journal=run.jsonl")),
                 ("one job and a journal", beside, ("-j1", "--journal=run.jsonl")),
                 ("mixed, one job", mixed, ("-j1",)), ("mixed, workers", mixed, ("-j4",)),
                 ("mixed, every core", mixed, ()),
                 ("mixed, one job and a journal", mixed, ("-j1", "--journal=run.jsonl")),
                 ("mixed, workers and a journal", mixed, ("-j4", "--journal=run.jsonl")),
                 ("mixed, every core and a journal", mixed, ("--journal=run.jsonl",))]
        runs = []
        for label, boards, arguments in cases:
            s = self.slow_base(boards)
            pane = Recorded("%sQUORVANE_READ_LOG=%s exec %s" % (
                SLOW, shlex.quote(s.path("reads")), model.shell_command(BINARY, *arguments)),
                80, s.dir, s.path("bytes"), held=True)
            self.addCleanup(pane.close)
            runs.append({"label": label, "s": s, "pane": pane, "rows": {}, "title alone": False})
        for run in runs:
            run["pane"].go()
        # What each screen shows, and when: the boards' rows, and the title before the listing.
        while not all(os.path.exists(run["pane"].done) for run in runs):
            for run in runs:
                # The screen was as read at some moment between these two.
                asked = time.monotonic()
                screen = run["pane"].screen()
                answered = time.monotonic()
                if TITLE in screen and not any(line.startswith("Loading") for line in screen):
                    run["title alone"] = True
                for line in screen:
                    if line.startswith("Analyzing : "):
                        run["rows"].setdefault(line[12:26].strip(), []).append(
                            (asked, answered, line[26:30]))
            time.sleep(0.02)
        idle_reads = int(0.5 / READ_DELAY)
        for run in runs:
            with self.subTest(run["label"]):
                s, rows = run["s"], run["rows"]
                screen = run["pane"].finish()
                self.assertIn("Analyzing : BIG.BRD       100%", screen)
                # On the screen while the word list and the directory are read.
                self.assertTrue(run["title alone"], screen)
                order = [e.name for e in os.scandir(s.path("MSGS"))]
                self.assertEqual(sorted(rows), sorted(order), screen)
                for name, seen in rows.items():
                    # A figure soon after the name: never blank while the board is under way,
                    # not while the program gets as far as it would in 0.5 s on an idle machine
                    # (so many slow reads on one thread). The row was blank at least from the
                    # answer of its first look to the question of its last blank one.
                    blank = [asked for asked, _, field in seen
                             if not re.fullmatch(r" *\d+%", field)]
                    self.assertLess(len(blank), len(seen), (name, seen))
                    first, last = seen[0][1], max(blank, default=seen[0][1])
                    self.assertLess(reads_within(s.path("reads"), first, last), idle_reads,
                                    (name, "blank %.2f s" % (last - first), seen))
                # Every figure the terminal was sent, in order: each board's rises to 100 and
                # never falls back (a board scanned ahead goes on from the figure it showed).
                drawn = figures_drawn(s.read("bytes"))
                self.assertEqual([name for name, _ in drawn], order)
                for name, figures in drawn:
                    self.assertEqual(figures, sorted(figures), name)
                    self.assertEqual(figures[-1:], [100], name)
                if len(order) <= 2:
                    # Its turn comes at once. With six words one sweep serves all passes: the
                    # figure must pass 1/6 long before the end, climbing through many values
                    # sent, several of them seen in turn on the screen: not one late burst.
                    seen = {int(field[:-1]) for _, _, field in rows["BIG.BRD"]
                            if re.fullmatch(r" *\d+%", field)}
                    self.assertGreaterEqual(len([p for p in seen if 20 <= p < 100]), 3,
                                            sorted(seen))
                    sent = dict(drawn)["BIG.BRD"]
                    self.assertGreaterEqual(len([p for p in sent if 20 <= p < 100]), 5, sent)

    def test_narrowed_mid_line_then_widened(self):
        # A name whose field stands past column 60: narrowed to 30 columns while the line is
        # half written, then widened again. One board, so that the line is the one worked on.
        self.big_board(16)
        long_name = "L" * 50 + ".BRD"
        os.rename(self.s.path("MSGS/BIG.BRD"), self.s.path("MSGS/" + long_name))
        pane = self.program(SLOW)
        pane.wait_for("Analyzing : " + long_name + " ")
        pane.resize(30, 25)
        time.sleep(0.4)
        pane.resize(80, 25)
        time.sleep(0.2)
        # Widened mid-line: the line shown again at 80 columns, the figure after the name.
        self.assertRegex("\n".join(pane.screen()),
                         r"(?m)^L*\.BRD +\d+%$")
        screen = pane.finish()
        history = [line.rstrip() for line in pane.screen(history=True) if line.strip()]
        self.assertFalse(any("Illegal" in line for line in history), history)
        # Each update was drawn in place: no row of figures as a file gets them.
        self.assertFalse(any(re.search(r"\d+% +\d+%", line) for line in history), history)
        rows = [line for line in history if "100%" in line]
        self.assertEqual(len(rows), 1, history)
        self.assertRegex(rows[0], r"^L*\.BRD +100%$")
        # The rest of the run is laid out in 80 columns again.
        self.assertIn("Analyzed %d bytes in 1 board files" % (
            os.path.getsize(self.s.path("MSGS/" + long_name))), screen)
        self.assertIn("-" * 40, screen)
        self.assertTerminalBack()

    def progress_rows(self, pane):
        return [line.rstrip() for line in pane.screen() if line.startswith("Analyzing")]

    def type_during_the_run(self, pane):
        """Types a line and a command as the run goes, then checks the row the run is on."""
        before = self.progress_rows(pane)
        pane.keys("xyz", "Enter", "echo LEAKED", "Enter")
        time.sleep(0.5)
        rows = self.progress_rows(pane)
        self.assertEqual(len(rows), len(before), pane.screen())
        self.assertRegex(rows[-1], r"^Analyzing : BIG\.BRD +\d+%$", pane.screen())

    def test_keys_typed_during_the_run_are_not_shown_or_kept(self):
        self.big_board(8)
        pane = self.shell()
        pane.keys(SLOW + model.shell_command(BINARY), "Enter")
        pane.wait_for("Analyzing : BIG.BRD")
        self.type_during_the_run(pane)
        pane.wait_for("Replaced")
        screen = self.after_the_prompt(pane)
        self.assertEqual(self.progress_rows(pane), ["Analyzing : BIG.BRD       100%"])
        text = "\n".join(screen)
        self.assertNotIn("xyz", text)
        self.assertNotIn("LEAKED", text)
        self.assertTrue(any(line == "EXIT=0" for line in screen), screen)
        self.assertTerminalBack()

    def test_stop_and_continue_repaint_the_line(self):
        self.big_board()
        pane = self.shell()
        pane.keys(SLOW + model.shell_command(BINARY), "Enter")
        pane.wait_for("Analyzing : BIG.BRD")
        pane.keys("C-z")
        pane.wait_for("Stopped")
        pane.keys("fg", "Enter")
        # Continued, the run takes the terminal again: typed keys are neither shown nor kept.
        pane.wait_for("Analyzing : BIG.BRD", after="$ fg")
        pane.wait_until_unechoed()
        self.type_during_the_run(pane)
        pane.wait_for("Replaced")
        screen = self.after_the_prompt(pane)
        after_fg = screen[screen.index("$ fg"):]
        shown = [line for line in after_fg if line.endswith("%")]
        # The line the program was on is shown whole again on the row it continues on.
        self.assertEqual(shown[0], "Analyzing : BIG.BRD       100%", screen)
        self.assertNotIn("LEAKED", "\n".join(screen))
        self.assertTerminalBack()

    def prompt_in_shell(self):
        self.s.write("STATUS.DAT", status_dat(b"NOWHERE\\"))
        pane = self.shell()
        pane.keys(model.shell_command(BINARY), "Enter")
        pane.wait_for("Hit any key to return to system")
        return pane

    def after_the_prompt(self, pane):
        """Asks the shell how the program ended; anything the program left in the terminal's
        input would stand in front of the command."""
        time.sleep(0.3)
        pane.keys("stty -g > stty.after; echo EXIT=$?", "Enter")
        pane.wait_for("EXIT=", start=True)
        screen = [line.rstrip() for line in pane.screen()]
        return screen

    def test_keys_at_the_prompt_are_taken_whole(self):
        for key in ["Up", "F5", "M-x", "é", "q"]:
            with self.subTest(key=key):
                pane = self.prompt_in_shell()
                pane.keys(key)
                screen = self.after_the_prompt(pane)
                self.assertIn("$ stty -g > stty.after; echo EXIT=$?", "\n".join(screen))
                self.assertTrue(any(line == "EXIT=0" for line in screen), screen)
                self.assertTerminalBack()

    def test_stop_and_continue_at_the_prompt(self):
        pane = self.prompt_in_shell()
        pane.keys("C-z")
        pane.wait_for("Stopped")
        pane.keys("fg", "Enter")
        pane.wait_for(model.command(BINARY)[0], start=True, after="$ fg")
        # Continued, it says again that it waits for a key.
        pane.wait_for(PROMPT, start=True, after="$ fg")
        pane.wait_until_unechoed()
        pane.keys("-l", "xyz")
        screen = self.after_the_prompt(pane)
        # From the shell's "fg" on: the rows above hold the scratch directory's random name.
        text = "\n".join(screen[screen.index("$ fg"):])
        self.assertNotIn("xyz", text)
        self.assertNotIn("yz", text)
        self.assertIn("$ stty -g > stty.after; echo EXIT=$?", text)
        self.assertTerminalBack()

    def bottom(self, pane, count):
        rows = [line.rstrip() for line in pane.screen()]
        rows = [row for row in rows if row]
        return rows[-count:]

    def wait_for_bottom(self, pane, rows, timeout=10):
        deadline = time.time() + timeout
        while self.bottom(pane, len(rows)) != rows:
            if time.time() > deadline:
                self.fail("%r never ended the screen:\n%s" % (rows, "\n".join(pane.screen())))
            time.sleep(0.05)

    def test_the_prompt_after_a_resize(self):
        self.s.write("STATUS.DAT", status_dat(b"NOWHERE\\"))
        pane = self.program("exec 2>/dev/null;")
        pane.wait_for(PROMPT)
        pane.resize(20, 25)
        self.wait_for_bottom(pane, ["Hit any key to", "return to system"])
        pane.resize(80, 25)
        self.wait_for_bottom(pane, [PROMPT])
        pane.keys("q")
        screen = pane.finish()
        rows = [row for row in screen if row]
        self.assertEqual(rows[-2:], [PROMPT, "EXIT=76"])
        self.assertTerminalBack()

    def test_a_background_run_brought_forward_at_the_prompt(self):
        self.s.write("STATUS.DAT", status_dat(b"NOWHERE\\"))
        pane = self.shell()
        pane.keys(model.shell_command(BINARY) + " 2>/dev/null &", "Enter")
        pane.wait_for(PROMPT)
        time.sleep(0.3)
        pane.keys("fg", "Enter")
        # The shell names the job it brings forward; the program says again that it waits.
        job = model.shell_command(BINARY) + " 2> /dev/null"
        deadline = time.time() + 10
        while True:
            rows = self.bottom(pane, 4)  # the job's line may wrap
            if rows[-1] == PROMPT and "".join(rows[:-1]).endswith(job):
                break
            if time.time() > deadline:
                self.fail("no prompt after the job:\n%s" % "\n".join(pane.screen()))
            time.sleep(0.05)
        pane.wait_until_unechoed()
        pane.keys("q")
        screen = self.after_the_prompt(pane)
        after_fg = screen[max(i for i, row in enumerate(screen) if row.startswith(PROMPT)) - 1:]
        self.assertFalse(any("Analyzing" in row or "%" in row for row in after_fg), screen)
        self.assertTrue(any(line == "EXIT=0" for line in screen), screen)
        self.assertTerminalBack()

    def test_ending_signals_put_the_terminal_back(self):
        # Where the program is, how the signal comes (a key or kill), the status it dies with.
        cases = [("Ctrl-\\ at the prompt", "prompt", "C-\\", 131),
                 ("Ctrl-\\ during a run", "run", "C-\\", 131),
                 ("Ctrl-C during a run", "run", "C-c", 130),
                 ("SIGTERM during a run", "run", "TERM", 143),
                 ("SIGHUP during a run", "run", "HUP", 129)]
        for label, place, signal, status in cases:
            with self.subTest(label):
                if place == "prompt":
                    self.s.write("STATUS.DAT", status_dat(b"NOWHERE\\"))
                    pane = self.program("exec 2>/dev/null;")
                    pane.wait_for("Hit any key to return to system")
                else:
                    self.s.write("STATUS.DAT", status_dat(b"MSGS\\"))
                    self.big_board(8)
                    pane = self.program("echo $BASHPID > run.pid; " + SLOW)
                    pane.wait_for("Analyzing : BIG.BRD")
                if signal.startswith("C-"):
                    pane.keys(signal)
                else:
                    os.kill(int(self.s.read("run.pid")), getattr(signal_module, "SIG" + signal))
                screen = pane.finish()
                # Nothing echoes the key: the shell's report may follow on the same row.
                self.assertTrue(any(line.endswith("EXIT=%d" % status) for line in screen), screen)
                self.assertTerminalBack()

if __name__ == "__main__":
    unittest.main()
