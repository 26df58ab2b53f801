"""The whole payment chain on a desktop of desktop.py: a virtual pair made by scripts/vpair, the
real KovrelUtil relaying between its COM7 end and the simulated register, whose pinpad answers
the payment exchange (KOVREL_SIM_PINPAD_MODE=answer), and the Java payment program in the 32-bit
JVM (the build's payment-demo launcher) with the stand-in bank library on the COM8 end."""

import os
import re
import shutil
import subprocess
import tempfile
import time

import desktop
from desktop import wait_for

TITLE = "Утилита конфигурации Kovrel-5"
ORGANISATION = "Компания МИРТА"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# KovrelUtil starts its relay by itself, as on a till.
LAUNCH_OPTIONS = ["--start"]

PAYMENT_LINE = re.compile(r'^payment (\d+): result (-?\d+), answer code "(.*)", ([\d.]+) ms$')
LOG_BLOCK = re.compile(r"\| (<--|-->) ([0-9A-F ]*?)\s*(?:\.\.\.)?\s*\((\d+)б\)$")


class Payment:
    def __init__(self, result, code, milliseconds):
        self.result = result
        self.code = code
        self.milliseconds = milliseconds
        self.message = None
        self.receipt = []

    def __repr__(self):
        return (f"Payment(result={self.result}, code={self.code!r}, {self.milliseconds} ms, "
                f"message={self.message!r}, receipt={self.receipt!r})")


def parse_payments(output):
    """The payments the Java program printed, in order."""
    payments = []
    for line in output.splitlines():
        match = PAYMENT_LINE.match(line)
        if match:
            payments.append(Payment(int(match[2]), match[3], float(match[4])))
        elif line.startswith("  message: ") and payments:
            payments[-1].message = line[len("  message: "):]
        elif line.startswith("    ") and payments:
            payments[-1].receipt.append(line[4:])
    return payments


def wait_for_relay(frame):
    """Returns once the relay, started by KovrelUtil itself, runs (its state label says so)."""
    wait_for(lambda: "Работает" in desktop.texts(frame), timeout=30, what="the running relay")


def stop_relay(frame):
    desktop.press(desktop.find(frame, "push button", "Стоп"))
    wait_for(lambda: desktop.find(frame, "push button", "Старт", timeout=0), timeout=30,
             what="the Start button")


def log_blocks(frame):
    """The traffic blocks in KovrelUtil's log view, oldest first: (direction, first bytes as
    hex text, size)."""
    log = desktop.find(frame, "text")
    assert log is not None, "no log view"
    text = log.queryText().getText(0, -1)
    return [(m[1], m[2].strip(), int(m[3]))
            for m in (LOG_BLOCK.search(line) for line in text.splitlines()) if m]


def start_pair(folder):
    """A virtual pair by scripts/vpair in folder (COM7 and COM8): its process and both ends."""
    pair = subprocess.Popen([os.path.join(SOURCE, "scripts", "vpair"), folder],
                            stdout=subprocess.PIPE, text=True)
    program_end = pair.stdout.readline().strip()
    payment_end = pair.stdout.readline().strip()
    assert payment_end, "scripts/vpair made no pair"
    return pair, program_end, payment_end


def write_store(session, fixed_poll=False):
    """KovrelUtil's settings store on the desktop, pointed at COM7 (with Relay/FixedPoll=true
    when fixed_poll)."""
    folder = os.path.join(session.env["XDG_CONFIG_HOME"], ORGANISATION)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"{TITLE}.conf"), "w", encoding="utf-8") as store:
        store.write("[General]\nPort=7\n" + ("\n[Relay]\nFixedPoll=true\n" if fixed_poll else ""))


class Chain:
    """The pair, and KovrelUtil and the payment program on its two ends."""

    def __init__(self, session, program, payment_demo):
        self.session = session
        self.program = program
        self.payment_demo = payment_demo
        self.process = None

    def __enter__(self):
        self.ports = tempfile.mkdtemp(prefix="kovrel-ports-")
        self.pair, self.program_end, self.payment_end = start_pair(self.ports)
        return self

    def __exit__(self, *exc):
        self.end_program()
        self.pair.terminate()
        self.pair.wait(10)
        shutil.rmtree(self.ports, ignore_errors=True)

    def launch(self, fixed_poll=False):
        """Starts KovrelUtil with a store of its own pointed at COM7 (with Relay/FixedPoll=true
        when fixed_poll) and returns its main window."""
        self.end_program()
        write_store(self.session, fixed_poll)
        self.process = self.session.launch(self.program, args=LAUNCH_OPTIONS, extra_env={
            "KOVREL_PORT_DIR": self.ports,
            "KOVREL_SIM_PINPAD_MODE": "answer",
        })
        app = desktop.application(TITLE)
        frame = desktop.find(app, "frame", TITLE)
        assert frame is not None, "no main window"
        return frame

    def end_program(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.communicate(timeout=30)
        self.process = None

    def pay(self, payments=1, timeout_ms=None, check_jni=False):
        """Runs the Java payment program on COM8; returns its payments and its whole output."""
        env = dict(os.environ, TRELIX_SIM_PINPAD_PORT=self.payment_end)
        if timeout_ms is not None:
            env["TRELIX_SIM_TIMEOUT_MS"] = str(timeout_ms)
        if check_jni:
            env["JAVA_TOOL_OPTIONS"] = "-Xcheck:jni"
        run = subprocess.run([self.payment_demo, "--payments", str(payments)], env=env,
                             capture_output=True, text=True, encoding="utf-8", timeout=600)
        output = run.stdout + run.stderr
        return parse_payments(run.stdout), output
