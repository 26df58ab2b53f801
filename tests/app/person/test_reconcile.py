#!/usr/bin/python3
"""Every byte through faults, reconciled. The real KovrelUtil (--start, --traffic-log) relays
between a pair made by scripts/vpair and the simulated register, whose pinpad echoes and keeps
a record of every byte it took and every byte its channel handed out (KOVREL_SIM_PINPAD_RECORD).
The test is the payment application on the pair's other end: it sends seeded blocks and reads
what comes back. Each scenario sets three accounts against each other:

  - the pinpad's end: the record;
  - the payment end: what the test sent and read, and what it sent that the program never took
    off its port (the test holds the program's end of the pair open too, unread, so those bytes
    can be counted: FIONREAD, or read once the program has gone);
  - the program's own: its traffic file, and the byte counts of `--status`.

The rules, each way. Payment -> pinpad: sent = relayed <-- + marked <-- + unread, every byte once
and in order; relayed <-- = what the pinpad took, byte for byte; = the --status count.
Pinpad -> payment: handed out by the channel = relayed --> + marked -->, every byte once and in
order (stale answers dropped after a lost link included); relayed --> = what the payment end
read, byte for byte; = the --status count. When the pair is lost with bytes piled up, the payment
end read a beginning of the relayed bytes, and the rest is no more than the pair itself can hold
(measured: see pair_capacity).

Scenarios: (a) a clean run; (b) the pair lost with unread bytes piled up; (c) the register's link
lost, calls failing at once; (d) the same with calls blocking 1 s each; (e) Stop pressed, (f)
SIGTERM and (g) --quit with blocks queued for a slow channel. --status is asked before the end
where the program lives on ((a)-(d), and (e) after Stop); for (f) and (g) the file is compared.

    test_reconcile.py KOVRELUTIL [--seed N]     the test (ctest): exit status 1 on any fault
    test_reconcile.py --report [KOVRELUTIL] [--only SCENARIOS] [--seed N] [--keep DIR]
        the figures as a report, with the first misplaced bytes; KOVRELUTIL defaults to
        build/bin/KovrelUtil, SCENARIOS are letters (--only bf), the files stay in DIR.
"""

import argparse
import fcntl
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

from gi.repository import GLib

import chain
import desktop
from byteaccount import first_difference, place, read_record
from trafficfile import read_traffic

RUNNING = "Работает"
STOPPED = "Остановлено"
LINK_DOWN = "Нет связи с ККТ"
PORT_AWAY = "Ожидание порта"
NOT_RUNNING = 3  # --status's exit status when no copy runs
STATUS_STATE = re.compile(r"^Состояние: (.*)$", re.M)
STATUS_BYTES = re.compile(r"^К пин-паду: (\d+) б, от пин-пада: (\d+) б$", re.M)
# Qt turns its accessibility bridge on for these; only the scenario that presses Stop needs it.
ACCESSIBILITY = ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY")


def settle(measure, quiet=0.6, timeout=20.0):
    """Waits until measure() has stayed the same for `quiet` seconds; returns its value."""
    value, since = measure(), time.time()
    deadline = since + timeout
    while time.time() < deadline:
        time.sleep(0.1)
        now = measure()
        if now != value:
            value, since = now, time.time()
        elif time.time() - since >= quiet:
            return value
    raise AssertionError(f"still changing after {timeout} s: {value}")


def open_raw(path, flags=0):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | flags)
    tty.setraw(fd)
    return fd


