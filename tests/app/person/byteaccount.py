"""The relay's traffic file set against another account of the same bytes: the simulated
pinpad's record (KOVREL_SIM_PINPAD_RECORD, sim/vexa/vexa_control.h) read back, and the file's
blocks placed in the stream of bytes they came from, every byte once and in order."""

import os


def read_record(path):
    """The simulated pinpad's record: the blocks it took and those its channel gave, in order.
    A last line without its line feed is still being written, and left for the next look."""
    took, gave = [], []
    if os.path.exists(path):
        with open(path, encoding="ascii") as record:
            for line in record:
                if not line.endswith("\n"):
                    break
                kind, size, digits = line.split()
                data = bytes.fromhex(digits)
                assert len(data) == int(size), line[:80]
                (took if kind == "in" else gave).append(data)
    return took, gave


def free_place(stream, taken, data, start):
    """The first place from `start` where `data` lies in `stream` with no block placed on any of
    it; -1 when there is none."""
    at = stream.find(data, start)
    while at >= 0 and taken.find(1, at, at + len(data)) >= 0:
        at = stream.find(data, at + 1)
    return at


def place(stream, blocks):
    """Finds each logged block (bytes, dropped) in the stream it came from, in the file's order:
    at the place the previous one ended, or else at the first place no other block took. Blocks
    found only where others already are were logged twice; blocks not found at all are bytes
    from nowhere. Returns the figures and the first place the file's order broke.

    The figures, in bytes: relayed and marked (placed), twice, foreign, unaccounted (in the
    stream and in no block), tail (the unaccounted ones after the last placed byte: the lines a
    killed program had not yet written); disordered (blocks that lie before the end of one
    logged before them) and of them relayed disordered (relayed blocks that lie before the end
    of a relayed one logged before them)."""
    taken = bytearray(len(stream))
    cursor = 0
    furthest = relayed_furthest = 0
    figures = {"relayed": 0, "marked": 0, "twice": 0, "foreign": 0, "disordered": 0,
               "relayed disordered": 0}
    broken = None
    for number, (data, dropped) in enumerate(blocks):
        size = len(data)
        at = free_place(stream, taken, data, cursor)
        if at != cursor:
            at = free_place(stream, taken, data, 0)
        if at >= 0:
            taken[at:at + size] = b"\x01" * size
            figures["marked" if dropped else "relayed"] += size
            if at != cursor and broken is None:
                broken = f"line {number + 1} ({size} bytes) belongs at byte {at}, not {cursor}"
            if at < furthest:
                figures["disordered"] += size
            furthest = max(furthest, at + size)
            if not dropped:
                if at < relayed_furthest:
                    figures["relayed disordered"] += size
                relayed_furthest = max(relayed_furthest, at + size)
            cursor = at + size
            continue
        kind = "twice" if stream.find(data) >= 0 else "foreign"
        figures[kind] += size
        if broken is None:
            broken = f"line {number + 1} ({size} bytes) " + (
                "repeats bytes logged before" if kind == "twice" else "is not in the stream")
    figures["unaccounted"] = len(stream) - sum(taken)
    figures["tail"] = len(stream) - (taken.rfind(1) + 1)
    return figures, broken


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))
