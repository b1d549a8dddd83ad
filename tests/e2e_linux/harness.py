"""What every end-to-end scenario of the Linux program needs: a virtual X
server of its own, the program (with its window's module) copied into a fresh
folder and started there,
its window and dialogs found and driven with xdotool, and the probe window
that logs what reaches it.

A scenario is a function taking a Session, registered with @scenario; run
scenarios.py --list for the names and --only NAME for one of them. A scenario
that cannot run here raises Skip; a run of skipped scenarios only exits 77.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(_ROOT, "tests", "wine"))
import texts  # noqa: E402  the program's own texts, read from core/text/texts.h


# --- the window's layout, read from core/ports/layout.h ------------------------------

def _read_layout():
    with open(os.path.join(_ROOT, "core", "ports", "layout.h"), encoding="utf-8") as f:
        source = f.read()
    rects = {name: tuple(int(v) for v in values.split(","))
             for name, values in re.findall(r"TwipsRect (k\w+)\{([-\d, ]+)\};", source)}
    numbers = dict((name, int(value)) for name, value in re.findall(r"int (k\w+) = (-?\d+);", source))
    return rects, numbers


_RECTS, _NUMBERS = _read_layout()


def px(twips):
    """Twips to pixels at 96 DPI, as the window places its controls."""
    return (twips * 96 + 720) // 1440


CLIENT_SIZE = (px(_NUMBERS["kClientWidth"]), px(_NUMBERS["kClientHeight"]))
CONTROLS = {"record": "kRecordButton", "load": "kLoadButton", "play": "kPlayButton", "hide": "kHideCheck"}


def control_centre(name):
    """The centre of a control in the window's client area, in pixels."""
    left, top, width, height = (px(v) for v in _RECTS[CONTROLS[name]])
    return left + width // 2, top + height // 2


# --- waiting and xdotool -------------------------------------------------------

class Failure(Exception):
    pass


class Skip(Exception):
    """Raised by a scenario that this machine cannot run; the reason is its text."""


