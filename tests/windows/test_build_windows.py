#!/usr/bin/python3
"""scripts/build-windows, run from another folder than the checkout's with a Qt prefix named
relative to that folder, as a person types it: the prefix is the one used. Run on a copy of the
script in a checkout of the test's own (a project that only configures), so that the real
build-windows/ of the checkout is never touched.

    test_build_windows.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


class BuildWindows(unittest.TestCase):

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kovrel-build-windows-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.checkout = os.path.join(self.root, "checkout")
        os.makedirs(os.path.join(self.checkout, "scripts"))
        for script in ("build-windows", "deps"):
            shutil.copy(os.path.join(SCRIPTS, script), os.path.join(self.checkout, "scripts"))
        with open(os.path.join(self.checkout, "CMakeLists.txt"), "w") as project:
            project.write("cmake_minimum_required(VERSION 3.16)\nproject(probe NONE)\n")
        # A prefix with the toolchain file where a Qt has it; nothing in it is compiled.
        self.caller = os.path.join(self.root, "caller")
        toolchain = os.path.join(self.caller, "qt", "lib", "cmake", "Qt6")
        os.makedirs(toolchain)
        open(os.path.join(toolchain, "qt.toolchain.cmake"), "w").close()

    def test_a_relative_qt_prefix_is_taken_from_the_callers_folder(self):
        result = subprocess.run([os.path.join(self.checkout, "scripts", "build-windows"), "qt"],
                                cwd=self.caller, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        build = os.path.join(self.checkout, "build-windows")
        self.assertFalse(os.path.exists(os.path.join(build, "not-built")), result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            toolchains = [line for line in cache if line.startswith("CMAKE_TOOLCHAIN_FILE:")]
        self.assertEqual(toolchains, [
            "CMAKE_TOOLCHAIN_FILE:FILEPATH="
            + os.path.join(self.caller, "qt", "lib", "cmake", "Qt6", "qt.toolchain.cmake") + "\n"])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
