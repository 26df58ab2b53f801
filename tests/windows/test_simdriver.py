#!/usr/bin/python3
"""The simulated driver's files on Windows, under Wine: the call log that several processes
append to at once keeps every line of each whole.

    test_simdriver.py <Windows build folder>
"""

import os
import shutil
import sys
import unittest

import winetest

BUILD = None
WINE = None
# Pairs of calls for each process: enough for the two to overlap although Wine starts one
# after the other (3000 was not, now and then), and for their writes to meet many times.
CALLS = 20000
LINES = (b"CreateVexaInterface(14)", b"ReleaseVexaInterface()")


class CallLog(unittest.TestCase):

    def setUp(self):
        WINE.install(BUILD.installer)
        folder = WINE.unix_path(winetest.INSTALL_DIR)
        shutil.copy(BUILD.driver, folder)
        shutil.copy(os.path.join(BUILD.bin, "vexacalls.exe"), folder)
        self.log = os.path.join(WINE.root, "calls.log")

    def tearDown(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def test_two_processes_appending_at_once_keep_every_line(self):
        env = {"KOVREL_SIM_CALL_LOG": winetest.windows_path(self.log)}
        program = winetest.INSTALL_DIR + "\\vexacalls.exe"
        driver = winetest.INSTALL_DIR + "\\vexa.dll"
        callers = [WINE.start(program, driver, str(CALLS), env=env) for _ in range(2)]
        for caller in callers:
            _, errors = caller.communicate(timeout=300)
            self.assertEqual(caller.returncode, 0, errors)
        with open(self.log, "rb") as log:
            lines = log.read().split(b"\n")
        self.assertEqual(lines.pop(), b"", "the log's last line is not whole")
        cut = [line for line in lines if line not in LINES]
        self.assertEqual(cut[:5], [], f"{len(cut)} lines cut into each other")
        for line in LINES:
            self.assertEqual(lines.count(line), 2 * CALLS, line)


if __name__ == "__main__":
    BUILD = winetest.windows_build(sys.argv)
    with winetest.Wine() as WINE:
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
