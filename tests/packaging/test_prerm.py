#!/usr/bin/python3
"""The package's prerm, as made for the package, with the program's folder changed to a
temporary one of the test's: before an upgrade it ends every running copy of the folder's program
and a relay process left without its window, also when their program files have been replaced
already, names them in its output, and leaves alone programs of the same names elsewhere, whatever
the environment says.

    test_prerm.py <prerm> <KovrelUtil> <KovrelRelayHost> <driver library>
"""

import contextlib
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PRERM = PROGRAM = HOST = DRIVER = None
PACKAGE_FOLDER = "/usr/lib/kovrelutil"


def wait_until(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def program_file(pid):
    with contextlib.suppress(OSError):
        return os.readlink(f"/proc/{pid}/exe")
    return None


def pids_running(path):
    """The processes whose program file is path, or was before it was replaced."""
    return {int(pid) for pid in os.listdir("/proc") if pid.isdigit()
            and program_file(pid) in (path, path + " (deleted)")}


def replace(path):
    """Puts a new file in place of path, as an upgrade (or mv) does: the old one is unlinked."""
    shutil.copy2(path, path + ".new")
    os.rename(path + ".new", path)


class Prerm(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kovrel-prerm-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.processes = []
        self.addCleanup(self.end_processes)
        self.user = pwd.getpwuid(os.geteuid()).pw_name

        # The package's prerm with the test's folder for the package's: that line alone differs.
        with open(PRERM) as f:
            text = f.read()
        line = f'folder="{PACKAGE_FOLDER}"\n'
        self.assertEqual(text.count(line), 1, "the prerm does not name the package's folder once")
        self.assertIsNone(re.search("@[A-Z_]+@", text), "a placeholder is left in the prerm")
        self.prerm = os.path.join(self.folder, "prerm")
        with open(self.prerm, "w") as f:
            f.write(text.replace(line, f'folder="{self.folder}"\n'))
        os.chmod(self.prerm, 0o755)

    def end_processes(self):
        for process in self.processes:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait(10)

    def start(self, *command, env=None, ignore_term=False):
        """A process of a group of its own (nothing of it outlives the test)."""
        process = subprocess.Popen(
            command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=(lambda: signal.signal(signal.SIGTERM, signal.SIG_IGN))
            if ignore_term else None)
        self.processes.append(process)
        return process

    def run_prerm(self, argument):
        # dpkg's environment, and a variable that named the program in the past.
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DPKG_MAINTSCRIPT_NAME": "prerm",
               "KOVREL_PROGRAM": os.path.join(self.folder, "elsewhere", "KovrelUtil")}
        return subprocess.run([self.prerm, argument], env=env, capture_output=True, text=True,
                              timeout=120)

    def program_with_its_host(self):
        """The program copied into the folder with its relay process and the driver, started
        with a settings store of its own and up (it answers --status, its host runs); then both
        program files are replaced. The window ends its relay process itself."""
        for path in (PROGRAM, HOST, DRIVER):
            shutil.copy2(path, self.folder)
        program = os.path.join(self.folder, "KovrelUtil")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(self.folder, "config"))
        window = self.start(program, "--minimized", env=env)
        status = lambda: subprocess.run([program, "--status"], env=env, capture_output=True,
                                        timeout=30).returncode == 0
        host = os.path.join(self.folder, "KovrelRelayHost")
        self.assertTrue(wait_until(lambda: window.poll() is not None
                                   or (status() and pids_running(host))), "the program is not up")
        self.assertIsNone(window.poll(), "the program ended at start-up")
        replace(program)
        replace(host)
        running = {"KovrelUtil": {window.pid}, "KovrelRelayHost": pids_running(host)}
        return window, running, {"KovrelUtil": {window.pid}}

    def host_without_its_window(self):
        """A relay process whose window is gone, still running (it ignores SIGTERM, as the real
        one does): a stand-in under the host's name, its file replaced."""
        host = os.path.join(self.folder, "KovrelRelayHost")
        shutil.copy2(shutil.which("sleep"), host)
        process = self.start(host, "600", ignore_term=True)
        self.assertTrue(wait_until(lambda: program_file(process.pid) == host))
        replace(host)
        running = {"KovrelRelayHost": {process.pid}}
        return process, running, running

    def test_upgrade_ends_the_folders_running_programs(self):
        rows = {
            "the program and its relay process": (self.program_with_its_host, 0),
            "a relay process without its window": (self.host_without_its_window, -signal.SIGKILL),
        }
        for row, (make, status) in rows.items():
            with self.subTest(row):
                # A program of the same name elsewhere is not the package's.
                elsewhere = os.path.join(self.folder, "elsewhere")
                os.makedirs(elsewhere, exist_ok=True)
                other = os.path.join(elsewhere, "KovrelUtil")
                shutil.copy2(shutil.which("sleep"), other)
                bystander = self.start(other, "600")
                self.assertTrue(wait_until(lambda: program_file(bystander.pid) == other))

                # What runs from the folder, and what the output names.
                process, pids, said = make()
                for name, running in pids.items():
                    path = os.path.join(self.folder, name)
                    self.assertTrue(running)
                    self.assertEqual(pids_running(path), running)
                    for pid in running:
                        self.assertEqual(program_file(pid), path + " (deleted)")

                result = self.run_prerm("upgrade")
                self.assertEqual(result.returncode, 0, result.stderr)
                # Ended in order (as on SIGTERM) where it can be, and gone either way.
                self.assertEqual(process.wait(10), status)
                for name in pids:
                    self.assertEqual(pids_running(os.path.join(self.folder, name)), set(), name)
                self.assertEqual(len(result.stdout.splitlines()), len(said), result.stdout)
                for name, running in said.items():
                    named = ", ".join(f"pid {pid} ({self.user})" for pid in sorted(running))
                    lines = [line for line in result.stdout.splitlines()
                             if re.search(rf"\b{name}\b", line)]
                    self.assertEqual(len(lines), 1, result.stdout)
                    self.assertTrue(lines[0].startswith("kovrelutil: "), lines[0])
                    self.assertIn(named, lines[0])

                self.assertIsNone(bystander.poll(), "a program outside the folder was ended")
                bystander.kill()
                bystander.wait(10)

    def test_nothing_running_says_nothing(self):
        shutil.copy2(shutil.which("sleep"), os.path.join(self.folder, "KovrelUtil"))
        result = self.run_prerm("upgrade")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))


if __name__ == "__main__":
    PRERM, PROGRAM, HOST, DRIVER = (os.path.abspath(sys.argv.pop(1)) for _ in range(4))
    unittest.main(verbosity=2)