def waiting_bytes(fd):
    """Bytes waiting to be read at a tty end."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def pair_capacity():
    """A bound on what a pair of scripts/vpair holds between its two ends when nothing reads the
    far end (the ptys' queues and socat's buffer). Measured: written at one end, non-blocking,
    until it takes no more, on a fresh pair for each size of write, since how much the kernel's
    buffers hold depends on it (31-38 KB here); the largest, and a quarter more for the spread
    between measurements. What the relay wrote to a pair that then vanished, beyond what the
    payment end read, can be no more than this."""
    largest = 0
    for size in (1, 64, 1024, 16384):
        folder = tempfile.mkdtemp(prefix="kovrel-capacity-")
        pair, near, far = chain.start_pair(folder)
        try:
            reader = open_raw(far)
            writer = open_raw(near, os.O_NONBLOCK)
            held, refused = 0, 0
            while refused < 10:
                try:
                    held += os.write(writer, b"\x55" * size)
                    refused = 0
                except BlockingIOError:
                    refused += 1
                    select.select([], [writer], [], 0.03)
            largest = max(largest, held)
            os.close(writer)
            os.close(reader)
        finally:
            pair.terminate()
            pair.wait(10)
            shutil.rmtree(folder, ignore_errors=True)
    return largest + largest // 4


class PaymentEnd:
    """The payment application's end of the pair: every byte it sent and read, in order."""

    def __init__(self, path):
        self.fd = open_raw(path, os.O_NONBLOCK)
        self.sent = bytearray()
        self.read = bytearray()
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.closing = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.closing.is_set():
            if not self.reading.is_set():
                self.closing.wait(0.02)
                continue
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            except OSError:
                return  # the pair went away
            if not data:
                return
            with self.lock:
                self.read += data

    def send(self, data, timeout=10.0):
        """Sends every byte, or fails when the pair takes none for `timeout` seconds."""
        view = memoryview(data)
        while view:
            _, ready, _ = select.select([], [self.fd], [], timeout)
            if not ready:
                raise AssertionError(f"the pair took no byte from the payment end for {timeout} s")
            try:
                written = os.write(self.fd, view)
            except BlockingIOError:
                continue
            with self.lock:
                self.sent += view[:written]
            view = view[written:]

    def figures(self):
        with self.lock:
            return len(self.sent), len(self.read)

    def close(self):
        self.closing.set()
        self.reader.join(5)
        os.close(self.fd)


class Sender(threading.Thread):
    """Seeded blocks from the payment end, one every 30-60 ms, until stopped."""

    def __init__(self, payment, rng, sizes):
        super().__init__(daemon=True)
        self.payment, self.rng, self.sizes = payment, rng, sizes
        self.halt = threading.Event()

    def run(self):
        while not self.halt.wait(self.rng.uniform(0.03, 0.06)):
            self.payment.send(self.rng.randbytes(self.rng.randint(*self.sizes)))

    def stop(self):
        self.halt.set()
        self.join(10)


class Program:
    """One KovrelUtil: --start, a traffic file, the simulated pinpad's record, the scenario's
    switches; its output kept in a file."""

    def __init__(self, session, binary, work, ports, extra_env, accessible):
        self.binary = binary
        self.env = {k: v for k, v in session.env.items() if accessible or k not in ACCESSIBILITY}
        self.traffic = os.path.join(work, "traffic")
        self.record = os.path.join(work, "pinpad.record")
        env = dict(self.env, KOVREL_PORT_DIR=ports, KOVREL_SIM_PINPAD_RECORD=self.record,
                   **extra_env)
        self.output = open(os.path.join(work, "program.out"), "w")
        self.process = subprocess.Popen([binary, "--start", "--traffic-log", self.traffic],
                                        env=env, stdout=self.output, stderr=subprocess.STDOUT)

    def status(self):
        """The running copy's state and byte counts (to the pinpad, from it), by --status; None
        while the copy has not yet taken its lock."""
        run = subprocess.run([self.binary, "--status"], env=self.env, capture_output=True,
                             text=True, timeout=30)
        if run.returncode == NOT_RUNNING:
            return None
        state, counts = STATUS_STATE.search(run.stdout), STATUS_BYTES.search(run.stdout)
        if run.returncode != 0 or not state or not counts:
            raise AssertionError(f"--status: {run.returncode} {run.stdout!r} {run.stderr!r}")
        return state[1], int(counts[1]), int(counts[2])

    def wait_state(self, wanted, timeout=20.0):
        def reached():
            if self.process.poll() is not None:
                raise AssertionError(f"KovrelUtil ended: {self.process.returncode}")
            status = self.status()
            return status is not None and status[0].startswith(wanted)
        desktop.wait_for(reached, timeout=timeout, what=f"the state {wanted!r}")

    def took(self):
        """Bytes the pinpad took and bytes its channel gave so far."""
        took, gave = read_record(self.record)
        return sum(map(len, took)), sum(map(len, gave))

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)
        self.wait()

    def quit(self):
        run = subprocess.run([self.binary, "--quit"], env=self.env, capture_output=True,
                             text=True, timeout=60)
        assert run.returncode == 0, f"--quit: {run.returncode} {run.stdout!r} {run.stderr!r}"
        self.wait()

    def wait(self):
        status = self.process.wait(60)
        self.output.close()
        assert status == 0, f"KovrelUtil ended with status {status}"

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()


