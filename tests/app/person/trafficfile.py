"""The relay's traffic file (app/trafficlog.h) read back: its runs, each with the blocks both
ways (relayed or marked dropped), its state lines and its notes of lost lines."""

import datetime
import os
import re

TRAFFIC_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.*)$")
BLOCK = re.compile(r"^(<--|-->) \((\d+)б\) (сброшено: )?([0-9A-F ]*)$")
RUN_MARK = "Журнал начат:"
STATE_MARK = "Состояние: "
LOST_LINES = "Ошибка: потеряно строк журнала"


def stamp_moment(text):
    """A traffic file time stamp as seconds since the epoch."""
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").timestamp()


class Run:
    """One run of KovrelUtil in the traffic file."""

    def __init__(self, start):
        self.start = start
        self.to_pinpad = []  # (moment, bytes, dropped)
        self.from_pinpad = []
        self.states = []  # (moment, text)
        self.lost_lines = []


def read_traffic(folder):
    """The runs in the traffic file and its older copies, oldest first."""
    names = [f"kovrel-traffic.log.{n}" for n in range(5, 0, -1)] + ["kovrel-traffic.log"]
    runs = []
    for name in names:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as log:
            for line in log:
                match = TRAFFIC_LINE.match(line.rstrip("\n"))
                if not match:
                    continue
                text, moment = match[2], stamp_moment(match[1])
                if text.startswith(RUN_MARK):
                    runs.append(Run(moment))
                    continue
                if not runs:
                    continue
                run = runs[-1]
                block = BLOCK.match(text)
                if block:
                    data = bytes.fromhex(block[4])
                    assert len(data) == int(block[2]), line
                    (run.to_pinpad if block[1] == "<--" else run.from_pinpad).append(
                        (moment, data, bool(block[3])))
                elif text.startswith(STATE_MARK):
                    run.states.append((moment, text[len(STATE_MARK):]))
                elif text.startswith(LOST_LINES):
                    run.lost_lines.append((moment, text))
    return runs
