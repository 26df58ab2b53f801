#!/usr/bin/python3
"""The Windows installer under Wine, run silently as a fleet's tools run it: it puts the program
folder, a Start-menu entry, a Startup entry that starts the relay unattended and the uninstall
entry; run again over a running copy, it stops that copy first; the uninstaller stops a running
copy, removes exactly what the installer put and leaves the register maker's driver and the
user's settings where they are.

    test_installer.py <Windows build folder>
"""

import os
import shutil
import subprocess
import sys
import unittest

import winetest

BUILD = None
WINE = None
TITLE = "Утилита конфигурации Kovrel-5"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KovrelUtil"
STORE_KEY = r"HKCU\Software\Компания МИРТА\Утилита конфигурации Kovrel-5"
START_MENU = ("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")


def staged_files():
    """What the installer carries: the folder the Windows build's `cmake --install` filled."""
    stage = os.path.join(BUILD.folder, "packaging", "windows", "stage")
    found = set()
    for root, _, files in os.walk(stage):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), stage))
    assert found, stage
    return found


def installed_files():
    folder = WINE.unix_path(winetest.INSTALL_DIR)
    found = set()
    for root, _, files in os.walk(folder):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def shortcut(*path):
    with open(WINE.drive_c(*START_MENU, *path), "rb") as link:
        return link.read()


def registry_value(key, name):
    """A value as `reg query` lists it; None when it is not there."""
    result = WINE.run("reg", "query", key, "/v", name)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        parts = line.split(None, 2)
        if parts and parts[0] == name:
            return parts[2] if len(parts) > 2 else ""
    return None


class Installer(unittest.TestCase):

    def setUp(self):
        WINE.install(BUILD.installer)

    def tearDown(self):
        for process in WINE.started:
            if process.poll() is None:
                process.kill()
        WINE.wait_server_idle()
        shutil.rmtree(WINE.unix_path(winetest.INSTALL_DIR), ignore_errors=True)
        WINE.run("reg", "delete", STORE_KEY, "/f")

    def start_program(self):
        """The installed program with the simulated driver beside it, relaying unattended, up
        to its window."""
        shutil.copy(BUILD.driver, WINE.unix_path(winetest.INSTALL_DIR))
        program = WINE.start(winetest.INSTALL_DIR + "\\KovrelUtil.exe", "--start")
        self.assertTrue(winetest.wait_until(lambda: TITLE in WINE.windows(), 60),
                        "the installed program showed no window")
        return program

    def uninstall(self):
        """The uninstaller as the uninstall entry runs it; it hands over to a copy of itself
        and returns: done once every process of the prefix has ended."""
        command = registry_value(UNINSTALL_KEY, "QuietUninstallString")
        self.assertEqual(command, f'"{winetest.INSTALL_DIR}\\uninstall.exe" /S')
        result = WINE.run(winetest.INSTALL_DIR + "\\uninstall.exe", "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        WINE.wait_server_idle()

    def test_silent_install_puts_the_folder_the_entries_and_the_uninstaller(self):
        self.assertEqual(installed_files(), staged_files() | {"uninstall.exe"})
        self.assertNotIn("vexa.dll", installed_files(), "the maker's driver is not the installer's")
        target = (winetest.INSTALL_DIR + "\\KovrelUtil.exe").encode("utf-16-le")
        menu = shortcut("KovrelUtil", "KovrelUtil.lnk")
        startup = shortcut("StartUp", "KovrelUtil.lnk")
        for link in (menu, startup):
            self.assertTrue(target in link or target.decode("utf-16-le").encode() in link, link)
        self.assertIn("--start --minimized".encode("utf-16-le"), startup)
        self.assertNotIn("--start".encode("utf-16-le"), menu)
        self.assertEqual(registry_value(UNINSTALL_KEY, "DisplayVersion"),
                         os.path.basename(BUILD.installer).split("-")[1])
        self.assertEqual(registry_value(UNINSTALL_KEY, "InstallLocation"), winetest.INSTALL_DIR)

    def test_installing_again_stops_the_running_copy_first(self):
        program = self.start_program()
        WINE.install(BUILD.installer)
        self.assertIsNotNone(winetest.wait_until(lambda: program.poll() is not None, 30),
                             "the running copy was not ended")
        self.assertEqual(installed_files(), staged_files() | {"uninstall.exe", "vexa.dll"})

    def test_uninstall_stops_the_copy_and_leaves_the_driver_and_the_settings(self):
        WINE.reg_add(STORE_KEY, "Port", "7")
        program = self.start_program()
        self.uninstall()
        self.assertIsNotNone(program.poll(), "the running copy was not ended")
        self.assertEqual(installed_files(), {"vexa.dll"})
        self.assertFalse(os.path.exists(WINE.drive_c(*START_MENU, "KovrelUtil")))
        self.assertFalse(os.path.exists(WINE.drive_c(*START_MENU, "StartUp", "KovrelUtil.lnk")))
        self.assertIsNone(registry_value(UNINSTALL_KEY, "DisplayName"))
        self.assertEqual(registry_value(STORE_KEY, "Port"), "7")

    def test_uninstall_without_a_driver_removes_the_folder(self):
        self.uninstall()
        self.assertFalse(os.path.exists(WINE.unix_path(winetest.INSTALL_DIR)))


if __name__ == "__main__":
    BUILD = winetest.windows_build(sys.argv)
    with winetest.Wine() as WINE:
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
