"""The set-up commands on a machine that lacks packages, as a user without root and sudo.

scripts/demo.sh and scripts/test.sh check every package through scripts/install-deps.sh; that
user is told which packages are missing and the one line to run as root, gets status 1, and
finds nothing left in the temporary directory. The line is the README's.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

# dpkg-query for a machine on which the packages named in $MISSING (or all, for "*") are not
# installed and every other one is.
FAKE_DPKG_QUERY = """#!/bin/bash
package=${!#}
case " $MISSING " in *" $package "* | " * ") exit 1 ;; esac
printf 'install ok installed'
"""


def group(name):
    with open(os.path.join(SOURCE_DIR, "scripts", "install-deps.sh")) as f:
        text = f.read()
    return re.search(r"\[%s\]=\"([^\"]*)\"" % name, text).group(1).split()


class WithoutRootOrSudo(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quorvane-setup-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        os.chmod(self.scratch, 0o755)
        # The scripts, in a tree that the unprivileged user can read.
        shutil.copytree(os.path.join(SOURCE_DIR, "scripts"), os.path.join(self.scratch, "scripts"))
        # A PATH with the few commands the scripts need before they install anything: no sudo.
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        for command in ("bash", "dirname", "id", "grep", "nproc"):
            os.symlink(shutil.which(command), os.path.join(self.bin, command))
        fake = os.path.join(self.bin, "dpkg-query")
        with open(fake, "w") as f:
            f.write(FAKE_DPKG_QUERY)
        os.chmod(fake, 0o755)
        self.tmp = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmp)
        os.chmod(self.tmp, 0o1777)

    def run_script(self, script, *arguments, missing):
        if os.getuid() == 0:
            prefix = [shutil.which("setpriv"), *NOBODY[1:]]
        else:
            prefix = []
        environment = {"PATH": self.bin, "MISSING": missing, "TMPDIR": self.tmp, "HOME": self.tmp}
        before = set(os.listdir("/tmp"))
        result = subprocess.run([*prefix, shutil.which("bash"),
                                 os.path.join(self.scratch, "scripts", script), *arguments],
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=60)
        # Other tests make scratch directories in /tmp meanwhile: only the scripts' own names.
        made = {name for name in set(os.listdir("/tmp")) - before
                if name.startswith(("quorvane-install-deps", "quorvane-demo"))}
        self.assertEqual(made, set(), "left in /tmp")
        self.assertEqual(os.listdir(self.tmp), [], "left in TMPDIR")
        return result

    def test_each_script_names_the_missing_packages_and_the_line_for_root(self):
        for script, arguments, missing, expected in (
                ("install-deps.sh", [], "nlohmann-json3-dev strace",
                 "nlohmann-json3-dev strace"),
                ("install-deps.sh", ["base", "full"], "debootstrap g++", "g++ debootstrap"),
                ("demo.sh", [], "nlohmann-json3-dev", "nlohmann-json3-dev"),
                ("test.sh", [], "libgtest-dev", "libgtest-dev")):
            with self.subTest(script=script, missing=missing):
                result = self.run_script(script, *arguments, missing=missing)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(), (
                    "install-deps: these packages are missing: %s\n"
                    "install-deps: you are not root and there is no sudo; as root, run:\n"
                    "  apt-get update && apt-get install -y --no-install-recommends %s\n"
                    "install-deps: then run this command again\n") % (expected, expected))

    def test_nothing_missing_is_silent_and_succeeds(self):
        result = self.run_script("install-deps.sh", "base", "full", missing="")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_an_unknown_group_is_a_usage_error(self):
        result = self.run_script("install-deps.sh", "fuller", missing="")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"no group 'fuller'", result.stderr)

    def test_the_readme_gives_the_line_for_a_machine_without_any(self):
        result = self.run_script("install-deps.sh", missing="*")
        self.assertEqual(result.returncode, 1)
        line = result.stderr.decode().splitlines()[2].strip()
        self.assertEqual(line, "apt-get update && apt-get install -y --no-install-recommends "
                         + " ".join(group("base")))
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            readme = f.read()
        self.assertTrue("\n" + line + "\n" in readme, "the README lacks " + line)


class ToolsOfTheTests(unittest.TestCase):
    def test_every_command_a_test_starts_comes_from_a_group_or_from_every_debian(self):
        commands = set()
        tests = os.path.join(SOURCE_DIR, "tests")
        for name in os.listdir(tests):
            if name.endswith(".py"):
                with open(os.path.join(tests, name)) as f:
                    text = f.read()
                commands |= set(re.findall(r"which\(\"([a-z][\w.+-]*)\"\)", text))
                commands |= set(re.findall(r"\[\"([a-z][\w.+-]*)\",", text))
        grouped = set(group("base")) | set(group("full"))
        checked = 0
        for command in sorted(commands):
            path = shutil.which(command)
            if path is None:
                continue  # a word, not a command (or the test is the one to say it is missing)
            owner = subprocess.run(["dpkg", "-S", os.path.realpath(path)], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            if owner.returncode != 0:
                owner = subprocess.run(["dpkg", "-S", path], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
            if owner.returncode != 0:
                continue  # not from a package (a tool built here)
            package = owner.stdout.decode().split(":")[0].split(",")[0].strip()
            essential = subprocess.run(["dpkg-query", "-W", "-f=${Essential}", package],
                                       stdout=subprocess.PIPE).stdout.decode()
            with self.subTest(command=command, package=package):
                self.assertTrue(package in grouped or essential == "yes",
                                "%s (package %s) is in no group" % (command, package))
            checked += 1
        self.assertIn("strace", commands)
        self.assertGreater(checked, 0)


if __name__ == "__main__":
    unittest.main()
