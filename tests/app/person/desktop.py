"""Drives the real KovrelUtil binary as a person would: a private X display (Xvfb), a private
D-Bus session with the accessibility bus, and pyatspi to find and press widgets by their text.
"""

import os
import select
import shutil
import subprocess
import tempfile
import time

from gi.repository import GLib

pyatspi = None



class Desktop:
    """A private display and accessibility bus; ends everything it started on exit."""

    def __init__(self):
        self._processes = []
        self.env = dict(os.environ)

    def __enter__(self):
        # A desktop that fails half-way is ended like a finished one.
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self.home = tempfile.mkdtemp(prefix="kovrel-desktop-")
        display = self._start_xvfb()
        self.env.update({
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": self.home,
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        # The program finds this desktop's bus itself: Qt 6.4 never registers with a bus named
        # in AT_SPI_BUS_ADDRESS (it announces the connection before anyone listens).
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.env, check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("DBUS_SESSION_BUS_ADDRESS="):
                self.env["DBUS_SESSION_BUS_ADDRESS"] = line.split("=", 1)[1].rstrip(";").strip("'")
            if line.startswith("DBUS_SESSION_BUS_PID="):
                self._dbus_pid = int(line.split("=", 1)[1].rstrip(";"))
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        # pyatspi in this process talks to the same private bus.
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        os.environ["AT_SPI_BUS_ADDRESS"] = self._accessibility_bus()
        global pyatspi
        import pyatspi  # connects to the bus named in the environment, so only now

    def __exit__(self, *exc):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if getattr(self, "_dbus_pid", None):
            try:
                os.kill(self._dbus_pid, 15)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **kwargs)
        self._processes.append(process)
        return process

    def _dbus(self, *argv):
        return subprocess.run(["dbus-send", "--session", "--print-reply=literal", *argv],
                              env=self.env, capture_output=True, text=True, timeout=60).stdout

    def _accessibility_bus(self):
        """The accessibility bus's address, once the launcher has started the bus."""
        # Asked before the launcher owns its name, D-Bus would start a second launcher; once it
        # owns it, it answers only after the bus runs and the display announces it.
        wait_for(lambda: "true" in self._dbus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.NameHasOwner",
                                              "string:org.a11y.Bus"),
                 timeout=60, what="the accessibility bus launcher")
        address = self._dbus("--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress").strip()
        if not address:
            raise RuntimeError("the accessibility bus did not start")
        return address

    def _start_xvfb(self):
        # Xvfb picks a free display itself and tells its number, so that desktops started at
        # the same time never share one (the accessibility bus is announced per display).
        # Without -noreset the server resets whenever its last client leaves, as the bus
        # launcher's does after announcing the bus: the announcement is wiped, and a program
        # connecting during the reset fails to start.
        reader, writer = os.pipe()
        try:
            process = self._spawn(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24",
                                   "-nolisten", "tcp", "-noreset"], pass_fds=(writer,))
            os.close(writer)
            writer = None
            number = b""
            deadline = time.time() + 20
            while not number.endswith(b"\n") and time.time() < deadline:
                ready, _, _ = select.select([reader], [], [], 0.2)
                if ready:
                    chunk = os.read(reader, 16)
                    if not chunk:
                        break
                    number += chunk
                elif process.poll() is not None:
                    break
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
        if not number.strip().isdigit():
            raise RuntimeError("Xvfb did not start")
        return f":{number.strip().decode()}"

    def launch(self, program, cwd=None, extra_env=None, args=()):
        env = dict(self.env)
        env.update(extra_env or {})
        process = subprocess.Popen([program, *args], cwd=cwd, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self._processes.append(process)
        return process


def wait_for(condition, timeout=10.0, what="condition"):
    """The first true value of condition(), asked every 0.1 s until the timeout."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def application(name, timeout=40.0, pid=None):
    """The accessible application called `name` (its application name, or the program file name);
    with `pid`, that process's one, not an earlier launch's that the bus still lists."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name and (pid is None or process_id(app) == pid):
                return app
        time.sleep(0.2)
    raise AssertionError(f"application {name!r} did not appear on the accessibility bus")


def process_id(app):
    """The process behind an accessible application; None when it has gone meanwhile."""
    try:
        return app.get_process_id()
    except GLib.GError:
        return None


def find(root, role=None, name=None, timeout=10.0):
    """The first accessible below root with that role name and accessible name."""
    deadline = time.time() + timeout
    while True:
        found = pyatspi.findDescendant(
            root, lambda a: a is not None
            and (role is None or a.getRoleName() == role)
            and (name is None or a.name == name))
        if found is not None or time.time() > deadline:
            return found
        time.sleep(0.2)


def texts(root):
    """Every label's text below root; none when an object went away during the walk (the
    window's widgets change while a relay runs), so that wait_for asks again."""
    found = []
    try:
        pyatspi.findAllDescendants(root, lambda a: a is not None and a.getRoleName() == "label"
                                   and found.append(a.name))
    except GLib.GError:
        return []
    return found


def press(button):
    button.queryAction().doAction(0)
