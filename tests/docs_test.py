"""The README's cron and systemd examples, run as written.

Usage: docs_test.py BINARY

The host paths of the examples (/srv/dos, /var/lib/quorvane, /var/log, /usr/bin/quorvane) are
moved into a scratch directory, and the user bbs is the unprivileged user 65534 (or, when the
tests do not run as root, the user running them). A crontab line runs through /bin/sh in the
environment cron gives it: HOME, LOGNAME, SHELL=/bin/sh, PATH=/usr/bin:/bin and the crontab's
own variables; what it prints is what cron would mail. A unit passes `systemd-analyze verify`
and its service runs as systemd would start it: its user, environment and command, stdout
appended to the StandardOutput= file, stderr to the journal only with StandardError=journal.
"""

import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import model

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
DEMO_BOARD = os.path.join(SOURCE_DIR, "examples", "demo-board")
AS_ROOT = os.geteuid() == 0
USER = 65534 if AS_ROOT else os.geteuid()
GROUP = 65534 if AS_ROOT else os.getegid()


def readme():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        return f.read()


def section(text, heading):
    start = text.index("\n" + heading + "\n")
    end = re.search(r"^#{2,3} ", text[start + len(heading) + 2:], re.M)
    return text[start:start + len(heading) + 2 + (end.start() if end else len(text))]


def blocks(text, language):
    return re.findall(r"^```%s\n(.*?)^```$" % language, text, re.M | re.S)


CRON = section(readme(), "### From cron or a systemd timer")


class Host:
    """The examples' host paths under a scratch directory, with a base that DOS made."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="quorvane-docs-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.chmod(self.root, 0o755)
        self.paths = {}
        for path in ("/usr/bin/quorvane", "/srv/dos", "/var/lib/quorvane", "/var/log",
                     "/home/bbs"):
            self.paths[path] = self.root + path
        # A copy of the binary that the BBS user can run wherever the build is.
        os.makedirs(self.path("/usr/bin"))
        shutil.copy(BINARY, self.path("/usr/bin/quorvane"))
        os.makedirs(self.path("/var/log"))
        self.home = self.path("/home/bbs")
        base = self.path("/srv/dos/TG")
        os.makedirs(os.path.join(base, "MSGS"))
        with open(os.path.join(base, "STATUS.DAT"), "wb") as f:
            f.write(model.status_dat(b"C:\\TG\\MSGS\\"))
        shutil.copy(os.path.join(DEMO_BOARD, "QUORVANE.TXT"), base)
        for board in glob.glob(os.path.join(DEMO_BOARD, "MSGS", "*.BRD")):
            shutil.copy(board, os.path.join(base, "MSGS"))
        os.makedirs(self.home)
        # The boards and the home directory are the BBS user's, as the README has them.
        for directory in (base, self.home):
            for path in [directory] + glob.glob(directory + "/**", recursive=True):
                os.chown(path, USER, GROUP)

    def path(self, path):
        return self.root + path

    def moved(self, text):
        """`text` with the examples' host paths moved into the scratch directory."""
        for path in sorted(self.paths, key=len, reverse=True):
            text = re.sub(re.escape(path) + r"(?=[/\s'\"]|$)", self.paths[path], text)
        return text

    def boards(self):
        base = self.path("/srv/dos/TG/MSGS")
        contents = {}
        for name in os.listdir(base):
            with open(os.path.join(base, name), "rb") as f:
                contents[name] = f.read()
        return contents

    def as_user(self, command, environment, **options):
        prefix = ["setpriv", "--reuid=%d" % USER, "--regid=%d" % GROUP, "--clear-groups"]
        return subprocess.run((prefix if AS_ROOT else []) + command, env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60, **options)

    def cron(self, crontab, line):
        """Runs the job of `line` as cron would, with the variables of `crontab`; returns what
        cron would mail and the shell's status."""
        environment = {"HOME": self.home, "LOGNAME": "bbs", "SHELL": "/bin/sh",
                       "PATH": "/usr/bin:/bin"}
        for variable in re.findall(r"^([A-Za-z_][A-Za-z0-9_]*)=(.*)$", crontab, re.M):
            environment[variable[0]] = self.moved(variable[1])
        fields = line.split(None, 5)
        self.assertIsCronJob(fields)
        result = self.as_user(["/bin/sh", "-c", self.moved(fields[5])], environment,
                              cwd=self.home)
        return result.stdout, result.returncode

    @staticmethod
    def assertIsCronJob(fields):
        if len(fields) != 6 or not all(re.fullmatch(r"[\d*,/-]+", f) for f in fields[:5]):
            raise AssertionError("not a crontab job line: %r" % " ".join(fields))


