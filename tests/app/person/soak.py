#!/usr/bin/python3
"""Soak and fault benchmark (not a test): card payments through the whole chain of
test_payment.py for a long while, with the faults a till meets, and a table of what came of it.

The chain: the Java payment program in the 32-bit JVM, the stand-in bank library on COM8 of a
pair made by scripts/vpair, the real KovrelUtil (--start, --traffic-log) on COM7, and the
simulated register, whose pinpad answers the payment exchange thinking 20-150 ms (seeded), whose
pinpad channel costs 2 ms a call and whose lost link makes every call wait 3 s for its time-out
(--link-timeout).
KovrelUtil runs on a virtual display without the accessibility bridge, as on a till.

Faults, at seeded random moments, kept apart so that each one's recovery shows on its own:
  - the pair is taken away every few minutes (vpair stopped, started again with the same names
    some seconds later);
  - the register's link is lost now and then for some seconds (KOVREL_SIM_LINK_FILE);
  - once, in the middle, KovrelUtil gets SIGTERM and a fresh launch with --start.

The report: payments made, approved and failed, each failure set against the fault windows it
overlapped and its result (it must be the stand-in's time-out or unavailable result, during a
fault or the relay's recovery from it), and each exchange error's cause as the traffic file
shows it (a stale answer, the pinpad's rejection, an answer cut short); KovrelUtil's resident
memory at start and end of each of its two processes, and their exit status (SIGTERM asks for
the orderly end: 0); for each process, its run in the traffic file against the simulated
pinpad's record of the same process (KOVREL_SIM_PINPAD_RECORD), every byte:
  - to the pinpad: the <-- bytes logged as relayed are the bytes it took, byte for byte and in
    order; the bytes marked dropped are counted beside them;
  - from the pinpad: the bytes its channel handed out are the --> bytes, relayed or marked,
    each once and in order;
a killed program's last unwritten lines being the only gap allowed (bytes after the last one it
logged); the figures (the pinpad's bytes, relayed, marked, unaccounted, logged twice, from
nowhere) each way; the frames of the exchange, each answer set against its request, and the
answers passed on to the payment end stale: after the payment application's time-out for their
request (5 s), or after the relay lost an end (its state left "Работает") since the request
reached the pinpad; and the longest time from a fault's end to the next approved payment.
Anything that breaks those rules (a stale answer after a lost end included) is printed under
"PROBLEMS" and the exit status is 1.

    tests/app/person/soak.py [BUILD_DIR] [--minutes M] [--seed N] [--payments-per-run K]
                             [--link-timeout MS] [--keep DIR]

BUILD_DIR defaults to build, M to 30, MS to 3000 (0: calls over the lost link fail at once).
Without --keep the work folder (traffic files, the pinpad's records, the programs' output) is
removed, unless a problem was found.
"""

import argparse
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import chain
import desktop
from byteaccount import first_difference, place, read_record
from trafficfile import RUN_MARK, STATE_MARK, read_traffic, stamp_moment

APPROVED, DECLINED, UNAVAILABLE, TIMEOUT, EXCHANGE_ERROR = range(5)  # PinPadResult
RESULT_NAMES = {APPROVED: "approved", DECLINED: "declined", UNAVAILABLE: "unavailable",
                TIMEOUT: "time-out", EXCHANGE_ERROR: "exchange error"}
APPROVED_RECEIPT = ["Сумма: 123.45", "Код ответа: 00", "Код авторизации: 247031", "Одобрено"]

SIMULATED_REGISTER = {
    "KOVREL_SIM_PINPAD_MODE": "answer",
    "KOVREL_SIM_PINPAD_THINK": "20-150",
    "KOVREL_SIM_CHANNEL_DELAY": "2",
    "KOVREL_SIM_LINK_TIMEOUT": "3000",
}
LINK_TIMEOUT = int(SIMULATED_REGISTER["KOVREL_SIM_LINK_TIMEOUT"]) / 1000
# How long the payment application waits for each answer (the stand-in bank library's).
ANSWER_TIMEOUT = 5.0
PRINT_LAG = 1.0
RUNNING = "Работает"
RESTART = "SIGTERM and relaunch"
# Qt turns its accessibility bridge on for these; a till has no screen reader.
ACCESSIBILITY = ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY")


def now():
    return time.time()


def clock(moment, origin):
    """A moment as seconds into the run, for the report."""
    return f"{moment - origin:7.1f} s"


# ---------------------------------------------------------------------------------------------
# The faults


class Fault:
    """One fault: what it was, and from when to when the harness held it."""

    def __init__(self, kind, start, end=None):
        self.kind = kind
        self.start = start
        self.end = end
        self.left = None  # when the relay's state left "Работает" for it (its traffic file)
        self.back = None  # when the relay ran again after it

    def recovered(self):
        return max(self.end, self.back or self.end)


