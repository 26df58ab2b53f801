#!/usr/bin/python3
"""The one-copy lock and the console under Wine. The installed program relaying unattended
comes back after a power cut (every Windows process of the prefix killed at once), and a lock
file left naming a live process of another program or a free process number keeps nothing from
starting. --status, --quit, help, the version and an option's error print to the console they
were started from (cmd on a terminal of the test's own) and to the handles they were given (a
file, a pipe), with the README's exit statuses.

    test_console_lock.py <Windows build folder>

The figures it prints (--status's answer time, the start to the window shown) are measured, not
judged.
"""

import glob
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

import winetest

BUILD = None
WINE = None
TITLE = "Утилита конфигурации Kovrel-5"
STORE_KEY = r"HKCU\Software\Компания МИРТА\Утилита конфигурации Kovrel-5"
PROGRAM = winetest.INSTALL_DIR + "\\KovrelUtil.exe"
NOT_RUNNING = 3
# A terminal's control sequences, as Wine's console draws on one.
TERMINAL_CODES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[()][0-9A-Za-z]")


def in_console(*args, timeout=60):
    """The program started by cmd in a console on a terminal of the test's own, as a person
    types it: (exit status, what the terminal showed)."""
    leader, follower = pty.openpty()
    process = WINE.start("cmd", "/c", PROGRAM, *args, stdin=follower, stdout=follower,
                         stderr=follower)
    os.close(follower)
    shown = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([leader], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal's last user has gone
                break
            if not chunk:
                break
            shown += chunk
        elif process.poll() is not None:
            break
    os.close(leader)
    process.wait(timeout=max(1, deadline - time.monotonic()))
    text = TERMINAL_CODES.sub("", shown.decode("utf-8", "replace")).replace("\r", "")
    return process.returncode, text


def redirected(*args):
    """The program started by cmd with its output and errors in files: (status, output,
    errors)."""
    with tempfile.TemporaryDirectory(dir=WINE.root) as folder:
        out, err = os.path.join(folder, "out.txt"), os.path.join(folder, "err.txt")
        line = " ".join([PROGRAM, *args]) + \
            f" > {winetest.windows_path(out)} 2> {winetest.windows_path(err)}"
        result = WINE.run("cmd", "/c", line)
        with open(out, "rb") as o, open(err, "rb") as e:
            return result.returncode, o.read().decode("utf-8"), e.read().decode("utf-8")


def piped(*args):
    """The program started with pipes for its handles (as a script's subprocess): (status,
    output, errors)."""
    result = subprocess.run(WINE.command(PROGRAM, *args), env=WINE.env, timeout=60,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def lines(text):
    return [line.strip() for line in text.splitlines() if line.strip()]


def lock_files():
    return glob.glob(WINE.drive_c("users", "*", "AppData", "Local", "Компания МИРТА",
                                  "Утилита конфигурации Kovrel-5", "kovrelutil-*.lock"))


def windows_processes():
    """(process number, program file) of every process of the prefix; none when wmic does not
    answer (now and then it waits for ever on a server just started)."""
    try:
        listed = WINE.run("wmic", "process", "get", "processid,name", timeout=20)
    except subprocess.TimeoutExpired:
        return []
    found = []
    for line in listed.stdout.replace("\x00", "").splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit():
            found.append((int(parts[1]), parts[0]))
    return found


class ConsoleAndLock(unittest.TestCase):
    """One prefix for the lot: the program installed once, the virtual port COM7 a socat pair's
    end, the store's port 7."""

    @classmethod
    def setUpClass(cls):
        WINE.install(BUILD.installer)
        shutil.copy(BUILD.driver, WINE.unix_path(winetest.INSTALL_DIR))
        cls.pair = os.path.join(WINE.root, "pair")
        os.mkdir(cls.pair)
        cls.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + os.path.join(cls.pair, "COM7"),
             "pty,raw,echo=0,link=" + os.path.join(cls.pair, "payment")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert winetest.wait_until(lambda: os.path.exists(os.path.join(cls.pair, "payment")), 10)
        WINE.reg_add(r"HKLM\Software\Wine\Ports", "COM7", os.path.join(cls.pair, "COM7"))
        WINE.reg_add(STORE_KEY, "Port", "7")
        # The port map is read when the server starts.
        WINE.power_cut()
        cls.lock_name = None
        cls.lock_tail = None

    @classmethod
    def tearDownClass(cls):
        cls.socat.terminate()
        cls.socat.wait()

    def tearDown(self):
        WINE.power_cut()
        WINE.reap_started()
        for lock in lock_files():
            os.remove(lock)

    def start_relaying(self):
        """The installed program relaying unattended, up to its window and its status
        "Работает"; the seconds from its start to the window shown."""
        began = time.monotonic()
        program = WINE.start(PROGRAM, "--start")
        shown = winetest.wait_until(lambda: TITLE in WINE.windows(), 60, 0.02)
        seconds = time.monotonic() - began
        if not shown:
            program.kill()
            said = b"".join(program.communicate()).decode("utf-8", "replace")
            self.fail(f"no window; the program said: {said}")
        self.assertTrue(winetest.wait_until(
            lambda: "Состояние: Работает" in piped("--status")[1], 30),
            "the relay does not run: " + repr(piped("--status")))
        self.assertEqual(len(lock_files()), 1, lock_files())
        type(self).lock_name = lock_files()[0]
        with open(self.lock_name, "rb") as lock:
            # After the number and the program: the host, the machine and the boot.
            type(self).lock_tail = lock.read().split(b"\n", 2)[2]
        return program, seconds

    def test_power_cut_then_start_again(self):
        _, first = self.start_relaying()
        with open(lock_files()[0], "rb") as lock:
            left = lock.read()
        WINE.power_cut()
        # What a power cut leaves: the lock file naming a process number Wine gives anew.
        self.assertEqual(lock_files(), [self.lock_name])
        with open(self.lock_name, "rb") as lock:
            self.assertEqual(lock.read(), left)
        _, again = self.start_relaying()
        status, shown = in_console("--status")
        self.assertEqual(status, 0, shown)
        self.assertIn("Состояние: Работает", lines(shown))
        print(f"\nstart to window shown: {first:.2f} s, after the power cut {again:.2f} s",
              file=sys.stderr)

    def test_lock_left_naming_another_process(self):
        # The lock file's name, as the program makes it for this store.
        if not self.lock_name:
            self.start_relaying()
            self.tearDown()
        # Another program that lives through the case: a cmd waiting for its input.
        other = WINE.start("cmd", stdin=subprocess.PIPE)
        shell = winetest.wait_until(
            lambda: [pid for pid, name in windows_processes() if name.lower() == "cmd.exe"], 30)
        self.assertTrue(shell, windows_processes())
        taken = {pid for pid, _ in windows_processes()}
        free = next(pid for pid in range(4000, 8000, 4) if pid not in taken)
        # As the program's QLockFile wrote one, with another number and program; the live
        # process runs the program the file names.
        for case, pid, program in [("a live process of another program", shell[0], b"cmd"),
                                   ("a free process number", free, b"KovrelUtil")]:
            with self.subTest(case):
                with open(self.lock_name, "wb") as lock:
                    lock.write(b"%d\n%s\n%s" % (pid, program, self.lock_tail))
                # Asked only: it looks at the lock and takes nothing.
                for ask in (in_console, redirected):
                    result = ask("--status")
                    self.assertEqual(result[0], NOT_RUNNING, result)
                    self.assertIn("Программа не запущена.", lines(result[1]))
                self.assertTrue(os.path.exists(self.lock_name))
                self.start_relaying()
                status, shown = in_console("--quit")
                self.assertEqual(status, 0, shown)
                self.assertIn("Программа остановлена.", lines(shown))
                self.assertTrue(winetest.wait_until(lambda: TITLE not in WINE.windows(), 30))
        self.assertIsNone(other.poll(), "the other program was not alive throughout")

    def test_status_and_quit_print_where_they_were_started(self):
        for ask in (in_console, redirected, piped):
            with self.subTest("no copy runs", by=ask.__name__):
                result = ask("--status")
                self.assertEqual(result[0], NOT_RUNNING, result)
                self.assertEqual(lines(result[1]), ["Программа не запущена."])
                result = ask("--quit")
                self.assertEqual(result[0], 0, result)
                self.assertEqual(lines(result[1]), ["Программа не запущена."])

        program, _ = self.start_relaying()
        durations = []
        for _ in range(10):
            began = time.monotonic()
            status, out, _ = piped("--status")
            durations.append(time.monotonic() - began)
            self.assertEqual(status, 0)
        print(f"\n--status answered in {statistics.median(durations) * 1000:.0f} ms (median of 10, "
              f"{min(durations) * 1000:.0f} to {max(durations) * 1000:.0f})", file=sys.stderr)
        for ask in (in_console, redirected, piped):
            with self.subTest("one copy runs", by=ask.__name__):
                result = ask("--status")
                self.assertEqual(result[0], 0, result)
                self.assertEqual(lines(result[1])[:2], ["Состояние: Работает", "Порт: COM7"])
                self.assertIn("Последняя ошибка: нет", lines(result[1]))
        status, shown = in_console("--quit")
        self.assertEqual(status, 0, shown)
        self.assertIn("Программа остановлена.", lines(shown))
        self.assertIsNotNone(winetest.wait_until(lambda: program.poll() is not None, 30))
        self.assertEqual(program.returncode, 0)

    def test_help_version_and_errors_print_where_they_were_started(self):
        version = os.path.basename(BUILD.installer).split("-")[1]
        for ask in (in_console, redirected, piped):
            with self.subTest(by=ask.__name__):
                result = ask("--help")
                self.assertEqual(result[0], 0, result)
                self.assertIn("--traffic-log <папка>", result[1])
                self.assertIn("--status", result[1])
                result = ask("--version")
                self.assertEqual(result[0], 0, result)
                self.assertIn(f"{TITLE} {version}", lines(result[1]))
                result = ask("--bogus")
                self.assertEqual(result[0], 1, result)
                # On a console both streams are the terminal; redirected, errors only.
                errors = result[1] if ask is in_console else result[2]
                self.assertIn("Неизвестный параметр: bogus", lines(errors))
                self.assertIn("Справка по параметрам: KovrelUtil.exe --help", lines(errors))
                if ask is not in_console:
                    self.assertEqual(result[1], "")
        self.assertNotIn(TITLE, WINE.windows(), "a message box instead of the console")


if __name__ == "__main__":
    BUILD = winetest.windows_build(sys.argv)
    with winetest.Wine() as WINE:
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