def jobs(crontab):
    return [line for line in crontab.splitlines() if line and not re.match(r"^\w+=|^#", line)]


class CronExamples(unittest.TestCase):
    def setUp(self):
        self.crontabs = blocks(CRON, "crontab")
        self.assertEqual(len(self.crontabs), 2, "the plain run and the journaled one")
        self.host = Host(self)

    def test_hourly_run_is_silent_appends_its_log_and_mails_quorvanes_status(self):
        crontab = self.crontabs[0]
        [job] = jobs(crontab)
        original = self.host.boards()
        for _ in range(2):
            self.assertEqual(self.host.cron(crontab, job), (b"", 0))
        censored = self.host.boards()
        self.assertNotEqual(censored, original)
        self.assertEqual({k: len(v) for k, v in censored.items()},
                         {k: len(v) for k, v in original.items()})
        with open(os.path.join(self.host.home, "quorvane.log"), "rb") as f:
            log = f.read()
        self.assertEqual(log.count(b"Replaced 11 specific words\r\n"), 1)
        self.assertEqual(log.count(b"Replaced 0 specific words\r\n"), 1)

        # Without the drive: the report in the log, and quorvane's own status in the mail.
        without_drive = re.sub(r"^QUORVANE_DRIVE_C=.*\n", "", crontab, flags=re.M)
        self.assertEqual(self.host.cron(without_drive, job),
                         (b"quorvane failed: status 68\n", 0))
        with open(os.path.join(self.host.home, "quorvane.log"), "rb") as f:
            log = f.read()
        self.assertIn(b"Device unavailable in module QUORVANE", log)
        self.assertIn(b"quorvane: drive C: is not mapped", log)

        # The directory spelt in another case than DOS made it: quorvane's own usage status.
        lower = job.replace("/srv/dos/TG", "/srv/dos/tg")
        self.assertEqual(self.host.cron(crontab, lower), (b"quorvane failed: status 2\n", 0))

    def test_journaled_run_in_the_owners_directory_and_old_journals_pruned(self):
        # The journal directory, made as the README makes it (bbs being the boards' owner).
        [make] = [line for block in blocks(CRON, "sh") for line in block.splitlines()
                  if "/var/lib/quorvane" in line]
        command = shlex.split(self.host.moved(make))
        self.assertEqual(command[0], "sudo")
        command = [str(USER) if word == "bbs" else word for word in command[1:]]
        if not AS_ROOT:
            command = [w for i, w in enumerate(command)
                       if w not in ("-o", "-g") and command[i - 1] not in ("-o", "-g")]
        subprocess.run(command, check=True)
        directory = self.host.path("/var/lib/quorvane")
        self.assertEqual((os.stat(directory).st_uid, os.stat(directory).st_mode & 0o777),
                         (USER, 0o700))

        crontab = self.crontabs[1]
        run, prune = jobs(crontab)
        self.assertEqual(self.host.cron(crontab, run), (b"", 0))
        [journal] = os.listdir(directory)
        self.assertRegex(journal, r"^quorvane-\d{8}T\d{6}Z\.jsonl$")
        self.assertEqual(os.stat(os.path.join(directory, journal)).st_uid, USER)
        with open(os.path.join(self.host.home, "quorvane.log"), "rb") as f:
            self.assertIn(b"Replaced 11 specific words\r\n", f.read())

        # The nightly prune: a journal of 31 days ago goes; today's and other files stay.
        month_ago = time.time() - 31 * 86400
        for name in ("quorvane-20261124T121500Z.jsonl", "notes.txt"):
            path = os.path.join(directory, name)
            open(path, "w").close()
            os.chown(path, USER, GROUP)
            os.utime(path, (month_ago, month_ago))
        self.assertEqual(self.host.cron(crontab, prune), (b"", 0))
        self.assertEqual(sorted(os.listdir(directory)), sorted([journal, "notes.txt"]))


def units():
    found = {}
    for block in blocks(CRON, "ini"):
        name = re.match(r"# (\S+)\n", block).group(1)
        found[name] = block
    return found


def settings(unit, section_name):
    body = re.search(r"^\[%s\]\n(.*?)(?=^\[|\Z)" % section_name, unit, re.M | re.S).group(1)
    pairs = {}
    for key, value in re.findall(r"^(\w+)=(.*)$", body, re.M):
        pairs.setdefault(key, []).append(value)
    return pairs


