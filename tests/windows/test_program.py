#!/usr/bin/python3
"""The installed program under Wine, with the Windows simulated driver beside it: it starts,
loads the driver from its own folder and shows its window (without the driver: the load error
box, and the end); Start and Stop make the driver's calls in their order; the settings dialog
lists the COM ports Wine's registry holds; a crash of the relay host brings the relay back; the
pinpad's bytes reach the pty behind the COM port exactly.

    test_program.py <Windows build folder>

Nothing outside Wine reads a Wine program's widgets: the window is seen by its X title, the
driver's calls in its call log, the state in --status, a message box's text through winprobe
(tests/windows/programs), and the dialog's lists by tst_wineports, both built in the Windows
build and run inside the prefix. The times measured go to standard output.
"""

import os
import shutil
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
PORTS_KEY = r"HKLM\Software\Wine\Ports"
SERIALCOMM_KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
PROGRAM = winetest.INSTALL_DIR + "\\KovrelUtil.exe"
# The pinpad's answer the remote control hands to the relay's next read: framing bytes, a zero
# and a byte over 0x7F, so that nothing on the way may take them for text.
PINPAD_ANSWER = b"\x02AB\x00\xfe\x03"
TIMES = {}


def measured(name, seconds):
    TIMES.setdefault(name, []).append(seconds)


def console_text(data):
    """What a Windows program printed: a GUI program's 8-bit texts are in the system's code page
    (1251 on a Russian till); UTF-8 is taken as it is."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1251", errors="replace")


def registry_values(key):
    """A key's values as `reg query` lists them: {name: data}."""
    result = WINE.run("reg", "query", key)
    values = {}
    for line in result.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) > 2 else ""
    return values


