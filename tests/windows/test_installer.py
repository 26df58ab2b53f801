#!/usr/bin/python3
"""The Windows installer under Wine, run silently as a fleet's tools run it: it puts the program
folder, a Start-menu entry, a Startup entry that starts the relay unattended and the uninstall
entry; run again over a running copy, it stops that copy first; the uninstaller stops a running
copy, removes exactly what the installer put and leaves the register maker's driver and the
user's settings where they are.

    test_installer.py <Windows build folder>
"""

import os
import shlex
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
# Another account of the till, as far as the program tells accounts apart: Wine gives a process
# started with another USER that user's profile, and with it another private folder, one-copy
# lock and pipe (the registry stays the prefix's one).
CASHIER = {"USER": "cashier"}


def staged_files():
    """What the installer carries: the folder the Windows build's `cmake --install` filled."""
    stage = os.path.join(BUILD.folder, "packaging", "windows", "stage")
    found = set()
    for root, _, files in os.walk(stage):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), stage))
    assert found, stage
    return found


def installed_files(location=winetest.INSTALL_DIR):
    folder = WINE.unix_path(location)
    found = set()
    for root, _, files in os.walk(folder):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def uninstallers_running():
    """Whether an uninstaller of the prefix runs: the entry's own or the copy of itself in the
    temporary folder (Au_.exe) it hands over to."""
    for pid in WINE.processes():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                words = cmdline.read().lower()
        except OSError:
            continue
        if b"au_.exe" in words or b"uninstall.exe" in words:
            return True
    return False


def quiet_uninstall_command():
    """The uninstall entry's silent command, split as Windows splits it."""
    command = registry_value(UNINSTALL_KEY, "QuietUninstallString")
    return [part.strip('"') for part in shlex.split(command, posix=False)]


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
        WINE.reap_started()
        WINE.wait_server_idle()
        shutil.rmtree(WINE.unix_path(winetest.INSTALL_DIR), ignore_errors=True)
        WINE.run("reg", "delete", STORE_KEY, "/f")

    def start_program(self, env=None):
        """The installed program with the simulated driver beside it, relaying unattended, up
        to its window."""
        shutil.copy(BUILD.driver, WINE.unix_path(winetest.INSTALL_DIR))
        program = WINE.start(winetest.INSTALL_DIR + "\\KovrelUtil.exe", "--start", env=env)
        self.assertTrue(winetest.wait_until(lambda: TITLE in WINE.windows(), 60),
                        "the installed program showed no window")
        return program

    def uninstall(self):
        """The uninstaller as the uninstall entry's silent command runs it: in place, waited
        for, its exit status saying whether it removed the program."""
        result = WINE.run(*quiet_uninstall_command(), timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        WINE.wait_server_idle()
        # Its own file, which it cannot remove while it runs, goes at the next restart.
        self.assertEqual(installed_files() - {"vexa.dll"}, {"uninstall.exe"})
        WINE.restart()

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

    def test_installing_into_another_folder_leaves_one_installation(self):
        """Installed again with another /D= while the first installation's copy relays: either
        the installer refuses and changes nothing, or that copy is ended and the first folder
        keeps nothing of the program; never two installations, of which one has no uninstall
        entry and the other's uninstaller takes the entries of the one in use."""
        other = "C:\\KovrelUtil2"
        self.addCleanup(shutil.rmtree, WINE.unix_path(other), True)
        program = self.start_program()
        result = WINE.run(BUILD.installer, "/S", f"/D={other}", timeout=180)
        if result.returncode != 0:
            self.assertFalse(os.path.exists(WINE.unix_path(other)), result.returncode)
            self.assertEqual(registry_value(UNINSTALL_KEY, "InstallLocation"),
                             winetest.INSTALL_DIR)
            return
        self.assertIsNotNone(winetest.wait_until(lambda: program.poll() is not None, 30),
                             "the first installation's copy still relays")
        self.assertEqual(installed_files(), {"vexa.dll"},
                         "the first installation stays beside the new one")
        self.assertEqual(registry_value(UNINSTALL_KEY, "InstallLocation"), other)

    def test_silent_uninstall_says_when_it_gave_up(self):
        """The uninstall entry's silent command, as a fleet's tools run it, while a copy of
        another account holds the program's files: the uninstaller gives up and keeps
        everything, and its exit status must say so, as the installer's does."""
        program = self.start_program(env=CASHIER)
        self.assertEqual(WINE.run(winetest.INSTALL_DIR + "\\KovrelUtil.exe", "--status").returncode,
                         3, "the cashier's copy is seen from the administrator's account")
        # Should it hand over to a copy of itself in the temporary folder, which inherits the
        # output pipes, the run is over once that copy has ended too.
        result = WINE.run(*quiet_uninstall_command(), timeout=180)
        self.assertTrue(winetest.wait_until(lambda: not uninstallers_running(), 60),
                        "the uninstaller's copy of itself did not end")
        self.assertIsNone(program.poll(), "the cashier's copy was ended")
        self.assertIn("KovrelUtil.exe", installed_files(), "the uninstaller did not give up")
        self.assertIsNotNone(registry_value(UNINSTALL_KEY, "DisplayName"))
        self.assertNotEqual(result.returncode, 0,
                            "the silent uninstall said it was done, and nothing was removed")


if __name__ == "__main__":
    BUILD = winetest.windows_build(sys.argv)
    with winetest.Wine() as WINE:
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