def schedule(rng, duration, restart_at):
    """The faults' planned moments (seconds into the run) and lengths: the pair away every few
    minutes, the link lost at random moments about every two and a half, apart from one another
    and from the restart by at least `gap` seconds, none in the first `warmup` seconds nor the
    last `tail`; at least one of each."""
    gap, warmup, tail = 25.0, 20.0, 40.0
    taken = [(restart_at - gap, restart_at + gap)]
    planned = []

    def place(kind, at, length):
        if at < warmup or at + length > duration - tail:
            return False
        if any(at < end + gap and at + length > start - gap for start, end in taken):
            return False
        taken.append((at, at + length))
        planned.append((at, kind, length))
        return True

    pair_period = min(240.0, duration / 4)
    at = 0.0
    while at < duration:
        at += pair_period * rng.uniform(0.75, 1.25)
        place("pair away", at, rng.uniform(3, 10))
    links = max(1, round(duration / 150))
    for _ in range(1000):
        if links == 0:
            break
        links -= place("link lost", rng.uniform(warmup, duration), rng.uniform(2, 15))
    return sorted(planned)


# ---------------------------------------------------------------------------------------------
# The chain's parts


class Program:
    """One KovrelUtil process: relaying with --start and the traffic file, the simulated pinpad
    keeping a record of its own of what it took and gave."""

    def __init__(self, number, session, binary, work, link_file, seed):
        self.number = number
        self.record = os.path.join(work, f"pinpad-{number}.record")
        env = {k: v for k, v in session.env.items() if k not in ACCESSIBILITY}
        env.update(SIMULATED_REGISTER, KOVREL_PORT_DIR=os.path.join(work, "ports"),
                   KOVREL_SIM_PINPAD_SEED=str(seed), KOVREL_SIM_LINK_FILE=link_file,
                   KOVREL_SIM_PINPAD_RECORD=self.record)
        self.output = open(os.path.join(work, f"program-{number}.out"), "w")
        self.launched = now()
        self.process = subprocess.Popen(
            [binary, "--start", "--traffic-log", os.path.join(work, "traffic")], env=env,
            stdout=self.output, stderr=subprocess.STDOUT)
        self.memory = []  # (moment, VmRSS in kB)
        self.status = None
        self.terminated = None

    def resident_kb(self):
        try:
            with open(f"/proc/{self.process.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def sample_memory(self):
        rss = self.resident_kb()
        if rss is not None:
            self.memory.append((now(), rss))

    def terminate(self):
        """SIGTERM, and the exit status seen."""
        self.sample_memory()
        self.terminated = now()
        if self.process.poll() is not None:
            self.status = f"ended by itself before the SIGTERM ({self.process.returncode})"
            self.output.close()
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.status = self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.status = f"still running 30 s after SIGTERM, killed ({self.process.wait()})"
        self.output.close()


def traffic_tail(folder, size=65536):
    """The end of the current traffic file, as text."""
    try:
        with open(os.path.join(folder, "kovrel-traffic.log"), "rb") as log:
            log.seek(max(0, os.fstat(log.fileno()).st_size - size))
            return log.read().decode("utf-8", "replace")
    except OSError:
        return ""


def wait_until_relaying(program, traffic):
    """Returns once this launch's run in the traffic file says the relay runs."""
    def relaying():
        if program.process.poll() is not None:
            raise SystemExit(f"KovrelUtil {program.number} ended at start: "
                             f"{program.process.returncode}")
        text = traffic_tail(traffic)
        mark = text.rfind(RUN_MARK)
        if mark < 0:
            return False
        line_start = text.rfind("\n", 0, mark) + 1
        # The stamp is to the millisecond; this run's mark comes after its launch.
        started = stamp_moment(text[line_start:mark].strip())
        return started >= program.launched - 0.01 and STATE_MARK + RUNNING in text[mark:]
    desktop.wait_for(relaying, timeout=60, what=f"KovrelUtil {program.number} relaying")


class Payments(threading.Thread):
    """Runs the payment program again and again until the deadline, K payments a launch; each
    payment's window is taken from the wall-clock time its line arrived and the milliseconds it
    printed."""

    def __init__(self, payment_demo, payment_end, per_run, deadline, work):
        super().__init__(daemon=True)
        self.command = [payment_demo, "--payments", str(per_run)]
        self.env = dict(os.environ, TRELIX_SIM_PINPAD_PORT=payment_end,
                        TRELIX_SIM_TIMEOUT_MS=str(round(ANSWER_TIMEOUT * 1000)))
        self.deadline = deadline
        self.output = open(os.path.join(work, "payments.out"), "w", encoding="utf-8")
        self.done = []  # (start, end, chain.Payment)
        self.runs = []  # (start, end, exit status, payments printed)
        self.current = None

    def run(self):
        while now() < self.deadline:
            started = now()
            self.current = subprocess.Popen(self.command, env=self.env, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True, encoding="utf-8")
            lines, arrivals = [], []
            for line in self.current.stdout:
                arrival = now()
                self.output.write(f"{arrival:.3f} {line}")
                lines.append(line.rstrip("\n"))
                if chain.PAYMENT_LINE.match(lines[-1]):
                    arrivals.append(arrival)
            status = self.current.wait()
            self.runs.append((started, now(), status, len(arrivals)))
            # The line comes a while after the call returned (the JVM formats it slowly under
            # emulation), so a payment began up to PRINT_LAG before its time says, and after
            # the line before it.
            previous = started
            for arrival, payment in zip(arrivals, chain.parse_payments("\n".join(lines))):
                begun = max(previous, arrival - payment.milliseconds / 1000 - PRINT_LAG)
                self.done.append((begun, arrival, payment))
                previous = arrival
        self.output.close()


# ---------------------------------------------------------------------------------------------
# The traffic file and the pinpad's records


# A frame of the payment exchange (sim/pinpad_exchange.h) found in a run of blocks: the moment of
# the block that completed it, its kind and sequence, the rejection's reason ('N' frames), and
# how much of it the relay passed on: "all", "part" (some of its bytes were marked dropped) or
# "none".
Frame = collections.namedtuple("Frame", "moment kind sequence reason reached")
REJECTIONS = {"C": "bytes that are no frame", "S": "a sequence out of order",
              "K": "an unknown kind or a short body"}


def frames(blocks):
    """The whole frames in a run of blocks (moment, bytes, dropped), in order; the count of
    stretches that do not read as frames; and the bytes left over at the end."""
    buffer, passed = bytearray(), bytearray()
    found, broken, resyncing = [], 0, False

    def lose(count):
        nonlocal broken, resyncing
        broken += not resyncing
        resyncing = True
        del buffer[:count]
        del passed[:count]

    for moment, data, dropped in blocks:
        buffer += data
        passed += (b"\0" if dropped else b"\1") * len(data)
        while buffer:
            start = buffer.find(0x02)
            if start != 0:
                lose(start if start > 0 else len(buffer))
                continue
            if len(buffer) < 3:
                break
            length = buffer[1] << 8 | buffer[2]
            if not 2 <= length <= 1024:
                lose(1)
                continue
            if len(buffer) < length + 4:
                break
            check = buffer[1] ^ buffer[2]
            for byte in buffer[3:3 + length]:
                check ^= byte
            if check != buffer[3 + length]:
                lose(1)
                continue
            kind = chr(buffer[3])
            reason = chr(buffer[5]) if kind == "N" and length > 2 else ""
            relayed = passed[:length + 4].count(1)
            reached = "all" if relayed == length + 4 else "part" if relayed else "none"
            found.append(Frame(moment, kind, buffer[4], reason, reached))
            resyncing = False
            del buffer[:length + 4]
            del passed[:length + 4]
    return found, broken, len(buffer)


def answer_requests(requests, answers):
    """Sets each answer frame against the earliest request it can answer (the same sequence, not
    later, in order; an answer has its request's kind in lower case, the pinpad's rejection 'N'
    may answer either kind). Returns the (request, answer) pairs, the requests left without an
    answer and the answers that fit no request; a rejection of bytes that made no frame
    (sequence 0) answers none. A request sent again after a time-out looks like the first, so
    which of the two went unanswered is a guess."""
    pairs, unanswered, unexpected = [], [], []
    position = 0
    for answer in answers:
        if answer.kind == "N" and answer.sequence == 0:
            continue
        for k in range(position, len(requests)):
            request = requests[k]
            if (answer.kind in ("N", request.kind.lower()) and request.sequence == answer.sequence
                    and request.moment <= answer.moment):
                unanswered += requests[position:k]
                pairs.append((request, answer))
                position = k + 1
                break
        else:
            unexpected.append(answer)
    unanswered += requests[position:]
    return pairs, unanswered, unexpected


class RunFigures:
    """One run's traffic file against the simulated pinpad's record of the same process: every
    byte the pinpad took is a <-- byte logged as relayed, and every <-- byte logged as relayed
    is one it took; every byte its channel handed out is in one --> line, relayed or marked;
    each once and in order. The answers that the relay passed on to the payment end too late
    to be the answers to the requests waiting for them are picked out."""

    def __init__(self, program, run):
        self.program = program
        self.run = run
        took, gave = read_record(program.record)
        self.writes, self.reads = len(took), len(gave)
        self.took, self.gave = b"".join(took), b"".join(gave)
        relayed_to = [block for block in run.to_pinpad if not block[2]]
        self.marked_to = sum(len(data) for _, data, dropped in run.to_pinpad if dropped)
        self.to_pinpad, self.to_order = place(self.took, [(data, False)
                                                           for _, data, _ in relayed_to])
        self.relayed_to = b"".join(data for _, data, _ in relayed_to)
        self.from_pinpad, self.from_order = place(self.gave, [(data, dropped) for _, data, dropped
                                                              in run.from_pinpad])
        # A killed program had no time to write its last lines: the bytes after the last one
        # logged may be missing, nothing else. SIGTERM is no kill: the program ends in order.
        self.killed = program.status != 0 and program.status != -signal.SIGTERM
        self.lost_at_kill = (self.to_pinpad["tail"] + self.from_pinpad["tail"]) \
            if self.killed else 0
        # The exchange: requests are the frames that reached the pinpad, answers every frame it
        # gave (marked ones too); each answer answers a request.
        self.requests, _, _ = frames(relayed_to)
        self.answers, self.broken, self.left = frames(run.from_pinpad)
        self.pairs, self.unanswered, self.unexpected = answer_requests(self.requests, self.answers)
        request_of = {id(answer): request for request, answer in self.pairs}
        # (answer, its request or None, why it was stale or None) for every answer frame that
        # reached the payment end in whole or in part.
        self.passed_on = [(answer, request_of.get(id(answer)),
                           self.staleness(request_of.get(id(answer)), answer))
                          for answer in self.answers if answer.reached != "none"]

    def staleness(self, request, answer):
        """Why an answer passed on no longer answers the request waiting for it: it came after
        the payment application's time-out for its request, or after the relay lost an end
        (its state left "Работает") since the request reached the pinpad; None when it is in
        time. (The request reached the pinpad after the payment application sent it, so an
        answer later than the time-out after that is late for sure.)"""
        if request is None:
            return None
        if answer.moment - request.moment > ANSWER_TIMEOUT:
            return ("time-out", f"{answer.moment - request.moment:.1f} s after its request "
                    "reached the pinpad")
        for moment, text in self.run.states:
            if request.moment < moment < answer.moment and not text.startswith(RUNNING):
                return ("lost", f"passed on after the relay's state {text!r}, which came "
                        f"{moment - request.moment:.1f} s after its request reached the pinpad")
        return None

    def stale(self, kind=None):
        return [(answer, request, why) for answer, request, why in self.passed_on
                if why and (kind is None or why[0] == kind)]


# ---------------------------------------------------------------------------------------------
# The soak


class Soak:
    def __init__(self, build, minutes, seed, per_run, keep):
        self.binary = os.path.join(build, "bin", "KovrelUtil")
        self.payment_demo = os.path.join(build, "javabridge", "m32", "bin", "payment-demo")
        for path in (self.binary, self.payment_demo):
            if not os.access(path, os.X_OK):
                raise SystemExit(f"{path} is not built")
        self.duration = minutes * 60
        self.seed = seed
        self.per_run = per_run
        self.rng = random.Random(seed)
        if keep and os.path.isdir(keep) and os.listdir(keep):
            raise SystemExit(f"{keep} is not empty: the traffic file must hold this run alone")
        self.work = keep or tempfile.mkdtemp(prefix="kovrel-soak-")
        self.keep = bool(keep)
        os.makedirs(os.path.join(self.work, "ports"), exist_ok=True)
        self.traffic = os.path.join(self.work, "traffic")
        self.link_file = os.path.join(self.work, "link-lost")
        self.programs = []
        self.faults = []
        self.problems = []

    # The run -----------------------------------------------------------------------------

    def run(self):
        with desktop.Desktop() as session:
            self.session = session
            chain.write_store(session)
            self.pair, _, payment_end = chain.start_pair(os.path.join(self.work, "ports"))
            try:
                self.launch()
                self.origin = now()
                restart_at = self.duration / 2
                plan = schedule(self.rng, self.duration, restart_at)
                self.payments = Payments(self.payment_demo, payment_end, self.per_run,
                                         self.origin + self.duration, self.work)
                self.payments.start()
                self.drive(plan, restart_at)
                self.payments.join()
                self.programs[-1].terminate()
            finally:
                self.end_everything()
        self.report()

    def launch(self):
        program = Program(len(self.programs) + 1, self.session, self.binary, self.work,
                          self.link_file, self.seed)
        self.programs.append(program)
        wait_until_relaying(program, self.traffic)
        program.sample_memory()
        return program

    def drive(self, plan, restart_at):
        """Carries out the faults at their moments, and samples memory every 10 s."""
        events = []
        for at, kind, length in plan:
            events += [(at, kind, "begin"), (at + length, kind, "end")]
        events.append((restart_at, RESTART, "begin"))
        events.sort()
        next_sample = 0.0
        for at, kind, step in events:
            while now() - self.origin < at:
                if now() - self.origin >= next_sample:
                    self.programs[-1].sample_memory()
                    next_sample += 10
                time.sleep(min(0.05, max(0.0, at - (now() - self.origin))))
            self.act(kind, step)
        while self.payments.is_alive():
            self.programs[-1].sample_memory()
            self.payments.join(10)

    def act(self, kind, step):
        if step == "begin":
            fault = Fault(kind, now())
            self.faults.append(fault)
        else:
            fault = next(f for f in reversed(self.faults) if f.kind == kind)
        if kind == "pair away" and step == "begin":
            self.pair.terminate()
            self.pair.wait(10)
        elif kind == "pair away":
            self.pair, _, _ = chain.start_pair(os.path.join(self.work, "ports"))
        elif kind == "link lost" and step == "begin":
            open(self.link_file, "w").close()
        elif kind == "link lost":
            os.remove(self.link_file)
        else:
            self.programs[-1].terminate()
            self.launch()
            fault.end = self.programs[-1].launched
            return
        if step == "end":
            fault.end = now()

    def end_everything(self):
        for program in self.programs:
            if program.terminated is None:
                program.terminate()
        current = getattr(self, "payments", None)
        if current and current.current and current.current.poll() is None:
            current.current.terminate()
            current.current.wait(30)
        if self.pair.poll() is None:
            self.pair.terminate()
            self.pair.wait(10)
        if os.path.exists(self.link_file):
            os.remove(self.link_file)

    # The report --------------------------------------------------------------------------

    def problem(self, text):
        self.problems.append(text)

    def report(self):
        runs = read_traffic(self.traffic)
        if len(runs) != len(self.programs):
            self.problem(f"the traffic file holds {len(runs)} runs, KovrelUtil was launched "
                         f"{len(self.programs)} times")
        self.note_recovery(runs)
        self.figures = [RunFigures(program, run) for program, run in zip(self.programs, runs)]
        self.answered = sorted((a.moment, r.moment) for f in self.figures for r, a in f.pairs)
        self.passed_on = sorted((entry for f in self.figures for entry in f.passed_on),
                                key=lambda entry: entry[0].moment)
        self.from_pinpad = sorted(m for run in runs for m, _, _ in run.from_pinpad)
        print(f"Soak: {self.duration / 60:g} min of payments, seed {self.seed}, "
              f"{self.per_run} payments a launch of the payment program; "
              f"pinpad think {SIMULATED_REGISTER['KOVREL_SIM_PINPAD_THINK']} ms, channel "
              f"{SIMULATED_REGISTER['KOVREL_SIM_CHANNEL_DELAY']} ms a call, link time-out "
              f"{SIMULATED_REGISTER['KOVREL_SIM_LINK_TIMEOUT']} ms; the payment application waits "
              f"{ANSWER_TIMEOUT:g} s for each answer")
        self.report_faults()
        self.report_payments()
        self.report_programs()
        for figures in self.figures:
            self.report_traffic(figures)
        self.report_recovery()
        if self.problems:
            print("\nPROBLEMS")
            for text in self.problems:
                print(f"  !! {text}")
            print(f"\nThe run's files are kept in {self.work}")
        elif not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            print(f"\nThe run's files are in {self.work}")

    def at(self, moment):
        return clock(moment, self.origin).strip()

    def note_recovery(self, runs):
        """When the relay ran again after each fault: its first "Работает" after the state it
        went to for the fault (before the next fault began). A relay that rode the fault out
        never left "Работает": it left it, if at all, by the end of a call that began waiting
        for the lost link as the fault ended."""
        states = sorted(s for run in runs for s in run.states)
        for fault, following in zip(self.faults, self.faults[1:] + [None]):
            until = following.start if following else float("inf")
            # A program ended by SIGTERM left the relay at once.
            left = fault.start if fault.kind == RESTART else None
            for moment, text in states:
                if moment < fault.start or moment >= until:
                    continue
                if text != RUNNING and left is None and moment <= fault.end + LINK_TIMEOUT + 1:
                    left = moment
                elif text == RUNNING and left is not None:
                    fault.back = moment
                    break
            fault.left = left

    def report_faults(self):
        print(f"\nFaults ({len(self.faults)}), seconds into the run:")
        print(f"  {'fault':22} {'from':>9} {'to':>9} {'relay left':>11} {'relay back':>11}")
        for fault in self.faults:
            left = clock(fault.left, self.origin) if fault.left else "rode it out"
            back = clock(fault.back, self.origin) if fault.back else "never" if fault.left else ""
            print(f"  {fault.kind:22} {clock(fault.start, self.origin)} "
                  f"{clock(fault.end, self.origin)} {left:>11} {back:>11}")
            if fault.left and not fault.back:
                self.problem(f"the relay did not say {RUNNING!r} after the {fault.kind} at "
                             f"{self.at(fault.start)}")

    def overlapping(self, start, end):
        """The faults whose window overlaps [start, end], and those whose recovery alone does."""
        during = [f for f in self.faults if start <= f.end and end >= f.start]
        after = [f for f in self.faults if f not in during and start <= f.recovered()
                 and end >= f.start]
        return during, after

    def diagnose(self, start, end):
        """What the traffic file shows of a payment's window."""
        notes = []
        late = [request for answer, request in self.answered
                if start <= answer <= end and request < start]
        if late:
            notes.append(f"it got a late answer to a request made {start - late[0]:.1f} s "
                         "before it began")
        moments = [start] + [m for m in self.from_pinpad if start < m < end] + [end]
        silence = max(b - a for a, b in zip(moments, moments[1:]))
        if silence > 1:
            notes.append(f"nothing came from the pinpad for {silence:.1f} s")
        before = [f for f in self.faults if f.recovered() < start]
        if before:
            fault = max(before, key=Fault.recovered)
            notes.append(f"{start - fault.recovered():.1f} s after the relay was back from the "
                         f"{fault.kind} at {self.at(fault.start)}")
        return "; ".join(notes)

    def exchange_error_cause(self, start, end):
        """What an exchange error came from, as the traffic file shows it: the answer frames
        passed on to the payment end within the payment's window. Returns a short name and the
        detail."""
        window = [entry for entry in self.passed_on if start <= entry[0].moment <= end]
        for answer, _, why in window:
            if why:
                return "stale answer", f"a stale answer ({answer.kind} {answer.sequence}) {why[1]}"
        for answer, _, _ in window:
            if answer.kind == "N":
                return "rejection", ("the pinpad rejected a request: "
                                     + REJECTIONS.get(answer.reason, repr(answer.reason)))
        for answer, _, _ in window:
            if answer.reached == "part":
                return "cut answer", (f"an answer ({answer.kind} {answer.sequence}) reached the "
                                      "payment end cut short, part of it marked dropped")
        return "unexplained", "no answer passed on in its window explains it"

    def report_payments(self):
        done = self.payments.done
        approved = [p for p in done if p[2].result == APPROVED]
        failed = [p for p in done if p[2].result != APPROVED]
        for start, end, payment in approved:
            if payment.code != "00" or payment.message != "Одобрено" or \
                    payment.receipt != APPROVED_RECEIPT:
                self.problem(f"WRONG ANSWER: the approved payment at {self.at(start)} carries "
                             f"{payment}")
        print(f"\nPayments: {len(done)} made, {len(approved)} approved, {len(failed)} failed "
              f"({len(self.payments.runs)} launches of the payment program)")
        for started, _, status, count in self.payments.runs:
            if status not in (0, 1) or count != self.per_run:
                self.problem(f"the payment program launched at {self.at(started)} made {count} "
                             f"payments and ended with status {status} (payments.out)")
        if approved:
            times = sorted(p[2].milliseconds for p in approved)
            print(f"  approved payment time: median {times[len(times) // 2]:.0f} ms, "
                  f"max {times[-1]:.0f} ms")
        # Failures by the fault they met: during the fault itself, or in the relay's recovery
        # from it; the others are listed one by one.
        blamed, others, causes = {}, [], {}
        for start, end, payment in failed:
            during, after = self.overlapping(start, end)
            result = RESULT_NAMES.get(payment.result, str(payment.result))
            cause = None
            if payment.result == EXCHANGE_ERROR:
                cause = self.exchange_error_cause(start, end)
                causes[cause[0]] = causes.get(cause[0], 0) + 1
            if payment.result not in (TIMEOUT, UNAVAILABLE) or not (during or after):
                others.append((start, end, payment, result, bool(during or after), cause))
            if during or after:
                fault, when = (during[0], "during") if during else (after[0], "recovery")
                counts = blamed.setdefault((fault.start, fault.kind, when), {})
                counts[result] = counts.get(result, 0) + 1
        if blamed:
            print(f"  {'failed':>6}  {'fault':32} {'when':9} results")
            for (start, kind, when), counts in sorted(blamed.items()):
                results = ", ".join(f"{n} {name}" for name, n in sorted(counts.items()))
                print(f"  {sum(counts.values()):>6}  {kind + ' at ' + self.at(start):32} "
                      f"{when:9} {results}")
        exchange_errors = sum(causes.values())
        print(f"  exchange errors {exchange_errors}"
              + (": " + ", ".join(f"{n} {name}" for name, n in sorted(causes.items()))
                 if causes else "") + "; stale answers passed on to the payment end "
              f"{sum(1 for entry in self.passed_on if entry[2])}")
        if others:
            print("  FAILURES THAT BREAK THE RULE (in flight at a fault, ending in time-out or "
                  "unavailable):")
        for start, end, payment, result, near, cause in others:
            why = "" if near else "no fault overlapped it; "
            notes = [text for text in (cause and cause[1], self.diagnose(start, end)) if text]
            print(f"    {clock(start, self.origin)} {result:15} {payment.milliseconds:6.0f} ms  "
                  f"{why}{'; '.join(notes)}")
            self.problem(f"the payment at {self.at(start)} ended with {result}"
                         + ("" if near else " with no fault overlapping it"))

    def report_programs(self):
        print("\nKovrelUtil processes:")
        print(f"  {'process':9} {'from':>9} {'to':>9} {'RSS start':>10} {'RSS end':>10} "
              f"{'RSS peak':>10}  exit status after SIGTERM")
        for program in self.programs:
            memory = [rss for _, rss in program.memory] or [0]
            status = program.status
            # SIGTERM asks for the orderly end: the status is 0, the traffic file complete.
            shown = {0: "0 (orderly)",
                     -signal.SIGTERM: "-15 (died of SIGTERM, no orderly end)"}.get(status, status)
            if status != 0:
                self.problem(f"KovrelUtil {program.number}: {shown}")
            print(f"  {program.number:<9} {clock(program.launched, self.origin)} "
                  f"{clock(program.terminated, self.origin)} {memory[0]:7d} kB {memory[-1]:7d} kB "
                  f"{max(memory):7d} kB  {shown}")

    def report_traffic(self, f):
        run, number = f.run, f.program.number
        to, back = f.to_pinpad, f.from_pinpad
        print(f"\nTraffic file, run {number} (KovrelUtil {number}), against the simulated pinpad's "
              "record (bytes):")
        print(f"  {'':16} {'pinpad':>9} {'relayed':>9} {'marked':>8} {'unaccounted':>12} "
              f"{'twice':>6} {'from nowhere':>13}  lines (relayed/marked), record lines")
        for name, record, figures, marked, blocks, calls in (
                ("to the pinpad", f.took, to, f.marked_to, run.to_pinpad, f"{f.writes} in"),
                ("from the pinpad", f.gave, back, back["marked"], run.from_pinpad,
                 f"{f.reads} out")):
            lines = sum(1 for block in blocks if not block[2])
            print(f"  {name:16} {len(record):9} {figures['relayed']:9} {marked:8} "
                  f"{figures['unaccounted']:12} {figures['twice']:6} {figures['foreign']:13}  "
                  f"{lines}/{len(blocks) - lines}, {calls}")
        print("  (pinpad: the bytes it took, and the bytes its channel handed out; unaccounted: "
              "in the record and in no line; from nowhere: in a line and not in the record)")
        if f.lost_at_kill:
            print(f"  of the unaccounted, {f.lost_at_kill} bytes came after the last line the "
                  "killed program wrote")
        rejections = sum(1 for a in f.answers if a.kind == "N")
        print(f"  request frames that reached the pinpad {len(f.requests)}, answer frames it gave "
              f"{len(f.answers) - rejections} (+{rejections} rejections), "
              f"{sum(1 for a in f.answers if a.reached == 'none')} of them all marked dropped and "
              f"{sum(1 for a in f.answers if a.reached == 'part')} in part; stretches of its bytes "
              f"that are not whole frames {f.broken}, a frame cut at the end {f.left} bytes")
        near = sum(1 for r in f.unanswered
                   if self.near_fault(r.moment) or r.moment > f.program.terminated - 5)
        print(f"  requests without an answer {len(f.unanswered)}, {near} of them during a fault, "
              "its recovery or the process's last 5 s (which of two equal requests went "
              "unanswered is a guess)")
        late, lost = f.stale("time-out"), f.stale("lost")
        print(f"  answers passed on to the payment end after their request's time-out "
              f"({ANSWER_TIMEOUT:g} s): {len(late)}; after the relay lost an end: {len(lost)}")
        for answer, _, why in (late + lost)[:5]:
            print(f"    {clock(answer.moment, self.origin)} {answer.kind} {answer.sequence}: "
                  f"{why[1]}")

        # Every byte once and in order, each way.
        took = f.took[:len(f.relayed_to)] if f.killed else f.took
        if f.relayed_to != took:
            self.problem(f"run {number}: the {len(f.relayed_to)} bytes logged as relayed to the "
                         f"pinpad are not the {len(f.took)} it took, byte for byte: they part at "
                         f"byte {first_difference(f.relayed_to, took)} ({to['unaccounted']} of "
                         f"its bytes in no line, {to['twice']} logged twice, {to['foreign']} "
                         "from nowhere" + (f"; {f.to_order})" if f.to_order else ")"))
        unaccounted = back["unaccounted"] - (back["tail"] if f.killed else 0)
        if unaccounted:
            self.problem(f"run {number}: {unaccounted} bytes the pinpad's channel handed out are "
                         "in no line of the traffic file")
        if back["twice"]:
            self.problem(f"run {number}: {back['twice']} bytes from the pinpad logged twice")
        if back["foreign"]:
            self.problem(f"run {number}: {back['foreign']} bytes logged from the pinpad that its "
                         "channel never handed out")
        if back["disordered"]:
            self.problem(f"run {number}: {back['disordered']} bytes from the pinpad logged out of "
                         f"order, {back['relayed disordered']} of them relayed ({f.from_order})")
        if run.lost_lines:
            self.problem(f"run {number}: the traffic file lost lines: {run.lost_lines}")
        if f.broken:
            self.problem(f"run {number}: {f.broken} stretches of the pinpad's bytes in the "
                         "traffic file do not read as frames (bytes missing?)")
        if f.unexpected:
            self.problem(f"run {number}: {len(f.unexpected)} answers in the traffic file fit no "
                         f"request that reached the pinpad: {f.unexpected[:5]}")
        if lost:
            self.problem(f"run {number}: {len(lost)} stale answers passed on to the payment end "
                         "after the relay lost an end, the first at "
                         f"{self.at(lost[0][0].moment)}")

    def near_fault(self, moment):
        # A request is stamped once the pinpad took it, a moment after the payment end sent it.
        return any(f.start - 1 <= moment <= f.recovered() + 1 for f in self.faults)

    def report_recovery(self):
        """For each fault, the time from its end to the end of the first approved payment that
        began after the fault began and ended after it ended."""
        approvals = sorted((end, start) for start, end, p in self.payments.done
                           if p.result == APPROVED)
        print("\nFrom a fault's end to the next approved payment:")
        longest = None
        for fault in self.faults:
            approval = next((end for end, start in approvals
                             if end > fault.end and start > fault.start), None)
            if approval is None:
                print(f"  {fault.kind:22} at {clock(fault.start, self.origin)}: none after it")
                self.problem(f"no payment was approved after the {fault.kind} at "
                             f"{self.at(fault.start)}")
                continue
            delay = approval - fault.end
            following = next((f for f in self.faults if fault.end < f.start < approval), None)
            note = f" (the {following.kind} at {self.at(following.start)} came first)" \
                if following else ""
            print(f"  {fault.kind:22} at {clock(fault.start, self.origin)}: {delay:6.1f} s{note}")
            if longest is None or delay > longest[0]:
                longest = (delay, fault)
        if longest:
            print(f"  longest: {longest[0]:.1f} s, after the {longest[1].kind} at "
                  f"{self.at(longest[1].start)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--payments-per-run", type=int, default=5)
    parser.add_argument("--keep", metavar="DIR", help="keep the run's files in DIR")
    parser.add_argument("--link-timeout", type=int, metavar="MS",
                        help="the lost link's time-out (default %s ms)"
                        % SIMULATED_REGISTER["KOVREL_SIM_LINK_TIMEOUT"])
    options = parser.parse_args()
    # The simulated driver ignores a time outside this range and keeps its own.
    if options.link_timeout is not None and not 0 <= options.link_timeout <= 3600000:
        parser.error("--link-timeout: 0 to 3600000 ms")
    if options.link_timeout is not None:
        global LINK_TIMEOUT
        SIMULATED_REGISTER["KOVREL_SIM_LINK_TIMEOUT"] = str(options.link_timeout)
        LINK_TIMEOUT = options.link_timeout / 1000
    soak = Soak(os.path.abspath(options.build), options.minutes, options.seed,
                options.payments_per_run, options.keep and os.path.abspath(options.keep))
    soak.run()
    sys.exit(1 if soak.problems else 0)


if __name__ == "__main__":
    main()