# ---------------------------------------------------------------------------------------------
# The scenarios: each one drives the run and ends the program.


class Run:
    """What a scenario works with, and what it learns on the way."""

    def __init__(self, program, payment, tap, pair, work, rng):
        self.program = program
        self.payment = payment
        self.tap = tap
        self.pair = pair
        self.work = work
        self.rng = rng
        self.counts = None  # (to the pinpad, from it) by --status, asked when all was quiet
        self.unread = None  # sent and never taken off the port, when the pair is gone by the end
        self.last_blocks = None  # (blocks, bytes sent before them, writes the pinpad took before)
        self.pair_lost = False

    def send(self, blocks, sizes, gap=(0.0, 0.02)):
        for _ in range(blocks):
            self.payment.send(self.rng.randbytes(self.rng.randint(*sizes)))
            time.sleep(self.rng.uniform(*gap))

    def echoed(self, timeout):
        """Waits until the payment end has read back as many bytes as it sent."""
        desktop.wait_for(lambda: self.payment.figures()[1] == self.payment.figures()[0],
                         timeout=timeout, what="the echo of every block sent")

    def quiet(self, quiet=0.6, timeout=20.0):
        """Waits until nothing moves: neither at the payment end nor at the pinpad's."""
        settle(lambda: (self.payment.figures(), self.program.took()), quiet, timeout)

    def ask_counts(self):
        self.counts = self.program.status()[1:]

    def taken_off_port(self):
        """Waits until the program has read everything sent off its end of the pair."""
        desktop.wait_for(lambda: waiting_bytes(self.tap) == 0, timeout=5,
                         what="the program reading its port")


def clean_run(run):
    run.send(40, (1, 300))
    run.quiet()
    run.ask_counts()
    run.program.terminate()


def pair_lost(run):
    run.send(10, (1, 300))
    run.echoed(timeout=10)
    run.quiet(0.3)
    # The payment end stops reading and sends 100,000 bytes; the pinpad's echo comes back once
    # they are all in (it thinks 1.5 s), and piles up in the pair and behind it. (Sending while
    # the echo piles up would stop: socat waits for the full end, in both directions.)
    run.payment.reading.clear()
    echoed = run.program.took()[1]
    run.send(25, (4000, 4000), gap=(0.0, 0.0))
    desktop.wait_for(lambda: run.program.took()[0] == len(run.payment.sent), timeout=20,
                     what="the pinpad taking every block")
    desktop.wait_for(lambda: run.program.took()[1] > echoed, timeout=20, what="the echo")
    settle(run.program.took, quiet=1.0)
    run.unread = bytes(run.payment.sent[len(run.payment.sent) - waiting_bytes(run.tap):])
    run.pair.terminate()
    run.pair.wait(10)
    run.pair_lost = True
    run.program.wait_state(PORT_AWAY)
    settle(run.program.took, quiet=1.0)
    run.ask_counts()
    run.program.terminate()


def link_lost(run):
    lost = link_file(run.work)
    sender = Sender(run.payment, run.rng, (1, 120))
    sender.start()
    try:
        time.sleep(1.0)
        open(lost, "w").close()
        run.program.wait_state(LINK_DOWN, timeout=30)
        time.sleep(0.5)
        os.remove(lost)
        run.program.wait_state(RUNNING, timeout=30)
        time.sleep(1.0)
    finally:
        sender.stop()
        if os.path.exists(lost):
            os.remove(lost)
    run.quiet(1.0)
    run.ask_counts()
    run.program.terminate()