class SystemdExamples(unittest.TestCase):
    def setUp(self):
        self.units = units()
        self.assertEqual(sorted(self.units), ["quorvane.service", "quorvane.timer"])
        self.host = Host(self)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_units_pass_systemd_analyze_verify(self):
        directory = os.path.join(self.host.root, "units")
        os.mkdir(directory)
        for name, unit in self.units.items():
            with open(os.path.join(directory, name), "w") as f:
                f.write(self.host.moved(unit))
        result = subprocess.run(["systemd-analyze", "verify", "--man=no",
                                 *sorted(glob.glob(directory + "/*"))],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        # User=bbs may be unknown here; anything else it says is a fault of the units.
        said = [line for line in result.stdout.decode().splitlines() if "bbs" not in line]
        self.assertEqual((result.returncode, said), (0, []), result.stdout.decode())

    def test_service_logs_the_output_and_journals_the_warnings(self):
        service = settings(self.units["quorvane.service"], "Service")
        self.assertEqual(service["User"], ["bbs"])
        self.assertEqual(service["Type"], ["oneshot"])
        environment = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.host.home}
        for assignment in service.get("Environment", []):
            for pair in shlex.split(assignment):
                key, value = pair.split("=", 1)
                environment[key] = self.host.moved(value)
        # A list of 21 words: the run warns that only 20 are used.
        with open(self.host.path("/srv/dos/TG/QUORVANE.TXT"), "ab") as f:
            f.write(b"".join(b"word%02d\r\n" % n for n in range(21)))
        [output] = service["StandardOutput"]
        self.assertTrue(output.startswith("append:"), output)
        log = self.host.moved(output[len("append:"):])
        with open(log, "ab") as stdout:
            stderr = subprocess.PIPE if service.get("StandardError") == ["journal"] else stdout
            prefix = ["setpriv", "--reuid=%d" % USER, "--regid=%d" % GROUP, "--clear-groups"]
            [command] = service["ExecStart"]
            result = subprocess.run((prefix if AS_ROOT else [])
                                    + shlex.split(self.host.moved(command)),
                                    env=environment, stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=stderr, cwd=service.get("WorkingDirectory", ["/"])[0],
                                    timeout=60)
        self.assertEqual(result.returncode, 0)
        with open(log, "rb") as f:
            logged = f.read()
        self.assertIn(b"Replaced 11 specific words\r\n", logged)
        self.assertNotIn(b"quorvane:", logged)
        self.assertIn(b"quorvane: QUORVANE.TXT: only the first 20 words are used",
                      result.stderr or b"")

    def test_timer_starts_the_service_hourly(self):
        timer = settings(self.units["quorvane.timer"], "Timer")
        self.assertEqual(timer["OnCalendar"], ["*-*-* *:15:00"])
        self.assertEqual(settings(self.units["quorvane.timer"], "Install")["WantedBy"],
                         ["timers.target"])


def windows_manual():
    """The manual of the Windows download as text: the man page rendered for the Windows host
    as the zip's quorvane.txt is (without its CR LF)."""
    page = os.path.join(SOURCE_DIR, "doc", "quorvane.1")
    rendered = subprocess.run(["groff", "-t", "-man", "-Tlatin1", "-rwindows=1", "-P-c", page],
                              check=True, capture_output=True).stdout
    return subprocess.run(["col", "-bx"], input=rendered, check=True, capture_output=True,
                          env=dict(os.environ, LC_ALL="C")).stdout.decode("latin-1")


# A POSIX host path: rooted at "/" and two names or more deep, or one of the POSIX tree's tops.
# (A Windows switch such as /TN, a drive path or a relative msgs/general.brd is none.)
POSIX_PATH = re.compile(r"(?<![\w.:\\/%~-])/(?:(?:[\w.-]+/)+[\w.-]*|"
                        r"(?:srv|var|tmp|usr|home|etc|opt|mnt|dev|run|root|proc|bin|lib)\b)")


class WindowsManualExamples(unittest.TestCase):
    """The Windows manual's examples name the host's paths as Windows spells them."""

    def test_no_posix_host_path(self):
        self.assertEqual(POSIX_PATH.findall(windows_manual()), [])
        for posix in ("/srv/bbs/tg", "cd /srv", "x /tmp y", "/var/lib/quorvane/"):
            self.assertTrue(POSIX_PATH.search(posix), posix)
        for windows in ("schtasks /Create /TN QUORVANE /SC HOURLY", "C:\\BBS\\TG",
                        "quorvane msgs/general.brd", "cmd /c del @path", "/d D:\\dosbox"):
            self.assertIsNone(POSIX_PATH.search(windows), windows)

    def test_journal_lines_name_windows_paths(self):
        # Each path of a journal example, undone from its JSON, is a drive path.
        values = re.findall(r'"(?:directory|base|path)":("(?:[^"\\]|\\.)*")', windows_manual())
        self.assertTrue(values, "no journal example")
        for value in values:
            self.assertRegex(json.loads(value), r"^[A-Z]:\\[^/]*$")