def wait_until(seconds, predicate, interval=0.02):
    """Polls predicate until it returns something true; returns that, or None after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def xdo(*args, display=None, check=False):
    """Runs xdotool; returns its output, or None when it failed."""
    env = dict(os.environ, DISPLAY=display) if display else None
    done = subprocess.run(["xdotool", *[str(a) for a in args]], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, env=env)
    if done.returncode != 0:
        if check:
            raise Failure(f"xdotool {' '.join(str(a) for a in args)} failed")
        return None
    return done.stdout.decode("utf-8", "replace").strip()


def window_viewable(window):
    done = subprocess.run(["xwininfo", "-id", str(window)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return b"IsViewable" in done.stdout


# --- the X server ---------------------------------------------------------------

class XServer:
    """An Xvfb of 1280 x 1024 on a free display."""

    def __init__(self, work, *options):
        for n in range(91, 300):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            log = open(os.path.join(work, f"xvfb{n}.log"), "wb")
            self.process = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-noreset", "-nolisten", "tcp", *options],
                stdout=log, stderr=log)
            self.display = f":{n}"
            if wait_until(10, lambda: self.process.poll() is None and
                          xdo("getmouselocation", display=self.display) is not None, 0.05):
                return
            self.stop()
        raise Failure("no Xvfb would start")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# --- the program and the probe --------------------------------------------------

WINDOW_MODULE = "varnolt-window.so"


def window_module(program):
    """The window's module that `program` loads (linux/posix_launch.h): beside
    it, else where the install puts it; None when there is none."""
    folder = os.path.dirname(os.path.abspath(program))
    places = [os.path.join(folder, WINDOW_MODULE),
              *sorted(glob.glob(os.path.join(folder, "..", "lib", "*", "varnolt", WINDOW_MODULE))),
              os.path.join(folder, "..", "lib", "varnolt", WINDOW_MODULE)]
    return next((place for place in places if os.path.exists(place)), None)


class App:
    """One run of the program from its folder, with its state file. `title` is
    the caption of the first window to wait for; `display` another X server's.
    `files` is where the state file and the log go, and the working folder:
    by default the program's own. `arguments` follow the program's name."""

    def __init__(self, session, folder, env=None, title=texts.kCaption, display=None, files=None, seconds=10,
                 arguments=()):
        self.session = session
        self.title = "^" + re.escape(title) + "$"
        self.display = display
        self.folder = folder
        files = files or folder
        self.state_file = os.path.join(files, "state")
        self.log = os.path.join(files, "app.log")
        if os.path.exists(self.state_file):
            os.remove(self.state_file)
        self.process = subprocess.Popen(
            [os.path.join(os.path.abspath(folder), "varnolt"), *arguments], cwd=files, stdout=open(self.log, "ab"),
            stderr=subprocess.STDOUT,
            env=dict(os.environ, VARNOLT_TEST_STATE_FILE=self.state_file, **(env or {}),
                     **({"DISPLAY": display} if display else {})))
        session.processes.append(self.process)
        self.main = wait_until(seconds, self._find_main, 0.05)
        if not self.main:
            raise Failure("the program shows no window")
        self.dialog = None
        self.code = None

    def _find_main(self):
        found = xdo("search", "--all", "--onlyvisible", "--pid", self.process.pid, "--name", self.title,
                    display=self.display)
        return found.split()[0] if found else None

    def running(self):
        return self.process.poll() is None

    # The state file: "record=1 load=0 ..." after every change of the window.
    def state(self):
        try:
            with open(self.state_file) as f:
                return f.read().strip()
        except OSError:
            return ""

    def state_has(self, *words):
        state = f" {self.state()} "
        return all(f" {w} " in state for w in words)

    def expect_state(self, seconds, *words):
        if not wait_until(seconds, lambda: self.state_has(*words)):
            raise Failure(f"state is '{self.state()}', expected {' '.join(words)}")

    # The physical button that clicks: 3 on a left-handed desktop.
    primary_button = 1

    def click(self, control):
        x, y = control_centre(control)
        xdo("mousemove", "--window", self.main, x, y, "click", self.primary_button, check=True)

    # Focus follows each new dialog, so the focused window tells which is open.
    def focused_dialog(self, title):
        focus = xdo("getwindowfocus")
        if not focus or focus == self.main:
            return None
        return focus if xdo("getwindowname", focus) == title else None

    def wait_dialog(self, title, seconds=5):
        self.dialog = wait_until(seconds, lambda: self.focused_dialog(title))
        if not self.dialog:
            raise Failure(f"no dialog titled '{title}' got the focus")
        return self.dialog

    def answer_dialog(self, *keys):
        """Types into the focused dialog and waits for it to go, so that a later
        wait cannot mistake it for the next dialog."""
        xdo("key", "--clearmodifiers", *keys, check=True)
        if not wait_until(5, lambda: not window_viewable(self.dialog)):
            raise Failure("the dialog stays open")

    def other_windows(self):
        found = xdo("search", "--all", "--onlyvisible", "--pid", self.process.pid) or ""
        return [w for w in found.split() if w != self.main]

    def close(self):
        """Asks the window to close, as a window manager would."""
        env = dict(os.environ, DISPLAY=self.display) if self.display else None
        subprocess.run([self.session.probe_exe, "close", self.main], env=env, check=True)

    def wait_exit(self, seconds):
        """Waits for the program to end; returns its exit code, None if it did not end."""
        try:
            self.code = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.code = None
        return self.code


class Probe:
    """A window under the recorded path that logs the pointer events reaching it."""

    def __init__(self, session, name):
        self.log = os.path.join(session.work, name + ".probe")
        self.process = subprocess.Popen([session.probe_exe, "log", self.log, "100", "100", "400", "300"])
        session.processes.append(self.process)
        if not wait_until(5, lambda: os.path.exists(self.log) and "ready" in open(self.log).read()):
            raise Failure("the probe window did not come up")

    def lines(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def mark(self):
        return len(self.lines())

    def events(self, mark):
        """The lines after `mark` as "at X Y" for each new position, and the
        button events as "press B X Y" without their times."""
        out, last = [], None
        for line in self.lines()[mark:]:
            parts = line.split()
            if parts[0] in ("enter", "motion"):
                position = parts[1:3]
            elif parts[0] in ("press", "release"):
                position = parts[2:4]
            else:
                continue
            if position != last:
                out.append("at " + " ".join(position))
                last = position
            if parts[0] in ("press", "release"):
                out.append(" ".join(parts[:4]))
        return out

    def clicks(self, mark):
        """The button events after `mark` as (kind, button, server milliseconds)."""
        return [(parts[0], int(parts[1]), int(parts[4])) for parts in (line.split() for line in self.lines()[mark:])
                if parts[0] in ("press", "release")]

    def stop(self):
        self.process.terminate()
        self.process.wait()


# --- a scenario's run -----------------------------------------------------------

class Session:
    """What one scenario runs in: a work folder, its X server, its checks.
    `program_folder` holds a program to run instead of the build's, such as
    one unpacked from a package."""

    def __init__(self, build, keep, program_folder=None):
        self.program_folder = program_folder
        self.app_exe = os.path.join(program_folder or os.path.join(build, "linux"), "varnolt")
        self.probe_exe = os.path.join(build, "tests", "e2e_linux", "varnolt_probe")
        for exe in (self.app_exe, self.probe_exe):
            if not os.access(exe, os.X_OK):
                raise SystemExit(f"{exe} is missing: build the project first")
        self.app_module = window_module(self.app_exe)
        if not self.app_module:
            raise SystemExit(f"the window's module of {self.app_exe} is missing: build the project first")
        self.keep = keep
        self.work = tempfile.mkdtemp(prefix="varnolt-e2e.")
        os.makedirs(os.path.join(self.work, "xdg"), mode=0o700)
        # The user's data folder is the session's own: a recovery copy one
        # scenario leaves must not reach another, nor the machine's user.
        # VARNOLT_CHECK_HOLDS makes the program abort should its window's
        # thread ever wait in an event loop while it holds the program. The
        # program speaks Chinese, whose texts the scenarios compare; one that
        # wants English says so.
        os.environ.update(XDG_RUNTIME_DIR=os.path.join(self.work, "xdg"), LC_ALL="C.UTF-8", QT_FATAL_WARNINGS="1",
                          XDG_DATA_HOME=os.path.join(self.work, "data-home"), VARNOLT_CHECK_HOLDS="1",
                          LANGUAGE="zh_CN")
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            os.environ.pop(name, None)
        self.processes = []
        self.servers = []
        self.passed = self.failed = 0
        self.app = None
        self.apps = []
        os.environ["DISPLAY"] = self.start_x().display

    def start_x(self, *options):
        server = XServer(self.work, *options)
        self.servers.append(server)
        return server

    def start_weston(self):
        """weston with XWayland, nested in the session's Xvfb (its headless
        backend gives XWayland no seat, and XWayland then crashes on the first
        XTest motion); returns XWayland's display once it answers."""
        for tool in ("weston", "Xwayland"):
            if not shutil.which(tool):
                raise SystemExit(f"{tool} is needed")
        log_path = os.path.join(self.work, "weston.log")
        log = open(log_path, "wb")
        self.processes.append(subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--width=1024", "--height=768", "--xwayland",
             f"--socket=varnolt-{os.getpid()}", "--idle-time=0"],
            stdout=log, stderr=log, env=dict(os.environ, DISPLAY=self.servers[0].display)))

        def said():
            with open(log_path, errors="replace") as f:
                return f.read()

        def failure(why):
            return Failure(why + ":\n" + "\n".join(said().splitlines()[-20:]))

        found = wait_until(20, lambda: re.search(r"xserver listening on display (:\d+)", said()), 0.05)
        if not found:
            raise failure("weston starts no XWayland")
        display = found.group(1)
        # XWayland starts on the first connection.
        if not wait_until(20, lambda: xdo("getmouselocation", display=display) is not None, 0.05):
            raise failure(f"XWayland does not answer on {display}")
        return display

    def start_session_bus(self):
        """A D-Bus session bus of the scenario's own, with none of the
        machine's services to start; returns its address."""
        if not shutil.which("dbus-daemon"):
            raise SystemExit("dbus-daemon is needed")
        path = os.path.join(self.work, "session-bus")
        config = os.path.join(self.work, "session-bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f"<busconfig><type>session</type><listen>unix:path={path}</listen>"
                    "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                    "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
        daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                                   "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(daemon)
        address = daemon.stdout.readline().decode().strip()
        if not address:
            raise Failure("dbus-daemon gives no address")
        return address

    def new_folder(self, name):
        """The program and its window's module copied into a folder of their
        own, as a user would keep them."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        shutil.copy(self.app_exe, os.path.join(folder, "varnolt"))
        shutil.copy(self.app_module, os.path.join(folder, WINDOW_MODULE))
        return folder

    def start_app(self, folder, env=None, **where):
        self.app = App(self, folder, env, **where)
        self.apps.append(self.app)
        return self.app

    def check(self, name, step, *args):
        """One checked step: passes when step(*args) returns without raising
        Failure or returning False. A failure is reported and the scenario goes on."""
        try:
            result = step(*args)
            if result is False:
                raise Failure("failed")
        except Failure as failure:
            self.fail(name, str(failure))
            return False
        print(f"ok   {name}", flush=True)
        self.passed += 1
        return True

    def fail(self, name, why):
        print(f"FAIL {name}: {why}", flush=True)
        self.failed += 1
        if self.app and os.path.exists(self.app.log):
            with open(self.app.log, errors="replace") as f:
                for line in f.read().splitlines()[-20:]:
                    print(f"     | {line}")

    def end(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for server in self.servers:
            server.stop()
        for app in self.apps:
            with open(app.log, errors="replace") as f:
                if HOLD_RULE_BROKEN in f.read():
                    self.fail("the window's thread never waits in an event loop holding the program",
                              f"broken in {app.log}")
        if self.keep:
            print(f"kept {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)


SCENARIOS = {}

# What the program says when VARNOLT_CHECK_HOLDS catches a broken hold rule.
HOLD_RULE_BROKEN = "waits in an event loop while it holds the program"


PRIVATE_MOUNTS = set()


def scenario(name, private_mounts=False):
    """Registers a scenario function under `name` (letters, digits and _).
    With `private_mounts`, root runs it in a mount namespace of its own, so
    that what it mounts never reaches the rest of the machine."""
    def register(run):
        SCENARIOS[name] = run
        if private_mounts:
            PRIVATE_MOUNTS.add(name)
        return run
    return register


def in_private_mounts():
    return os.environ.get("VARNOLT_PRIVATE_MOUNTS") == "1"


def _rerun_with_private_mounts(names):
    if os.geteuid() != 0 or in_private_mounts() or not PRIVATE_MOUNTS.intersection(names):
        return
    unshare = ["unshare", "-m", "--propagation", "private"]
    if not shutil.which(unshare[0]) or subprocess.run([*unshare, "true"], stderr=subprocess.DEVNULL).returncode:
        return  # the scenarios that need it skip
    os.environ["VARNOLT_PRIVATE_MOUNTS"] = "1"
    sys.stdout.flush()
    os.execvp(unshare[0], [*unshare, sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]])


def main():
    parser = argparse.ArgumentParser(description="End-to-end scenarios of the Linux program on Xvfb.")
    parser.add_argument("--build", help="the build folder")
    parser.add_argument("--only", action="append", help="run this scenario (repeatable); default: all")
    parser.add_argument("--list", action="store_true", help="print the scenarios' names")
    parser.add_argument("--program-folder", help="run the program in this folder instead of the build's "
                                                 "(read_only_folder runs it there, made read-only)")
    parser.add_argument("--keep", action="store_true", default=os.environ.get("VARNOLT_E2E_KEEP") == "1",
                        help="keep the work folder for a look afterwards")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if not args.build:
        parser.error("--build is needed")
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is needed")
    names = args.only or list(SCENARIOS)
    unknown = [n for n in names if n not in SCENARIOS]
    if unknown:
        parser.error(f"no scenario {', '.join(unknown)}")
    _rerun_with_private_mounts(names)
    build = os.path.abspath(args.build)
    program_folder = args.program_folder and os.path.abspath(args.program_folder)
    passed = failed = skipped = 0
    for name in names:
        print(f"--- {name}", flush=True)
        session = Session(build, args.keep, program_folder)
        try:
            SCENARIOS[name](session)
        except Skip as why:
            print(f"SKIP {name}: {why}", flush=True)
            skipped += 1
        except Exception as error:  # one broken scenario must not hide the others
            where = traceback.extract_tb(error.__traceback__)[-1]
            session.fail(name, f"{type(error).__name__}: {error} ({os.path.basename(where.filename)} "
                               f"line {where.lineno})")
        finally:
            session.end()
        passed += session.passed
        failed += session.failed
    if skipped:
        print(f"{skipped} skipped")
    print(f"{passed} passed, {failed} failed")
    if failed or not (passed or skipped):
        return 1
    return 0 if passed else 77