def queued(ending):
    """A few blocks and their echo over a channel whose every call takes 400 ms; then ten
    blocks, and at once the end."""
    def scenario(run):
        if ending == "stop":
            app = desktop.application(chain.TITLE, pid=run.program.process.pid)
            frame = desktop.find(app, "frame", chain.TITLE)
            assert frame is not None, "no main window"
        run.send(3, (10, 40), gap=(0.02, 0.04))
        run.echoed(timeout=15)
        run.last_blocks = (10, len(run.payment.sent), len(read_record(run.program.record)[0]))
        run.send(10, (20, 60), gap=(0.02, 0.04))
        time.sleep(0.1)
        run.taken_off_port()
        if ending == "stop":
            # The press's answer may come late while Stop lets the queue go: the state tells.
            try:
                desktop.press(desktop.find(frame, "push button", "Стоп"))
            except GLib.GError:
                pass
            run.program.wait_state(STOPPED)
            run.quiet()
            run.ask_counts()
            run.program.terminate()
        elif ending == "sigterm":
            run.program.terminate()
        else:
            run.program.quit()
    return scenario


class Scenario:
    """A scenario: its letter and title, what it does, and the simulated register's switches
    for a work folder of its own."""

    def __init__(self, letter, title, act, switches=lambda folder: {}, accessible=False):
        self.letter, self.title, self.act = letter, title, act
        self.switches = switches
        self.accessible = accessible


def link_file(folder):
    return os.path.join(folder, "link-lost")


def lost_link(folder):
    # The pinpad thinks, so that answers are still due when the link goes: the channel hands
    # them out once it is back, and the relay drops them as stale.
    return {"KOVREL_SIM_LINK_FILE": link_file(folder), "KOVREL_SIM_PINPAD_THINK": "200-400"}


def slow_channel(folder):
    return {"KOVREL_SIM_CHANNEL_DELAY": "400"}


SCENARIOS = [
    Scenario("a", "clean run", clean_run),
    Scenario("b", "pair lost, 100,000 bytes piled up unread", pair_lost,
             lambda folder: {"KOVREL_SIM_PINPAD_THINK": "1500-1500"}),
    Scenario("c", "link lost, calls failing at once", link_lost, lost_link),
    Scenario("d", "link lost, calls blocking 1 s each", link_lost,
             lambda folder: dict(lost_link(folder), KOVREL_SIM_LINK_TIMEOUT="1000")),
    Scenario("e", "Stop with blocks queued, 400 ms a channel call", queued("stop"), slow_channel,
             accessible=True),
    Scenario("f", "SIGTERM with blocks queued, 400 ms a channel call", queued("sigterm"),
             slow_channel),
    Scenario("g", "--quit with blocks queued, 400 ms a channel call", queued("quit"),
             slow_channel),
]


# ---------------------------------------------------------------------------------------------
# The reconciliation


class Direction:
    """One way's figures: the bytes its source gave the program (sent and taken off the port, or
    handed out by the channel), the file's blocks (bytes, marked), what arrived at the far end,
    the --status count; the bytes sent and never taken, and how many writes the pinpad took."""

    def __init__(self, name, source, blocks, arrived, counted, unread=0, arrived_blocks=None):
        self.name = name
        self.source = source
        self.unread = unread
        self.arrived_blocks = arrived_blocks
        self.blocks = blocks
        self.relayed = b"".join(data for data, dropped in blocks if not dropped)
        self.arrived = arrived
        self.counted = counted
        self.lines = (sum(not d for _, d in blocks), sum(d for _, d in blocks))
        self.placed, self.broken = place(source, blocks)


class Outcome:
    def __init__(self, scenario):
        self.scenario = scenario
        self.problems = []
        self.figures = []
        self.notes = []

    def problem(self, text):
        self.problems.append(text)


