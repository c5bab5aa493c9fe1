"""Permissions and media: a read-only board (an unprivileged user, an immutable file), a
read-only file system, a full file system, and standard output that cannot be written (the
full device, a pipe closed during or before the run). Each ends with its report, or, for
standard output, leaves the run unaffected. Cases the kernel refuses here are skipped."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import base_check
import host
import model

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvane")
WORDS = [b"DAMN", b"HECK"]
BOARD = b"Damn this heck of a board. damn! heck.\r\n" * 300
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def works(command):
    try:
        return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class MediaTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quorvane-media-")
        os.chmod(self.root, 0o755)
        self.files = {"QUORVANE.TXT": b"damn\r\nheck\r\n", "STATUS.DAT": model.status_dat(b"MSGS\\"),
                      "MSGS/GENERAL.BRD": BOARD}
        self.censored = dict(self.files)
        self.censored["MSGS/GENERAL.BRD"] = model.censor(BOARD, WORDS)[0]
        self.reset()

    def reset(self):
        """The board as it was before any run, and nothing else."""
        for entry in os.listdir(self.root):
            path = os.path.join(self.root, entry)
            shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
        for name, data in self.files.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def tearDown(self):
        subprocess.run(["chattr", "-R", "-i", self.root], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def run_binary(self, arguments=(), prefix=(), **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        return subprocess.run([*prefix, *model.command(BINARY, *arguments)], cwd=self.root,
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60,
                              **kwargs)

    def in_namespace(self, script, arguments=()):
        """Runs the binary at the end of `script` (shell, in a mount namespace of its own)."""
        if not works(["unshare", "-m", "true"]):
            self.skipTest("no mount namespaces here")
        command = model.shell_command(BINARY, *arguments)
        return subprocess.run(["unshare", "-m", "sh", "-c", script.replace("RUN", command)],
                              cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)

    def assert_ended(self, result, report, files):
        self.assertEqual(base_check.report_of(result.stdout), report, result.stdout[-300:])
        self.assertEqual(result.returncode, base_check.CATALOGUE.get(report, 0), result.stderr)
        self.assertEqual(base_check.snapshot(self.root), files)

    @host.native_only("setpriv would drop the privileges of wine, not of the program")
    def test_read_only_board_for_an_unprivileged_user(self):
        if not works([*NOBODY, "true"]):
            self.skipTest("setpriv cannot drop privileges here")
        os.chmod(self.root, 0o777)  # the listing is made in the board's main directory
        with self.subTest("board with words"):
            result = self.run_binary(prefix=NOBODY)
            self.assert_ended(result, b"Path/File access error", self.files)
        with self.subTest("read-only file without words is passed"):
            self.files["MSGS/CLEAN.BRD"] = b"nothing to see\r\n"
            with open(self.path("MSGS/CLEAN.BRD"), "wb") as f:
                f.write(self.files["MSGS/CLEAN.BRD"])
            result = self.run_binary(["msgs\\clean.brd"], prefix=NOBODY)
            self.assert_ended(result, None, self.files)

    def test_immutable_board(self):
        if not works(["chattr", "+i", self.path("MSGS/GENERAL.BRD")]):
            self.skipTest("chattr +i is not supported on this file system")
        for arguments in ([], ["msgs\\general.brd"]):
            with self.subTest(arguments=arguments):
                self.assert_ended(self.run_binary(arguments), b"Path/File access error",
                                  self.files)

    @host.native_only("wine's files are opened by the wineserver, outside the mount namespace")
    def test_read_only_file_system(self):
        remount = "mount --bind {0} {0} && mount -o remount,ro,bind {0} && RUN"
        with self.subTest("whole board: the first replacement fails"):
            result = self.in_namespace(remount.format(shlex.quote(self.root)))
            self.assert_ended(result, b"Path/File access error", self.files)
        with self.subTest("message directory only: the first replacement fails"):
            result = self.in_namespace(remount.format(shlex.quote(self.path("MSGS"))))
            self.assert_ended(result, b"Path/File access error", self.files)
        with self.subTest("single file"):
            result = self.in_namespace(remount.format(shlex.quote(self.root)),
                                       ["msgs\\general.brd"])
            self.assert_ended(result, b"Path/File access error", self.files)

    def full_tmpfs(self, arguments):
        """Runs on a small tmpfs holding a copy of the board, filled up; copies the result back."""
        stage = tempfile.mkdtemp(prefix="quorvane-tmpfs-")
        try:
            q = {"root": shlex.quote(self.root), "stage": shlex.quote(stage)}
            script = ("mount -t tmpfs -o size=256k tmpfs {stage} && cp -a {root}/. {stage}/ && "
                      "{{ dd if=/dev/zero of={stage}/FILL bs=4096 2>/dev/null; true; }} && "
                      "cd {stage} && RUN; status=$?; rm -f {stage}/FILL; "
                      "rm -rf {root}/* && cp -a {stage}/. {root}/; exit $status").format(**q)
            return self.in_namespace(script, arguments)
        finally:
            os.rmdir(stage)

    @host.native_only("wine's files are opened by the wineserver, outside the mount namespace")
    def test_full_file_system(self):
        with self.subTest("board run: the listing stays in memory, so no room is needed"):
            result = self.full_tmpfs([])
            self.assert_ended(result, None, self.censored)
        with self.subTest("single file: replacements need no room"):
            self.reset()
            result = self.full_tmpfs(["msgs\\general.brd"])
            self.assert_ended(result, None, self.censored)

    def test_standard_output_that_cannot_be_written(self):
        with self.subTest("full device"):
            with open("/dev/full", "wb") as full:
                result = self.run_binary(stdout=full)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(base_check.snapshot(self.root), self.censored)
        with self.subTest("reader goes away after the first byte"):
            self.reset()
            process = subprocess.Popen(model.command(BINARY), cwd=self.root, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(len(process.stdout.read(1)), 1)
            process.stdout.close()
            self.assertEqual(process.wait(timeout=60), 0, process.stderr.read())
            process.stderr.close()
            self.assertEqual(base_check.snapshot(self.root), self.censored)
        with self.subTest("pipe closed before the start"):
            self.reset()
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                result = self.run_binary(stdout=write_end)
            finally:
                os.close(write_end)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(base_check.snapshot(self.root), self.censored)


if __name__ == "__main__":
    unittest.main()
