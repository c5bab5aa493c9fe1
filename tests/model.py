"""A plain model of what QUORVANE writes, for the end-to-end tests.

It follows the documented behaviour step by step, with none of the program's shortcuts: one
pass per word over blocks that share length - 1 bytes, and a stream console that counts the
bytes of the current line in 8 bits.
"""

import json
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

TITLE = b"QUORVANE (4.62\xe1eta) Telegard Message Base Censor Utility"
RULE = b"-" * 40
CRLF = b"\r\n"


# A binary built for another processor runs through an emulator: QUORVANE_EMULATOR holds its
# command line (ctest sets it from the build's emulator); it is empty for a native binary.
EMULATOR = shlex.split(os.environ.get("QUORVANE_EMULATOR", ""))


def crc32c(data):
    """CRC-32C (Castagnoli) of `data`, as the journal's seal takes it."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def sealed(fields):
    """The journal line of `fields` (a dict, in order) sealed as the program seals its lines:
    its CRC-32C as the last field; bytes, without the line end."""
    text = json.dumps(fields, separators=(",", ":"), ensure_ascii=False).encode()[:-1]
    return text + b',"crc":"%08x"}' % crc32c(text)


def command(binary, *arguments):
    """The command line that runs `binary` with `arguments` on this host."""
    return [*EMULATOR, binary, *arguments]


def preload(shim):
    """The environment that preloads `shim` into the program under test: through the emulator
    (qemu-user), which hands it to the emulated program alone; the host's loader would try to
    load it into the emulator itself."""
    return {"QEMU_SET_ENV": "LD_PRELOAD=" + shim} if EMULATOR else {"LD_PRELOAD": shim}


def shell_command(binary, *arguments):
    """command() quoted for a shell."""
    return " ".join(shlex.quote(a) for a in command(binary, *arguments))


UPPER = bytes(c - 32 if 97 <= c <= 122 else c for c in range(256))


def upper(data):
    return bytes(data).translate(UPPER)  # a to z only


def beep(length):
    return b"B" + b"E" * (length - 2) + b"P"


def round_half_even(x):
    return int(round(x))  # Python's round() goes to even on halfway cases


WORD_BYTES = set(b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") | set(
    range(0x80, 0x9B)) | set(range(0xA0, 0xA6)) | {0xE1}


def allowed(text, offset, length, whole_words=False, exceptions=()):
    """-w and --except over `text`, the whole file upper-cased as the place's block read it."""
    if whole_words:
        if offset > 0 and text[offset - 1] in WORD_BYTES:
            return False
        if offset + length < len(text) and text[offset + length] in WORD_BYTES:
            return False
    for exception in exceptions:
        for e in range(max(0, offset + length - len(exception)), offset + 1):
            if text[e:e + len(exception)] == exception:
                return False
    return True


def censor(data, words, block_size=10000, numerator=0, writes=None, whole_words=False,
           exceptions=(), locked=()):
    """All passes over one file. Returns (new bytes, replacements, percentages); each write
    made is appended to `writes` as (offset, beep word) when a list is given. With
    `whole_words` and `exceptions` (upper case), only the places allowed() are replaced. A
    place that meets one of `locked` (offset, length), another program's record locks, is
    left alone."""
    data = bytearray(data)
    replaced = 0
    percentages = []
    for word in words:
        length = len(word)
        base = 0
        remaining = len(data)
        while length <= remaining:
            block = upper(bytes(data[base:base + block_size]))
            as_read = upper(bytes(data)) if whole_words or exceptions else b""
            numerator += len(block)
            percentages.append(round_half_even(numerator * 100 / (len(data) * len(words))))
            p = block.find(word)
            while p >= 0:
                at = base + p
                if (not allowed(as_read, at, length, whole_words, exceptions) or
                        any(at < o + n and o < at + length for o, n in locked)):
                    p = block.find(word, p + 1)
                    continue
                data[base + p:base + p + length] = beep(length)
                if writes is not None:
                    writes.append((base + p, beep(length)))
                replaced += 1
                p = block.find(word, p + 1)
            if len(block) < length:
                break
            base += len(block) + 1 - length
            remaining = len(data) - base
    return bytes(data), replaced, percentages


# The words QUORVANE.TXT gives without --max-words; a longer list's stream shows each figure
# only when it changes.
DEFAULT_MAX_WORDS = 20


def shown_figures(percentages, words):
    """The figures a stream shows of a file's `percentages` with a list of `words`: every one,
    or past the default list's length only those that differ from the figure shown before."""
    if len(words) <= DEFAULT_MAX_WORDS:
        return list(percentages)
    return [p for i, p in enumerate(percentages) if i == 0 or p != percentages[i - 1]]


def field(value):
    text = str(value).encode()
    return text.rjust(3) + b"%" if len(text) <= 3 else b"%" + text + b"%"


def number(value):
    return (b" " if value >= 0 else b"-") + str(abs(value)).encode() + b" "


class Stream:
    """The stream console: CR LF line ends, the fit rule on an 8-bit column."""

    def __init__(self, width=80):
        self.width = width
        self.out = bytearray()
        self.column = 1

    def _put(self, data):
        self.out += data
        self.column = (self.column + len(data)) % 256

    def _fit(self, n):
        k = (self.column - 1) % 256
        if k >= 1 and k + n > self.width:
            self.line_end()

    def line_end(self):
        self.out += CRLF
        self.column = 1

    def text(self, data, end_line=False):
        self._fit(len(data))
        self._put(data)
        if end_line:
            self.line_end()

    def number(self, value):
        item = number(value)
        self._fit(len(item))
        self._put(item)

    def field(self, value):
        self._put(field(value))

    def bell(self):
        self.out += b"\x07"

    def title(self):
        self.text(b"", True)
        self.text(TITLE, True)
        self.text(CREDIT, True)
        self.text(b"", True)

    def summary(self, analysed, boards, replaced):
        self.text(b"", True)
        self.text(RULE, True)
        self.text(b"Analyzed")
        self.number(analysed)
        self.text(b"bytes in")
        self.number(boards)
        self.text(b"board files", True)
        self.text(b"Replaced")
        self.number(replaced)
        self.text(b"specific words", True)
        self.text(RULE, True)