class Pair:
    """A socat pair of ptys: `program_end` for the COM port, `payment_end` for the test."""

    def __init__(self, folder):
        self.program_end = os.path.join(folder, "program")
        self.payment_end = os.path.join(folder, "payment")
        self.process = subprocess.Popen(
            ["socat", "-d", "-d", f"pty,raw,echo=0,link={self.program_end}",
             f"pty,raw,echo=0,link={self.payment_end}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not winetest.wait_until(lambda: os.path.exists(self.payment_end)
                                   and os.path.exists(self.program_end), 20):
            self.close()
            raise AssertionError("socat made no pair")
        self.reader = os.open(self.payment_end, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def read(self, count, seconds=30):
        """Up to `count` bytes that came out at the payment end within `seconds`."""
        got = b""
        deadline = time.monotonic() + seconds
        while len(got) < count and time.monotonic() < deadline:
            try:
                got += os.read(self.reader, count - len(got))
            except BlockingIOError:
                time.sleep(0.02)
        return got

    def close(self):
        if getattr(self, "reader", None) is not None:
            os.close(self.reader)
            self.reader = None
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class Remote:
    """The simulated driver's remote control (sim/vexa/vexa_control.h): each command a file
    command-N, written under another name and renamed into place."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.sent = 0

    def send(self, line):
        self.sent += 1
        staged = os.path.join(self.folder, f"staged-{self.sent}")
        with open(staged, "w", encoding="utf-8") as command:
            command.write(line + "\n")
        os.rename(staged, os.path.join(self.folder, f"command-{self.sent}"))

    def applied(self):
        try:
            with open(os.path.join(self.folder, "applied"), encoding="utf-8") as applied:
                return int(applied.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def errors(self):
        try:
            with open(os.path.join(self.folder, "errors"), encoding="utf-8") as errors:
                return errors.read()
        except OSError:
            return ""


def escaped(data):
    """Bytes as a remote-control text: every byte as \\xHH."""
    return '"' + "".join(f"\\x{byte:02X}" for byte in data) + '"'


class Run:
    """One launch of the installed program, with the driver's call log and remote control in a
    folder of its own."""

    def __init__(self, test, *arguments):
        self.test = test
        self.folder = tempfile.mkdtemp(prefix="run-", dir=WINE.root)
        self.call_log = os.path.join(self.folder, "calls.log")
        self.remote = Remote(os.path.join(self.folder, "control"))
        self.env = {"KOVREL_SIM_CALL_LOG": winetest.windows_path(self.call_log),
                    "KOVREL_SIM_CONTROL": winetest.windows_path(self.remote.folder)}
        started = time.monotonic()
        self.process = WINE.start(PROGRAM, *arguments, env=self.env)
        self.window_shown = winetest.wait_until(lambda: WINE.shown(TITLE), 60)
        if self.window_shown:
            measured("program start to window shown", time.monotonic() - started)

    def calls(self):
        try:
            with open(self.call_log, encoding="utf-8") as log:
                return log.read().splitlines()
        except OSError:
            return []

    def await_calls(self, condition, what, seconds=30):
        """Waits until the call log meets `condition`; fails the test with the log if not."""
        if not winetest.wait_until(lambda: condition(self.calls()), seconds):
            self.test.fail(f"{what}; the driver's calls: {self.calls()}; "
                           f"the windows: {WINE.windows()}")

    def status(self):
        """--status's exit status and text."""
        started = time.monotonic()
        asked = WINE.start(PROGRAM, "--status", env=self.env)
        output, errors = asked.communicate(timeout=60)
        measured("--status answer", time.monotonic() - started)
        return asked.returncode, console_text(output) + console_text(errors)

    def await_status(self, *lines, seconds=30):
        """Waits until --status answers with every one of `lines`; its last text."""
        last = None

        def says():
            nonlocal last
            last = self.status()
            return last[0] == 0 and all(line in last[1].splitlines() for line in lines)

        if not winetest.wait_until(says, seconds, interval=0.5):
            self.test.fail(f"--status did not say {lines}: {last}")
        return last[1]

    def quit(self):
        """--quit, then the program's own end: both with status 0."""
        asked = WINE.start(PROGRAM, "--quit", env=self.env)
        output, errors = asked.communicate(timeout=60)
        self.test.assertEqual(asked.returncode, 0, console_text(output + errors))
        self.test.assertEqual(self.process.wait(timeout=60), 0)


def index_of(calls, call, start=0):
    """The first line at or after `start` that is `call` or, for a name ending in "(", begins
    with it; -1 when none is."""
    for at in range(start, len(calls)):
        if calls[at] == call or (call.endswith("(") and calls[at].startswith(call)):
            return at
    return -1


def assert_in_order(test, calls, steps, start=0):
    """Each step after the one before it, from `start`; the index past the last one."""
    at = start
    for step in steps:
        found = index_of(calls, step, at)
        test.assertGreaterEqual(found, 0, f"no {step} after line {at} in {calls}")
        at = found + 1
    return at


class Program(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        WINE.install(BUILD.installer)
        measured("silent install", time.monotonic() - started)
        cls.pair = Pair(tempfile.mkdtemp(prefix="pair-", dir=WINE.root))
        # COM7 is the program's end of the pair; the store names it.
        WINE.reg_add(PORTS_KEY, "COM7", cls.pair.program_end)
        WINE.reg_add(STORE_KEY, "Port", "7", kind="REG_DWORD")

    @classmethod
    def tearDownClass(cls):
        cls.pair.close()

    def setUp(self):
        self.runs = []

    def tearDown(self):
        # A run a failed check left behind: asked to end as a shell would, then ended with
        # every program of the prefix (the relay host may outlive a killed window).
        for run in self.runs:
            if run.process.poll() is None:
                WINE.run(PROGRAM, "--quit", env=run.env)
        if any(run.process.poll() is None for run in self.runs):
            WINE.end_programs()
        for run in self.runs:
            if run.process.poll() is None:
                run.process.kill()
            run.process.wait()
        WINE.wait_server_idle(timeout=60)

    def with_driver(self, present):
        driver = os.path.join(WINE.unix_path(winetest.INSTALL_DIR), "vexa.dll")
        if present:
            shutil.copy(BUILD.driver, driver)
        elif os.path.exists(driver):
            os.remove(driver)

    def launch(self, *arguments):
        run = Run(self, *arguments)
        self.runs.append(run)
        return run

    def test_1_without_the_driver_the_load_error_box_and_the_end(self):
        self.with_driver(False)
        run = self.launch()
        self.assertIsNotNone(winetest.wait_until(lambda: WINE.shown("Ошибка"), 60),
                             f"no error box among {WINE.windows()}")
        copied = os.path.join(run.folder, "box.txt")
        probe = WINE.run(winetest.windows_path(os.path.join(BUILD.bin, "winprobe.exe")),
                         "copy", "Ошибка", winetest.windows_path(copied))
        self.assertEqual(probe.returncode, 0, f"the box's text could not be copied: {probe.stderr}")
        with open(copied, encoding="utf-8") as box:
            text = box.read()
        # Title, text, buttons, as a Windows message box copies them.
        expected = "Ошибка загрузки библиотеки " + winetest.INSTALL_DIR.replace("\\", "/") + "\\/vexa\n"
        self.assertIn("\nОшибка\n", text)
        self.assertIn(expected, text)
        reason = text.split(expected, 1)[1].split("---", 1)[0]
        self.assertIn("vexa", reason, f"Qt's load error is missing: {text!r}")
        self.assertIn("OK", text.rsplit(reason, 1)[1])
        self.assertFalse(WINE.shown(TITLE), "the main window must not be shown")

        WINE.run(winetest.windows_path(os.path.join(BUILD.bin, "winprobe.exe")),
                 "key", "Ошибка", "enter")
        self.assertEqual(run.process.wait(timeout=30), 0)
        self.assertEqual(run.calls(), [], "no driver was there to call")

    def test_2_start_and_quit_make_the_driver_calls_in_their_order(self):
        self.with_driver(True)
        run = self.launch("--start")
        self.assertTrue(run.window_shown, f"no main window among {WINE.windows()}")
        # Reads: the relay runs.
        run.await_calls(lambda calls: index_of(calls, "read(") >= 0, "the relay never read")
        status = run.await_status("Состояние: Работает", "Порт: COM7")
        self.assertIn("Последняя ошибка: нет", status.splitlines())

        calls = run.calls()
        self.assertEqual(calls[0], "CreateVexaInterface(14)")
        search = [c for c in calls if c.startswith("setDeviceSingleSetting(SearchDir,")]
        self.assertEqual(len(search), 1, calls)
        folder = search[0][len("setDeviceSingleSetting(SearchDir,"):-1].replace("\\\\", "\\")
        self.assertEqual(os.path.normcase(folder.replace("/", "\\").rstrip("\\")).upper(),
                         winetest.INSTALL_DIR.upper())
        start = ["setPinPadMode(", "setDeviceEnabled(1)", "getPinPadChannel()", "open()", "read("]
        after_start = assert_in_order(self, calls, ["applySingleSettings()"] + start)
        # Nothing of Stop's before the quit (Start closes the channel once before it opens it).
        self.assertEqual(index_of(calls, "close()", after_start), -1, calls)
        self.assertEqual(index_of(calls, "setDeviceEnabled(0)"), -1, calls)

        run.quit()
        calls = run.calls()
        stop_at = assert_in_order(self, calls, ["close()", "setDeviceEnabled(0)",
                                                "ReleaseVexaInterface()"], after_start)
        self.assertEqual(stop_at, len(calls), f"calls after the release: {calls}")
        self.assertEqual(sum(c == "CreateVexaInterface(14)" for c in calls), 1, calls)

    def test_3_the_settings_dialog_lists_the_registry_ports(self):
        self.with_driver(True)
        second = Pair(tempfile.mkdtemp(prefix="pair-", dir=WINE.root))
        try:
            WINE.reg_add(PORTS_KEY, "COM12", second.program_end)
            WINE.reg_add(STORE_KEY, "Port", "12", kind="REG_DWORD")
            self.assertEqual(self.dialog_ports(), 0)
            # Read afresh at each opening: a port gone from the table, a store without a port.
            WINE.run("reg", "delete", PORTS_KEY, "/v", "COM12", "/f", check=True)
            WINE.run("reg", "delete", STORE_KEY, "/v", "Port", "/f", check=True)
            self.assertEqual(self.dialog_ports(gone="COM12"), 0)
        finally:
            WINE.run("reg", "delete", PORTS_KEY, "/v", "COM12", "/f")
            WINE.reg_add(STORE_KEY, "Port", "7", kind="REG_DWORD")
            second.close()

    def dialog_ports(self, gone=None):
        """Runs tst_wineports with the ports the registry lists (as `reg query` reads them); its
        exit status."""
        rows = registry_values(SERIALCOMM_KEY)
        if gone:
            winetest.wait_until(lambda: gone not in registry_values(SERIALCOMM_KEY).values(), 20)
            rows = registry_values(SERIALCOMM_KEY)
            self.assertNotIn(gone, rows.values())
        self.assertIn("COM7", rows.values(), f"Wine lists no COM7: {rows}")
        table = {int(port[3:]): f"{port}: {name.split(chr(92))[-1]}"
                 for name, port in rows.items() if port.startswith("COM")}
        stored = registry_values(STORE_KEY).get("Port")
        virtual = int(stored, 0) if stored else min(table)
        report = os.path.join(WINE.root, "wineports.txt")
        result = WINE.run(
            winetest.windows_path(os.path.join(BUILD.bin, "tst_wineports.exe")),
            "-o", winetest.windows_path(report) + ",txt", timeout=120,
            env={
                # The installed program's Qt and plugins, and QtTest from the build's Qt.
                "WINEPATH": winetest.INSTALL_DIR + ";"
                            + winetest.windows_path(os.path.join(BUILD.folder, "qt6-mingw64", "bin")),
                "WINEQT_PLUGIN_PATH": winetest.INSTALL_DIR,
                "KOVREL_EXPECTED_PORTS": ";".join(f"{n}={label}" for n, label in table.items()),
                "KOVREL_EXPECTED_VIRTUAL": str(virtual),
            })
        with open(report, encoding="utf-8", errors="replace") as text:
            output = text.read()
        print(output)
        self.assertIn("Totals:", output, result.stderr)
        return result.returncode

    def test_4_a_crashed_relay_host_is_replaced_and_relays_again(self):
        self.with_driver(True)
        run = self.launch("--start")
        self.assertTrue(run.window_shown, f"no main window among {WINE.windows()}")
        run.await_calls(lambda calls: index_of(calls, "read(") >= 0, "the relay never read")
        run.await_status("Состояние: Работает", "Порт: COM7")

        run.remote.send("crash read 1")
        run.await_calls(lambda calls: calls.count("CreateVexaInterface(14)") >= 2,
                        "no second host loaded the driver")
        calls = run.calls()
        second = [at for at, call in enumerate(calls) if call == "CreateVexaInterface(14)"][1]
        # The first host's last call was the read that crashed.
        self.assertTrue(calls[second - 1].startswith("read("), calls)
        run.await_calls(lambda calls: index_of(calls, "read(", second) >= 0,
                        "the new host never read")
        assert_in_order(self, run.calls(), ["setPinPadMode(", "setDeviceEnabled(1)",
                                            "getPinPadChannel()", "open()", "read("], second)
        status = run.await_status("Состояние: Работает", "Порт: COM7")
        last_error = [line for line in status.splitlines() if line.startswith("Последняя ошибка:")]
        self.assertEqual(len(last_error), 1, status)
        self.assertIn("Процесс связи с ККТ завершился аварийно", last_error[0])
        self.assertEqual(run.remote.errors(), "")
        run.quit()

    def test_5_the_pinpads_bytes_reach_the_pty_behind_the_port(self):
        self.with_driver(True)
        run = self.launch("--start")
        self.assertTrue(run.window_shown, f"no main window among {WINE.windows()}")
        run.await_status("Состояние: Работает", "Порт: COM7")
        # Nothing came out before the pinpad spoke.
        self.assertEqual(self.pair.read(64, seconds=0.5), b"")
        run.remote.send("pinpad_answer " + escaped(PINPAD_ANSWER))
        self.assertEqual(self.pair.read(len(PINPAD_ANSWER)), PINPAD_ANSWER)
        # Exactly those: nothing more follows.
        self.assertEqual(self.pair.read(64, seconds=1), b"")
        self.assertEqual(run.remote.errors(), "")
        counts = f"К пин-паду: 0 б, от пин-пада: {len(PINPAD_ANSWER)} б"
        run.await_status("Состояние: Работает", counts)
        run.quit()


if __name__ == "__main__":
    BUILD = winetest.windows_build(sys.argv)
    started = time.monotonic()
    with winetest.Wine() as WINE:
        measured("Wine prefix made", time.monotonic() - started)
        result = unittest.main(argv=sys.argv[:1] + sys.argv[2:], exit=False, verbosity=2).result
    measured("whole test", time.monotonic() - started)
    for name, values in TIMES.items():
        shown = ", ".join(f"{v:.2f}" for v in values)
        print(f"time: {name}: {shown} s")
    sys.exit(0 if result.wasSuccessful() else 1)
