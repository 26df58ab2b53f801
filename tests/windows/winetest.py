"""KovrelUtil for Windows under Wine, for the tests in this folder: a Wine prefix of the test's
own on an X display of its own (Xvfb), the Windows build's installer run silently into it, and
ways to start the installed programs and watch them from outside (their windows, the simulated
driver's call log, what they print).

    import winetest
    build = winetest.windows_build(sys.argv)      # exits 77 (skipped) without a Windows build
    with winetest.Wine() as wine:
        wine.install(build.installer)
        ...

Nothing here needs the test to be root. The programs see the test's files under Wine's Z:
drive (windows_path()).
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# ctest's status for a skipped test (SKIP_RETURN_CODE).
SKIPPED = 77
# Where the installer puts the program: a path without blanks keeps the command lines plain.
INSTALL_DIR = "C:\\KovrelUtil"


def wait_until(condition, seconds=30, interval=0.1):
    """condition()'s first true value within `seconds`, else None."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value or None
        time.sleep(interval)


def windows_path(path):
    """A path of this machine as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Build:
    """What scripts/build-windows made."""

    def __init__(self, folder):
        self.folder = folder
        self.bin = os.path.join(folder, "bin")
        installers = sorted(glob.glob(os.path.join(folder, "KovrelUtil-*-setup.exe")))
        self.installer = installers[-1] if installers else None
        self.driver = os.path.join(self.bin, "vexa.dll")


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIPPED)


def wine_program(name):
    """Debian's wine64 keeps its programs in /usr/lib/wine; the wine package puts wrappers on
    the PATH."""
    for candidate in (f"/usr/lib/wine/{name}64", f"/usr/lib/wine/{name}"):
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which(f"{name}64") or shutil.which(name)


def windows_build(argv):
    """The Windows build folder named by the test's first argument; the test is skipped (with
    the reason) where there is none, or no Wine or X server to run it under."""
    folder = argv[1] if len(argv) > 1 else ""
    reason_file = os.path.join(folder, "not-built")
    if os.path.exists(reason_file):
        with open(reason_file, encoding="utf-8") as reason:
            skip(reason.read().strip())
    build = Build(folder)
    if not build.installer:
        skip(f"no Windows build in {folder} (scripts/build-windows makes it)")
    if not wine_program("wine"):
        skip("no Wine here (Debian's wine64, which scripts/deps installs)")
    if not shutil.which("Xvfb"):
        skip("no Xvfb here (Debian's xvfb, which scripts/deps installs)")
    return build


class Wine:
    """A Wine prefix and an X display of their own, for one test program; ended on exit with
    every Windows process in it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kovrel-wine-")
        self.prefix = os.path.join(self.root, "prefix")
        self.wine = wine_program("wine")
        self.wineserver = wine_program("wineserver")
        self.display = None
        self.xvfb = None
        self.started = []

    def __enter__(self):
        self._start_display()
        self.env = dict(os.environ)
        self.env.update(self._russian_locale())
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "DISPLAY": self.display,
            # No Mono or Gecko: Wine would offer to download them at the prefix's making.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            # Qt's messages to standard error, where the test sees them (Wine hands WINEQT_*
            # to the program as QT_*).
            "WINEQT_FORCE_STDERR_LOGGING": "1",
        })
        for name in [n for n in self.env if n.startswith("KOVREL_") or n.startswith("QT_")]:
            del self.env[name]
        self.boot()
        return self

    def __exit__(self, *exc):
        self.close()

    def _russian_locale(self):
        """A till's language: Wine takes the Windows locale, and with it the code page a program's
        8-bit texts are in (1251), from the Unix locale. Where the system has no Russian one,
        the test makes its own from Debian's locale sources (package locales)."""
        if os.path.exists("/usr/lib/locale/ru_RU.utf8"):
            return {"LANG": "ru_RU.UTF-8"}
        folder = os.path.join(self.root, "locale")
        os.makedirs(folder, exist_ok=True)
        made = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                               os.path.join(folder, "ru_RU.UTF-8")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != 0 or not os.path.isdir(os.path.join(folder, "ru_RU.UTF-8")):
            return {"LANG": "C.UTF-8"}
        return {"LANG": "ru_RU.UTF-8", "LOCPATH": folder}

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def boot(self):
        """Makes the prefix (about 15 s the first time)."""
        self.run("wineboot", "-i", timeout=180)
        # wineboot hands its last steps to the server: the prefix is whole once it is idle.
        self.wait_server_idle()

    def restart(self):
        """Windows restarted, as far as Wine has it: what was left for the next restart (a
        file in use) is done."""
        self.run("wineboot", "-r", timeout=180)
        self.wait_server_idle()

    def wait_server_idle(self, timeout=120):
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=timeout)

    def command(self, *args):
        return [self.wine, *args]

    def run(self, *args, timeout=60, env=None, check=False):
        """Runs a Windows program to its end; its output as text."""
        return subprocess.run(self.command(*args), env=self._env(env), timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors="replace", check=check)

    def start(self, *args, env=None, **popen):
        """Starts a Windows program and returns at once."""
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        process = subprocess.Popen(self.command(*args), env=self._env(env), **popen)
        self.started.append(process)
        return process

    def _env(self, extra):
        env = dict(self.env)
        env.update(extra or {})
        return env

    def drive_c(self, *parts):
        """The Unix path of a file under C:."""
        return os.path.join(self.prefix, "drive_c", *parts)

    def unix_path(self, path):
        """The Unix path of a Windows path under C:."""
        drive, rest = path.split(":", 1)
        assert drive.upper() == "C", path
        return self.drive_c(*[p for p in rest.split("\\") if p])

    def install(self, installer, folder=INSTALL_DIR):
        """The installer, silently, into `folder` (its /D must come last and unquoted)."""
        result = self.run(installer, "/S", f"/D={folder}", timeout=180)
        if result.returncode != 0:
            raise AssertionError(f"the installer failed ({result.returncode}): {result.stderr}")
        return result

    def reg_add(self, key, name, value, kind="REG_SZ"):
        result = self.run("reg", "add", key, "/v", name, "/t", kind, "/d", str(value), "/f")
        if result.returncode != 0:
            raise AssertionError(f"reg add {key} {name}: {result.stdout}{result.stderr}")

    def windows(self):
        """The titles of the X windows the Windows programs show."""
        tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              errors="replace").stdout
        titles = []
        for line in tree.splitlines():
            start = line.find('"')
            end = line.find('"', start + 1)
            if start >= 0 and end > start:
                titles.append(line[start + 1:end])
        return titles

    def shown(self, title):
        """Whether an X window with that title is on the screen (mapped), not only made."""
        tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              errors="replace").stdout
        for line in tree.split("\n"):
            fields = line.split()
            if fields and f'"{title}"' in line and fields[0].startswith("0x"):
                info = subprocess.run(["xwininfo", "-id", fields[0], "-display", self.display],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True, errors="replace").stdout
                if "Map State: IsViewable" in info:
                    return True
        return False

    def processes(self):
        """The process ids of this prefix's Windows programs, found by the prefix in their
        environment: a program whose parent was killed may outlive it, and its server."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    variables = environ.read().split(b"\0")
            except OSError:
                continue
            if f"WINEPREFIX={self.prefix}".encode() in variables:
                found.append(int(entry))
        return found

    def power_cut(self):
        """Every Windows process of the prefix ends at once, as at a power cut; nothing of them
        runs its way out."""
        subprocess.run([self.wineserver, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.wait_server_idle(timeout=60)

    def reap_started(self):
        """Ends what start() started and is still running, and forgets it all."""
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.communicate()
        self.started.clear()

    def end_programs(self):
        """Ends every Windows program of this prefix, also one that outlived its server, by its
        process id."""
        if self.wineserver and os.path.isdir(self.prefix):
            self.power_cut()
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def close(self):
        self.end_programs()
        self.reap_started()
        if self.xvfb:
            self.xvfb.send_signal(signal.SIGTERM)
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)