def reconcile(scenario, run, capacity):
    outcome = Outcome(scenario)
    runs = read_traffic(run.program.traffic)
    if len(runs) != 1:
        outcome.problem(f"the traffic file holds {len(runs)} runs, not 1")
        return outcome
    traffic = runs[0]
    if traffic.lost_lines:
        outcome.problem(f"the traffic file lost lines: {traffic.lost_lines}")
    took, gave = read_record(run.program.record)
    sent = bytes(run.payment.sent)
    unread = run.unread if run.unread is not None else b""
    if not sent.endswith(unread):
        outcome.problem("the bytes left in the pty are not the last ones sent")
    counted = run.counts or (None, None)

    to_pinpad = Direction("payment -> pinpad", sent[:len(sent) - len(unread)],
                          [(d, m) for _, d, m in traffic.to_pinpad], b"".join(took), counted[0],
                          unread=len(unread), arrived_blocks=len(took))
    from_pinpad = Direction("pinpad -> payment", b"".join(gave),
                            [(d, m) for _, d, m in traffic.from_pinpad], bytes(run.payment.read),
                            counted[1])
    outcome.directions = (to_pinpad, from_pinpad)
    if run.last_blocks:
        blocks, before, writes = run.last_blocks
        outcome.figures.append(
            f"the {blocks} blocks sent just before the end ({len(sent) - before} bytes): "
            f"{len(to_pinpad.relayed) - before} bytes logged as relayed, "
            f"{to_pinpad.placed['marked']} marked; {len(took) - writes} writes "
            f"({len(to_pinpad.arrived) - before} bytes) reached the pinpad")

    for way, source_name, arrival_name in ((to_pinpad, "sent by the payment end",
                                            "taken by the pinpad"),
                                           (from_pinpad, "handed out by the channel",
                                            "read by the payment end")):
        p = way.placed
        if p["unaccounted"]:
            outcome.problem(f"{way.name}: {p['unaccounted']} of the {len(way.source)} bytes "
                            f"{source_name} are in no line of the traffic file")
        if p["twice"]:
            outcome.problem(f"{way.name}: {p['twice']} bytes logged twice")
        if p["foreign"]:
            outcome.problem(f"{way.name}: {p['foreign']} bytes in the traffic file that were "
                            f"never {source_name}")
        # The relayed bytes' order is checked against what arrived, below; a marked line out
        # of its place loses nothing, and is only noted.
        if way.broken:
            outcome.notes.append(f"{way.name}: {way.broken}")
        if way is from_pinpad and run.pair_lost:
            # The payment end read a beginning of what was relayed; what it never read was in
            # the pair when the pair went, which holds no more than its capacity.
            if not way.relayed.startswith(way.arrived):
                outcome.problem(f"{way.name}: what the payment end read differs from the relayed "
                                f"bytes at byte {first_difference(way.relayed, way.arrived)}")
            beyond = len(way.relayed) - len(way.arrived)
            if beyond > capacity:
                outcome.problem(f"{way.name}: {len(way.relayed)} bytes logged as relayed, "
                                f"{len(way.arrived)} read by the payment end: {beyond} would "
                                f"have been in the pair when it went, which holds at most "
                                f"{capacity}")
        elif way.relayed != way.arrived:
            outcome.problem(f"{way.name}: {len(way.relayed)} bytes logged as relayed, "
                            f"{len(way.arrived)} {arrival_name}; they part at byte "
                            f"{first_difference(way.relayed, way.arrived)}")
        if way.counted is not None and way.counted != len(way.relayed):
            outcome.problem(f"{way.name}: --status counts {way.counted} bytes, the traffic file "
                            f"relayed {len(way.relayed)}")
    return outcome


# ---------------------------------------------------------------------------------------------
# Running and reporting