# The credit line names the host the binary was built for.
CREDIT = b"Release 4.62 beta, 22 December 2026, for %s hosts" % (
    b"Windows" if os.environ.get("QUORVANE_HOST") == "wine" else b"Linux")


def early_end(message, closing):
    """The whole output of a run that one of the program's own checks ended: the title, the
    bell, the message items (the last ends its line) and the closing line."""
    out = Stream()
    out.title()
    out.bell()
    for i, item in enumerate(message):
        out.text(item, i == len(message) - 1)
    out.text(closing, True)
    return bytes(out.out)


class Scratch:
    """A scratch board directory in which the built binary runs."""

    def __init__(self, binary):
        self.binary = os.path.abspath(binary)
        self.dir = tempfile.mkdtemp(prefix="quorvane-")

    def close(self):
        subprocess.run(["chattr", "-R", "-i", self.dir], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def run(self, *args, env=None, stdin=subprocess.DEVNULL, prefix=()):
        full_env = dict(os.environ)
        full_env.update(env or {})
        if "LD_PRELOAD" in full_env:
            full_env.update(preload(full_env.pop("LD_PRELOAD")))
        return run_started([*prefix, *command(self.binary, *args)], cwd=self.dir, stdin=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                           timeout=120)


# Wine's loader, now and then, cannot lay out a new process (it finds the address of the
# shared user data taken) and exits with 1 before the program's first instruction, saying so on
# stderr. Only that line, with status 1 and nothing on stdout, is taken for the host's failure.
HOST_START_FAILURE = b"wine: failed to map the shared user data"
HOST_START_TRIES = 3


def host_failed_to_start(returncode, stdout, stderr):
    """Whether a run ended before the program started, through its host's own fault."""
    return returncode == 1 and stdout == b"" and HOST_START_FAILURE in stderr


def run_started(arguments, **options):
    """subprocess.run of the program, started again (up to HOST_START_TRIES times in all)
    while its host fails to start it; the program's own ends are never retried."""
    for _ in range(HOST_START_TRIES):
        result = subprocess.run(arguments, **options)
        if not host_failed_to_start(result.returncode, result.stdout, result.stderr):
            break
    return result


class KillClock:
    """Moments to kill a run at, spread over the length of a whole run as measured on this build
    and this machine (a sanitized build is several times slower). A run that ends before its
    kill sets that length to the time it took: load that eases after the measurement must not
    leave the kills landing after the runs."""

    def __init__(self, rng, seconds):
        self.rng = rng
        self.seconds = seconds

    @staticmethod
    def measure(run, times=3, reset=lambda: None):
        """The shortest of a few calls of `run`, in seconds; `reset`, untimed, follows each."""
        lengths = []
        for _ in range(times):
            started = time.monotonic()
            run()
            lengths.append(time.monotonic() - started)
            reset()
        return min(lengths)

    def kill(self, process):
        """Sends SIGKILL to `process` at a random moment of its run, unless it ends first, which
        shortens the runs to come. The caller waits for the process."""
        started = time.monotonic()
        delay = self.rng.uniform(0, self.seconds * 0.9)
        pidfd = os.pidfd_open(process.pid)
        try:
            ended = select.select([pidfd], [], [], delay)[0]
        finally:
            os.close(pidfd)
        if ended:
            self.seconds = min(self.seconds, time.monotonic() - started)
        else:
            process.send_signal(signal.SIGKILL)


def status_dat(message_path, fields=None):
    """A STATUS.DAT whose first string fields are the usual paths and whose fifth is the
    message path; each field is a length byte and 79 bytes."""
    fields = list(fields or [b"C:\\TG\\GFILES\\", b"C:\\TG\\AFILES\\", b"C:\\TG\\MENUS\\",
                             b"C:\\TG\\TRAP\\"])
    fields.insert(4, message_path)
    fields += [b"C:\\TG\\TEMP\\", b"C:\\TG\\SWAP\\"]
    data = b""
    for f in fields:
        data += bytes([len(f)]) + f.ljust(79, b"\0")
    return data + b"\0" * 200


def listed_name(name):
    """A listed board name as a stream shows it: each byte below 32 as "?"."""
    return bytes(c if c >= 32 else 0x3F for c in name)


def board_run(boards, words, progress=True):
    """Stdout and new contents of a board run, to a stream, over `boards` [(name bytes, data)]
    in listing order; without `progress` the percentage fields are left out, and one blank
    stands before "100%"."""
    out = Stream()
    out.title()
    out.text(b"Loading Board Files : ")
    for i in range(len(boards)):
        out.number(i + 1)
    out.text(b"", True)
    out.text(b"", True)
    analysed = replaced = 0
    contents = {}
    for name, data in boards:
        out.text(b"Analyzing : ")
        out.text(listed_name(name))
        new, count, percentages = censor(data, words)
        if progress:
            for p in shown_figures(percentages, words):
                out.field(p)
        # Without the fields a blank keeps the name and the figure apart.
        out.text(b"100%" if progress else b" 100%", True)
        analysed += len(data)
        replaced += count
        contents[name] = new
    out.summary(analysed, len(boards), replaced)
    return bytes(out.out), contents
