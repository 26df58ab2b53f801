#!/usr/bin/python3
"""The virtual pair's script as kovrel-pair.service runs it (--clear, then the pair), run
directly as this test's own child with a temporary folder in place of /dev and a configuration
of its own: both entries are links to ptys with the configured group and mode, bytes cross both
ways, links left by a killed pair are removed on start while the links of a live pty and anything
else under the names are kept, a configuration that does not fit is refused, and SIGTERM ends it
cleanly. The developers' pair (scripts/vpair), made by the same script, leaves a running pair
under its names alone.

    test_pair.py <kovrel-pair script> <vpair script>
"""

import contextlib
import grp
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = None
VPAIR = None
# socat's exit status after SIGTERM, which the unit counts as a clean stop.
TERM_STATUS = 143
# --clear's exit status when the links belong to a pair that runs.
IN_USE_STATUS = 3


def till_group():
    """dialout where the test runs as root and may hand ptys to it, as on a till; else this
    user's own group."""
    return "dialout" if os.geteuid() == 0 else str(os.getegid())


def wait_until(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def write_all(fd, data, seconds=10):
    deadline = time.monotonic() + seconds
    while data:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([], [fd], [], remaining)[1]:
            return False
        data = data[os.write(fd, data):]
    return True


def read_exactly(fd, size, seconds=10):
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < size:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            break
        data += os.read(fd, size - len(data))
    return data


class Pair(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kovrel-pair-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.config = os.path.join(self.folder, "pair.conf")

    def configure(self, folder="dev", **settings):
        """A fresh folder in place of /dev, and the configuration: a till's, with changes."""
        self.ports = tempfile.mkdtemp(prefix=folder + "-", dir=self.folder)
        values = {"FOLDER": self.ports, "PROGRAM_PORT": "COM7", "PAYMENT_PORT": "COM8",
                  "GROUP": till_group(), "MODE": "0660"}
        values.update(settings)
        with open(self.config, "w") as f:
            f.write("# a comment, and a blank line\n\n")
            f.writelines(f"{key}={value}\n" for key, value in values.items() if value is not None)

    def run_script(self, *arguments):
        return subprocess.run([SCRIPT, *arguments, self.config], capture_output=True, text=True,
                              timeout=30)

    @contextlib.contextmanager
    def pair(self, names=("COM7", "COM8")):
        """--clear, then the pair, as the unit does; gives the two entries' paths, checks that
        SIGTERM ends the pair cleanly, and ends it anyway when a check fails first."""
        cleared = self.run_script("--clear")
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        # A group of its own, so that nothing it starts outlives a failed check.
        process = subprocess.Popen([SCRIPT, self.config], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, start_new_session=True)
        try:
            entries = [os.path.join(self.ports, name) for name in names]
            self.assertTrue(wait_until(lambda: all(os.path.exists(e) for e in entries)
                                       or process.poll() is not None), "no links in time")
            self.assertIsNone(process.poll(), "the pair ended at start")
            yield entries
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(10), TERM_STATUS)
            for entry in entries:
                self.assertFalse(os.path.lexists(entry), f"{entry} is left after SIGTERM")
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait(10)

    def test_pair(self):
        group = till_group()
        rows = {
            "a till's pair": ("dev", ("COM7", "COM8"), group, "0660", 0o660),
            "other names and folder, owner only": ("порты кассы", ("COM3", "ttyPAY0"),
                                                   str(os.getegid()), "600", 0o600),
        }
        for row, (folder, names, group, mode, permissions) in rows.items():
            with self.subTest(row):
                self.configure(folder, PROGRAM_PORT=names[0], PAYMENT_PORT=names[1],
                               GROUP=group, MODE=mode)
                with self.pair(names) as entries:
                    self.check_ends(entries, group, permissions)

    def check_ends(self, entries, group, permissions):
        """Both entries are links to ptys with the group and mode, and every byte value crosses
        each way unchanged."""
        gid = int(group) if group.isdigit() else grp.getgrnam(group).gr_gid
        for entry in entries:
            self.assertTrue(os.path.islink(entry), entry)
            self.assertTrue(os.readlink(entry).startswith("/dev/pts/"), os.readlink(entry))
            # socat sets group and mode just after it makes the pty.
            attributes = lambda: (os.stat(entry).st_gid, stat.S_IMODE(os.stat(entry).st_mode))
            wait_until(lambda: attributes() == (gid, permissions), 5)
            self.assertTrue(stat.S_ISCHR(os.stat(entry).st_mode), entry)
            self.assertEqual(attributes(), (gid, permissions), entry)

        # The ends are opened without setting line modes of their own, as a plain payment
        # application might.
        program, payment = (os.open(e, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK) for e in entries)
        try:
            for sender, receiver, block in ((payment, program, bytes(range(256))),
                                            (program, payment, bytes(reversed(range(256))))):
                self.assertTrue(write_all(sender, block), "the end takes no more bytes")
                self.assertEqual(read_exactly(receiver, len(block)), block)
        finally:
            os.close(program)
            os.close(payment)

    def test_links_of_a_killed_pair_are_removed_on_start(self):
        def killed_pair(entries):
            """A pair killed outright: its links stay, pointing at pty numbers that are gone."""
            process = subprocess.Popen([SCRIPT, self.config], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, start_new_session=True)
            self.assertTrue(wait_until(lambda: all(os.path.exists(e) for e in entries)),
                            "no links in time")
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(10)
            self.assertTrue(wait_until(lambda: not any(os.path.exists(e) for e in entries)))

        rows = {
            "a pair killed outright": killed_pair,
            "links to a pty number that is gone": lambda entries: [
                os.symlink("/dev/pts/2147483647", e) for e in entries],
        }
        for row, make in rows.items():
            with self.subTest(row):
                self.configure()
                entries = [os.path.join(self.ports, name) for name in ("COM7", "COM8")]
                make(entries)
                self.assertTrue(all(os.path.islink(e) for e in entries))
                with self.pair() as made:
                    self.check_ends(made, till_group(), 0o660)

    def test_links_of_a_running_pair_are_kept(self):
        """A running pair's links are never removed: --clear says why and fails, and so does a
        second pair. A link whose pty number another program has taken since is the dead pair's
        and goes, with the stale one beside it: the payment application would write into that
        program's terminal."""
        self.configure()
        with self.pair() as entries:
            targets = [os.readlink(e) for e in entries]
            cleared = self.run_script("--clear")
            self.assertEqual(cleared.returncode, IN_USE_STATUS, cleared.stderr)
            for entry in entries:
                self.assertIn(entry, cleared.stderr)
            self.assertIn("running pair", cleared.stderr)
            second = self.run_script()
            self.assertNotEqual(second.returncode, 0)
            self.assertEqual([os.readlink(e) for e in entries], targets)
            self.check_ends(entries, till_group(), 0o660)

        self.configure()
        live_pty, live_end = os.openpty()
        try:
            taken, gone = (os.path.join(self.ports, name) for name in ("COM7", "COM8"))
            os.symlink(os.ttyname(live_end), taken)
            os.symlink("/dev/pts/2147483647", gone)
            cleared = self.run_script("--clear")
            self.assertEqual(cleared.returncode, 0, cleared.stderr)
            self.assertIn(taken, cleared.stderr)
            self.assertIn(os.ttyname(live_end), cleared.stderr)
            self.assertFalse(os.path.lexists(taken))
            self.assertFalse(os.path.lexists(gone))
            os.write(live_pty, b"x\n")
            self.assertEqual(os.read(live_end, 16), b"x\n", "the other program's pty was touched")
        finally:
            os.close(live_pty)
            os.close(live_end)

    def test_second_demonstration_pair_leaves_the_first_alone(self):
        self.configure()
        first = subprocess.Popen([VPAIR, self.ports, "COM7", "COM8"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            entries = [first.stdout.readline().strip() for _ in range(2)]
            self.assertEqual(entries, [os.path.join(self.ports, n) for n in ("COM7", "COM8")])
            targets = [os.readlink(e) for e in entries]
            # In a group of its own too: a second pair that ran would outlive a failed check.
            second = subprocess.Popen([VPAIR, self.ports, "COM7", "COM8"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, start_new_session=True)
            try:
                out, err = second.communicate(timeout=30)
            finally:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(second.pid, signal.SIGKILL)
                second.communicate()
            self.assertNotEqual(second.returncode, 0)
            self.assertEqual(out, "")
            self.assertIn("in use by a running demonstration", err)
            self.assertIsNone(first.poll(), "the first pair ended")
            self.assertEqual([os.readlink(e) for e in entries], targets)
            self.check_ends(entries, str(os.getegid()), 0o660)
            first.send_signal(signal.SIGTERM)
            self.assertEqual(first.wait(10), 0)
            self.assertEqual(os.listdir(self.ports), [])
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(first.pid, signal.SIGKILL)
            first.wait(10)
            first.stdout.close()

    def test_other_entries_are_kept(self):
        def regular_file(path):
            with open(path, "w") as f:
                f.write("kept\n")

        rows = {
            "regular file": regular_file,
            "link to a device": lambda path: os.symlink("/dev/null", path),
            "folder": os.mkdir,
        }
        for row, make in rows.items():
            with self.subTest(row):
                self.configure()
                entry = os.path.join(self.ports, "COM8")
                make(entry)
                # Everything of the entry but when it was last read (reading a link to see what
                # it is may touch that).
                def kept(path):
                    st = os.lstat(path)
                    return (st.st_mode, st.st_ino, st.st_dev, st.st_nlink, st.st_uid, st.st_gid,
                            st.st_size, st.st_mtime_ns, st.st_ctime_ns)
                before = kept(entry)
                for arguments in (["--clear"], []):
                    result = self.run_script(*arguments)
                    self.assertNotEqual(result.returncode, 0, arguments)
                    self.assertIn(entry, result.stderr)
                    self.assertEqual(kept(entry), before, arguments)
                self.assertFalse(os.path.lexists(os.path.join(self.ports, "COM7")))

    def test_configuration_that_does_not_fit_is_refused(self):
        rows = {
            "socat option in a name": ({"PROGRAM_PORT": "COM7,exec=sh"}, "PROGRAM_PORT"),
            "path in a name": ({"PAYMENT_PORT": "../COM8"}, "PAYMENT_PORT"),
            "relative folder": ({"FOLDER": "dev"}, "FOLDER"),
            "address in the folder": ({"FOLDER": self.folder + "!!exec:sh"}, "FOLDER"),
            "one name twice": ({"PAYMENT_PORT": "COM7"}, "COM7"),
            "mode not octal": ({"MODE": "rw-rw----"}, "MODE"),
            "no such group": ({"GROUP": "kovrel-no-such-group"}, "kovrel-no-such-group"),
            "setting missing": ({"GROUP": None}, "GROUP"),
            "unknown setting": ({"BAUD": "115200"}, "BAUD"),
        }
        for row, (settings, named) in rows.items():
            with self.subTest(row):
                self.configure(**settings)
                for arguments in (["--clear"], []):
                    result = self.run_script(*arguments)
                    self.assertEqual(result.returncode, 1, arguments)
                    self.assertIn(named, result.stderr)
                self.assertEqual(os.listdir(self.ports), [])


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    VPAIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