def run_scenario(session, binary, scenario, seed, work):
    ports = os.path.join(work, "ports")
    os.makedirs(ports)
    pair, program_end, payment_end = chain.start_pair(ports)
    # Held open and never read: counts what the program did not take off its port, and keeps
    # those bytes after the program has closed it.
    tap = open_raw(program_end, os.O_NONBLOCK)
    payment = PaymentEnd(payment_end)
    program = Program(session, binary, work, ports, scenario.switches(work), scenario.accessible)
    run = Run(program, payment, tap, pair, work, random.Random(f"{seed}:{scenario.letter}"))
    try:
        program.wait_state(RUNNING, timeout=30)
        scenario.act(run)
        if not run.pair_lost:
            settle(payment.figures, quiet=0.5)
            run.unread = b""
            while waiting_bytes(tap):
                run.unread += os.read(tap, 65536)
    finally:
        program.kill()
        payment.close()
        os.close(tap)
        if pair.poll() is None:
            pair.terminate()
            pair.wait(10)
    return run


def print_outcome(outcome, detail):
    s = outcome.scenario
    print(f"\n({s.letter}) {s.title}: {'FAIL' if outcome.problems else 'pass'}")
    if not hasattr(outcome, "directions"):
        for text in outcome.problems:
            print(f"    !! {text}")
        return
    print(f"    {'':19} {'source':>8} {'relayed':>8} {'marked':>7} {'unread':>7} "
          f"{'arrived':>8} {'--status':>9} {'missing':>8} {'twice':>6}  lines (relayed/marked)")
    for way in outcome.directions:
        p = way.placed
        counted = "-" if way.counted is None else str(way.counted)
        relayed_lines, marked_lines = way.lines
        blocks = f", {way.arrived_blocks} writes reached the pinpad" \
            if way.arrived_blocks is not None else ""
        print(f"    {way.name:19} {len(way.source) + way.unread:>8} {len(way.relayed):>8} "
              f"{p['marked']:>7} {way.unread:>7} {len(way.arrived):>8} {counted:>9} "
              f"{p['unaccounted']:>8} {p['twice']:>6}  {relayed_lines}/{marked_lines}{blocks}")
    for text in outcome.figures:
        print(f"    {text}")
    for text in outcome.problems:
        print(f"    !! {text}")
    if detail:
        for text in outcome.notes:
            print(f"    .. {text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default=os.path.join("build", "bin", "KovrelUtil"))
    parser.add_argument("--report", action="store_true",
                        help="print the figures with detail; exit status 0 whatever they show")
    parser.add_argument("--only", default="abcdefg", help="scenario letters, e.g. bf")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", metavar="DIR", help="keep every scenario's files in DIR")
    options = parser.parse_args()
    # Ended from outside (ctest's time-out), it still ends what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    binary = os.path.abspath(options.program)
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"{binary} is not built")

    work = os.path.abspath(options.keep) if options.keep else tempfile.mkdtemp(
        prefix="kovrel-reconcile-")
    os.makedirs(work, exist_ok=True)
    started = time.time()
    capacity = pair_capacity()
    print("Every byte through faults: source = bytes sent by the payment end (<--) or handed "
          "out by the pinpad's channel (-->); relayed and marked = the traffic file's lines; "
          "unread = sent and never taken off the program's port; arrived = taken by the pinpad "
          "(<--) or read by the payment end (-->); missing = in no line; twice = logged again.")
    print(f"The pair holds at most {capacity} bytes between its ends (the most measured on fresh "
          f"pairs written until full with nothing reading, and a quarter more); "
          f"seed {options.seed}.")
    failed = []
    with desktop.Desktop() as session:
        chain.write_store(session)
        for scenario in SCENARIOS:
            if scenario.letter not in options.only:
                continue
            folder = os.path.join(work, scenario.letter)
            os.makedirs(folder)
            try:
                run = run_scenario(session, binary, scenario, options.seed, folder)
                outcome = reconcile(scenario, run, capacity)
            except AssertionError as e:
                outcome = Outcome(scenario)
                outcome.problem(f"the scenario did not run through: {e}")
            print_outcome(outcome, options.report)
            sys.stdout.flush()
            if outcome.problems:
                failed.append(scenario.letter)
    print(f"\n{len(failed)} of {len(options.only)} scenarios failed"
          + (f" ({', '.join(failed)})" if failed else "") + f"; {time.time() - started:.0f} s")
    if options.keep:
        print(f"The files are in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if options.report or not failed else 1)


if __name__ == "__main__":
    main()