# Only where scripts/test-windows.sh names the exe to run under wine (QUORVANE_EXE); the native
# run has no such case at all, rather than one that always skips.
if os.environ.get("QUORVANE_EXE"):
    class TaskSchedulerExample(unittest.TestCase):
        """The README's schtasks line: the command of its task, run by cmd under wine as the Task
        Scheduler would run it (scripts/test-windows.sh sets QUORVANE_EXE)."""

        def test_the_tasks_command_logs_the_run_and_ends_with_quorvanes_status(self):
            section_text = section(readme(), "#### Running it on Windows from the Task Scheduler")
            [line] = [l for b in blocks(section_text, "bat") for l in b.splitlines()
                      if l.startswith("schtasks /Create ")]
            command = re.search(r' /TR "(.*)"$', line).group(1)
            scratch = tempfile.mkdtemp(prefix="quorvane-docs-")
            self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
            base = os.path.join(scratch, "dosbox", "c", "TG")
            os.makedirs(os.path.join(base, "MSGS"))
            with open(os.path.join(base, "STATUS.DAT"), "wb") as f:
                f.write(model.status_dat(b"C:\\TG\\MSGS\\"))
            shutil.copy(os.path.join(DEMO_BOARD, "QUORVANE.TXT"), base)
            for board in glob.glob(os.path.join(DEMO_BOARD, "MSGS", "*.BRD")):
                shutil.copy(board, os.path.join(base, "MSGS"))

            def windows(path):
                return "Z:" + os.path.abspath(path).replace("/", "\\")
            moved = command.replace("C:\\QUORVANE\\quorvane.exe", windows(os.environ["QUORVANE_EXE"]))
            moved = moved.replace("D:\\dosbox", windows(os.path.join(scratch, "dosbox")))
            log = os.path.join(scratch, "dosbox", "quorvane.log")
            for drive, status, said in ((True, 0, b"Replaced 11 specific words\r\n"),
                                        (False, 76, b"Path not found in module QUORVANE")):
                with self.subTest(drive=drive):
                    text = moved if drive else re.sub(r"^set QUORVANE_DRIVE_C=[^&]*&& ", "",
                                                      moved.replace("cmd /c ", "", 1))
                    if not drive:
                        text = "cmd /c " + text
                    self.assertTrue(text.startswith("cmd /c "), text)
                    result = subprocess.run(["wine", "cmd", "/c", text[len("cmd /c "):]],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, timeout=120)
                    self.assertEqual(result.returncode, status, result.stderr)
                    with open(log, "rb") as f:
                        self.assertIn(said, f.read())

        def test_the_manuals_journaled_task_keeps_every_runs_journal(self):
            # The Windows manual's hourly task with a journal, in a directory made once (its
            # prune line takes forfiles, which wine lacks).
            [line] = [l.strip() for l in windows_manual().splitlines()
                      if l.strip().startswith("schtasks /Create ") and "--journal=" in l]
            command = re.search(r' /TR "cmd /c (.*)"$', line).group(1)
            scratch = tempfile.mkdtemp(prefix="quorvane-docs-")
            self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
            bbs = os.path.join(scratch, "BBS")
            base = os.path.join(bbs, "TG")
            os.makedirs(os.path.join(base, "MSGS"))
            os.makedirs(os.path.join(bbs, "JOURNALS"))
            with open(os.path.join(base, "STATUS.DAT"), "wb") as f:
                f.write(model.status_dat(b"MSGS\\"))
            shutil.copy(os.path.join(DEMO_BOARD, "QUORVANE.TXT"), base)
            for board in glob.glob(os.path.join(DEMO_BOARD, "MSGS", "*.BRD")):
                shutil.copy(board, os.path.join(base, "MSGS"))

            def windows(path):
                return "Z:" + os.path.abspath(path).replace("/", "\\")
            moved = command.replace("C:\\QUORVANE\\quorvane.exe",
                                    windows(os.environ["QUORVANE_EXE"]))
            moved = moved.replace("C:\\BBS", windows(bbs))
            for _ in range(2):
                result = subprocess.run(["wine", "cmd", "/c", moved], stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(bbs, "quorvane.log"), "rb") as f:
                log = f.read()
            # Both runs' output, the second's appended; the second has nothing left to replace.
            self.assertEqual(log.count(b"Replaced 11 specific words\r\n"), 1, log)
            self.assertEqual(log.count(b"Replaced 0 specific words\r\n"), 1, log)
            journals = sorted(glob.glob(os.path.join(bbs, "JOURNALS", "quorvane-*.jsonl")))
            self.assertEqual(len(journals), 2, journals)
            for journal in journals:
                with open(journal, "rb") as f:
                    header = json.loads(f.readline())
                self.assertEqual(header["directory"], windows(base))


if __name__ == "__main__":
    unittest.main()
