#!/usr/bin/env python3
"""End-to-end scenarios of the Linux program: xdotool plays the user's hand on
a virtual X server, the probe logs what reaches its window. Each scenario
starts from a fresh folder and a fresh X server.

    scenarios.py --build BUILD_DIR [--only NAME]... [--keep] [--program-folder DIR] | --list

To add one: write a function taking the session and put @scenario("name")
above it. CMake makes it a test of its own (label e2e) at the next configure.
"""

import contextlib
import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

from harness import (CLIENT_SIZE, WINDOW_MODULE, Failure, Probe, Skip, in_private_mounts, main, scenario, texts,
                     wait_until, window_viewable, xdo)

IDLE = ("record=1", "load=0", "play=0", "hide=1", "hideValue=1", "recordTimer=0", "playTimer=0", "visible=1")

# The hand's path while recording: positions held 100 ms or more, so every
# one is sampled; clicks of 5 ms, shorter than a tick (left and middle), and
# longer ones (left and right). A short click falls between two samples three
# times in four, so two of them catch a lost press nearly always.
PATH_START = (150, 150)
HAND_PATH = """sleep 0.15
    mousemove 200 150 sleep 0.1
    mousemove 250 160 sleep 0.06 mousedown 1 sleep 0.005 mouseup 1 sleep 0.1
    mousemove 300 200 sleep 0.1 mousedown 1 sleep 0.1 mouseup 1 sleep 0.1
    mousemove 350 250 sleep 0.1 mousedown 3 sleep 0.06 mouseup 3 sleep 0.1
    mousemove 400 300 sleep 0.1 mousedown 2 sleep 0.005 mouseup 2 sleep 0.1
    mousemove 420 320 sleep 0.1""".split()
PATH_POSITIONS = {(150, 150), (200, 150), (250, 160), (300, 200), (350, 250), (400, 300), (420, 320)}
# What one pass of its playback must bring to the probe, in order.
EXPECTED_PASS = """at 150 150
at 200 150
at 250 160
press 1 250 160
release 1 250 160
at 300 200
press 1 300 200
release 1 300 200
at 350 250
press 3 350 250
release 3 350 250
at 400 300
press 2 400 300
release 2 400 300
at 420 320""".splitlines()


def record_path(app, seconds, close_key="Return", hand=HAND_PATH):
    """Records while the hand moves along the path; `close_key` closes the end message."""
    app.click("record")
    app.wait_dialog(texts.kRecordTitle)
    xdo("type", seconds, check=True)
    xdo("mousemove", *PATH_START, check=True)
    app.answer_dialog("Return")
    app.expect_state(3, "recordTimer=1", "visible=0")
    xdo(*hand, check=True)
    app.wait_dialog(texts.kAppTitle, seconds + 3)
    if not app.state_has("recordTimer=0"):
        raise Failure(f"the end message came with the recording still running: {app.state()}")
    app.answer_dialog(close_key)
    app.expect_state(3, "record=1", "play=1", "visible=1")


def play(app, passes):
    """Starts a playback."""
    app.click("play")
    app.wait_dialog(texts.kPassesTitle)
    xdo("type", passes, check=True)
    app.answer_dialog("Return")
    app.expect_state(3, "playTimer=1")


def same_events(expected, seen):
    if expected != seen:
        diff = [f"< {e}" for e in expected if e not in seen] + [f"> {s}" for s in seen if s not in expected]
        raise Failure(f"events differ: expected {len(expected)}, saw {len(seen)}: " + "; ".join(diff[:20]))


def played_events(app, probe, passes, seconds):
    """Plays `passes` passes and returns what reached the probe."""
    mark = probe.mark()
    play(app, passes)
    wait_until(seconds, lambda: app.state_has("playTimer=0", "play=1", "visible=1"))
    time.sleep(0.2)
    return probe.events(mark)


def elapsed_until(seconds, app, *words):
    """Presses ESC; the milliseconds until the state holds `words`."""
    started = time.monotonic()
    xdo("key", "Escape", check=True)
    app.expect_state(seconds, *words)
    return (time.monotonic() - started) * 1000


def write_script(path, count):
    """A valid script file of `count` samples at the probe's corner."""
    with open(path, "wb") as f:
        f.write(f'"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",{count}\r\n'.encode())
        f.write(b"150,150,#FALSE#,#FALSE#,#FALSE#\r\n" * count)


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def check_script_file(path, count):
    """The file holds `count` samples in the script format, all on the hand's path."""
    if not os.path.isfile(path):
        raise Failure(f"no {path}")
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\r\n"):
        raise Failure("last line not ended by CR LF")
    lines = data.split(b"\n")[:-1]
    if len(lines) != count + 1:
        raise Failure(f"{len(lines)} lines for {count} samples")
    if not re.fullmatch(rb'"[^"]+",#TRUE#,"1280 x 1024",' + str(count).encode() + rb"\r", lines[0]):
        raise Failure(f"header: {lines[0]!r}")
    sample = re.compile(rb"-?[0-9]+,-?[0-9]+,#(TRUE|FALSE)#,#(TRUE|FALSE)#,#(TRUE|FALSE)#\r")
    bad = [line for line in lines[1:] if not sample.fullmatch(line)]
    if bad:
        raise Failure(f"bad sample lines: {bad[:3]}")
    # Every sampled position lies on the hand's path or is where it started.
    off = {tuple(int(v) for v in line.split(b",")[:2]) for line in lines[1:]} - PATH_POSITIONS
    if off:
        raise Failure(f"positions off the path: {sorted(off)[:3]}")
    if not any(line.startswith(b"250,160,#TRUE#,#FALSE#,#FALSE#") for line in lines[1:]):
        raise Failure("the 5 ms click is missing")


def exit_code_is(app, seconds, code):
    got = app.wait_exit(seconds)
    if got != code:
        raise Failure(f"exit code {got}, expected {code}")


def close_and_answer(app, key, seconds=10):
    """Closes the window, answers the save question with `key`; the exit code must be 0."""
    app.close()
    app.wait_dialog(texts.kAppTitle)
    app.answer_dialog(key)
    exit_code_is(app, seconds, 0)


def icon_sizes_are(app, sizes):
    """The window's _NET_WM_ICON holds square images of exactly these sizes."""
    listed = subprocess.run(["xprop", "-id", app.main, "_NET_WM_ICON"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL).stdout.decode()
    seen = [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", listed)]
    if sorted(seen) != [(size, size) for size in sizes]:
        raise Failure(f"icons {seen}, expected sizes {sizes}")


# --- scenarios ------------------------------------------------------------------

@scenario("start_states")
def start_states(s):
    app = s.start_app(s.new_folder("a"))
    s.check("starts with Record on, Load script and Play off", app.expect_state, 3, *IDLE)
    geometry = xdo("getwindowgeometry", app.main) or ""
    s.check(f"window is {CLIENT_SIZE[0]} x {CLIENT_SIZE[1]} with its caption",
            lambda: f"Geometry: {CLIENT_SIZE[0]}x{CLIENT_SIZE[1]}" in geometry)
    s.check("the window carries the program's icon at 16, 32 and 48 pixels", icon_sizes_are, app, [16, 32, 48])
    # The focus starts on Record: the space bar opens its prompt; an empty
    # answer records nothing.
    xdo("key", "space")
    if s.check("the focus starts on Record", app.wait_dialog, texts.kRecordTitle):
        app.answer_dialog("ctrl+a", "BackSpace", "Return")
        s.check("an empty duration starts no recording", app.expect_state, 2, *IDLE)


@scenario("record_and_play_twice")
def record_and_play_twice(s):
    probe = Probe(s, "recorded")
    app = s.start_app(s.new_folder("a"))
    if not s.check("recording ends after its duration with the end message", record_path, app, 2):
        return
    events = played_events(app, probe, 2, 12)
    s.check("two passes bring the exact path and every click to the probe", same_events, EXPECTED_PASS * 2, events)


@scenario("escape_ends_a_pass")
def escape_ends_a_pass(s):
    Probe(s, "recorded")
    app = s.start_app(s.new_folder("a"))
    if not s.check("recording for the pass", record_path, app, 2):
        return
    play(app, 1)
    time.sleep(0.5)
    elapsed = elapsed_until(2, app, "playTimer=0", "play=1", "visible=1")
    s.check(f"ESC ends a pass at once ({elapsed:.0f} ms)", lambda: elapsed < 300)


@scenario("save_then_load_and_play")
def save_then_load_and_play(s):
    probe = Probe(s, "recorded")
    folder = s.new_folder("a")
    app = s.start_app(folder)
    if not s.check("recording to save", record_path, app, 2):
        return
    # Close after a recording and save: the file beside the program, exactly.
    s.check("closing after Yes ends the program", close_and_answer, app, "Return")
    # 2 s at 50 samples a second keeps 99 samples.
    s.check("Yes writes mouseinfo.dat beside the program in the script format",
            check_script_file, os.path.join(folder, "mouseinfo.dat"), 99)

    # Start again with the file: Load script on; load and play it.
    app = s.start_app(folder)
    s.check("starts with Load script on when the file exists", app.expect_state, 3,
            "record=1", "load=1", "play=0", "hide=1", "recordTimer=0", "playTimer=0", "visible=1")
    app.click("load")
    s.check("loading locks Record and enables Play", app.expect_state, 5,
            "record=0", "load=1", "play=1", "hide=0", "hideValue=1")
    events = played_events(app, probe, 1, 8)
    s.check("the loaded script brings the same events to the probe", same_events, EXPECTED_PASS, events)
    app.close()
    s.check("closing after a load ends at once, without a question", exit_code_is, app, 5, 0)


@scenario("escape_ends_a_recording_and_no_keeps_the_file")
def escape_ends_a_recording_and_no_keeps_the_file(s):
    folder = s.new_folder("a")
    script = os.path.join(folder, "mouseinfo.dat")
    write_script(script, 3)
    earlier = md5(script)
    app = s.start_app(folder)
    app.expect_state(3, "load=1")
    # Tab goes from Record to the check box; unchecked, the window stays up.
    xdo("key", "Tab", "space")
    s.check("Tab and space uncheck the hide box", app.expect_state, 2, "hideValue=0")
    app.click("record")
    app.wait_dialog(texts.kRecordTitle)
    xdo("type", "10")
    app.answer_dialog("Return")
    s.check("with the box unchecked the window stays up while recording", app.expect_state, 3,
            "recordTimer=1", "visible=1")
    time.sleep(0.5)
    elapsed = elapsed_until(2, app, "recordTimer=0")
    s.check(f"ESC ends a recording at once ({elapsed:.0f} ms)", lambda: elapsed < 300)
    app.wait_dialog(texts.kAppTitle)
    app.answer_dialog("Return")
    s.check("closing after No ends the program", close_and_answer, app, "n")
    s.check("No leaves the earlier file untouched", lambda: md5(script) == earlier)


HOSTILE_FILES = [
    ("malformed header", b"not a script at all\r\n"),
    ("short sample line", b'"x",#TRUE#,"1280 x 1024",3\r\n1,2,#TRUE#,#FALSE#\r\n'),
    ("truncated file",
     b'"x",#TRUE#,"1280 x 1024",500\r\n1,2,#FALSE#,#FALSE#,#FALSE#\r\n3,4,#FALSE#,#FALSE#,#FALSE#\r\n'),
    ("huge count", b'"x",#TRUE#,"1280 x 1024",2147483647\r\n1,2,#FALSE#,#FALSE#,#FALSE#\r\n'),
    ("count out of range", b'"x",#TRUE#,"1280 x 1024",99999999999999999999\r\n'),
    ("random bytes", None),
]


@scenario("hostile_files")
def hostile_files(s):
    """Hostile files through Load script: a message, and the program keeps what it had."""
    folder = s.new_folder("hostile")
    script = os.path.join(folder, "mouseinfo.dat")
    write_script(script, 3)
    app = s.start_app(folder)
    if not s.check("recording before the hostile loads", record_path, app, 1):
        return
    had = ("record=1", "load=1", "play=1", "hide=1", "recordTimer=0", "playTimer=0", "visible=1")
    for name, content in HOSTILE_FILES:
        with open(script, "wb") as f:
            f.write(content if content is not None else os.urandom(3000000))
        app.click("load")
        if s.check(f"{name}: a message", app.wait_dialog, texts.kAppTitle, 10):
            app.answer_dialog("Return")
            s.check(f"{name}: a message, and the program keeps its recording", app.expect_state, 2, *had)
        if not s.check(f"{name}: the program keeps running", app.running):
            return
    probe = Probe(s, "hostile")
    mark = probe.mark()
    play(app, 1)
    wait_until(5, lambda: app.state_has("playTimer=0"))
    s.check("after the hostile loads the recording still plays",
            lambda: any(line.startswith("press") for line in probe.lines()[mark:]))
    app.close()
    app.wait_dialog(texts.kAppTitle)
    app.answer_dialog("n")
    app.wait_exit(10)


@scenario("refusals_without_x11")
def refusals_without_x11(s):
    """Clear refusals instead of crashes."""
    folder = s.new_folder("nox")

    def run(env):
        done = subprocess.run(["./varnolt"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=30)
        return done.returncode, done.stderr.decode("utf-8", "replace")

    def refused(env, reason):
        code, err = run(env)
        err = err.rstrip("\n")
        if code != 1 or not reason(err):
            raise Failure(f"code {code}: {err}")

    s.check("without a display: exit code 1 and one line on stderr", refused,
            {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")},
            lambda err: err != "" and "\n" not in err)
    s.check("on a non-X11 Qt platform: exit code 1 and a reason", refused,
            dict(os.environ, QT_QPA_PLATFORM="offscreen"), lambda err: "xcb" in err)


@scenario("refusal_without_xtest")
def refusal_without_xtest(s):
    bare = s.start_x("-extension", "XTEST").display
    try:
        box = s.start_app(s.new_folder("nox"), title=texts.kAppTitle, display=bare)
    except Failure as failure:
        return s.fail("an X server without XTEST: a message box", str(failure))
    s.check("an X server without XTEST: a message box", lambda: True)
    box.close()
    s.check("an X server without XTEST: exit code 1 once the box closes", exit_code_is, box, 5, 1)


# --- every kind of text in the duration and pass-count boxes --------------------
#
# The program runs with its tick log: a recording ends after exactly
# (duration x 50) + 1 ticks, so counting them tells which duration was read; a
# one-sample recording plays one tick a pass, so counting ticks tells how many
# passes were read.

TYPED = {"empty": "", "blanks": "   ", "10,000 nines": "9" * 10000, "10,000 letters": "z" * 10000}

# CASE, what the duration box does, what the pass-count box does:
#   none          nothing happens: no message, the controls stay as they were
#   error         the "recording too long" box titled Error, no recording
#   records N     a recording of exactly N ticks and the end message
#   escape        still recording after 2 s (a reading of 1 s would have ended);
#                 ESC ends it
#   passes N      exactly N passes
#   invalid       the "invalid pass count" message, no playback
#   endless       playback starts and keeps going: 50,000,000 one-tick passes
#                 would take 11 days, so closing the window ends it
# The pass-count cases play the one-sample recording that 0.03 makes; the
# endless playback comes last.
TYPED_CASES = [
    ("empty", "none", "none"),
    ("blanks", "none", "none"),
    ("abc", "none", "none"),
    ("十秒", "none", "none"),
    ("10,000 letters", "none", "none"),
    ("0", "none", "none"),
    ("-5", "none", "none"),
    ("0.01", "none", "none"),
    ("-50000000", "error", "none"),
    ("1e12", "error", "invalid"),
    ("10,000 nines", "error", "invalid"),
    ("&O7", "records 351", "passes 7"),
    ("1 0", "records 501", "passes 10"),
    ("&H10", "records 801", "passes 16"),
    ("1e2", "escape", "passes 100"),
    ("0.03", "records 3", "none"),
    ("50000000", "error", "endless"),
]


class TypedBoxes:
    def __init__(self, s, name):
        folder = s.new_folder(name)
        self.ticks_log = os.path.join(folder, "ticks.log")
        open(self.ticks_log, "w").close()
        self.script = os.path.join(folder, "mouseinfo.dat")
        self.app = s.start_app(folder, {"VARNOLT_TICK_LOG": self.ticks_log})

    def mark(self):
        with open(self.ticks_log) as f:
            return len(f.readlines())

    def since(self, mark, tag, what):
        with open(self.ticks_log) as f:
            return sum(1 for line in f.readlines()[mark:] if line.startswith(f"{tag} {what} "))

    def no_other_window(self):
        others = self.app.other_windows()
        if others:
            raise Failure(f"a window is open: {xdo('getwindowname', others[0])}")

    def alive(self):
        if not self.app.running():
            raise Failure("the program ended")

    def close_stray_boxes(self):
        """After a failed case: answers what it left open, so that the next case
        starts from the window alone rather than failing in its turn."""
        for _ in range(3):
            others = self.app.other_windows()
            if not others:
                return
            xdo("windowfocus", "--sync", others[0], "key", "Return")
            wait_until(5, lambda: not window_viewable(others[0]))

    def enter_text(self, control, title, text):
        """Opens the box behind CONTROL, replaces its default text and accepts it."""
        app = self.app
        app.click(control)
        app.wait_dialog(title)
        xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        # Long texts go at full speed; short ones at the usual pace, which a
        # remapped key for a non-ASCII character needs.
        if len(text) > 100:
            xdo("type", "--delay", 0, "--", text)
        elif text:
            xdo("type", "--", text)
        # Out of the way of the window, which a recording might hide and show.
        xdo("mousemove", 640, 950)
        xdo("key", "Return")
        # The box takes its keys in order, some seconds for 10,000 of them on a busy machine.
        if not wait_until(60, lambda: not window_viewable(app.dialog)):
            raise Failure("the box stays open")

    def nothing_happened(self, before):
        """Nothing at all follows the box: no message, no timer, no change."""
        time.sleep(0.3)
        self.no_other_window()
        if self.app.state() != before:
            raise Failure(f"state is '{self.app.state()}', was '{before}'")
        self.alive()

    def back_to_idle(self, *extra):
        self.app.expect_state(3, "record=1", "play=1", "recordTimer=0", "visible=1", *extra)
        self.no_other_window()
        self.alive()

    def duration_case(self, typed, outcome):
        app = self.app
        before, mark = app.state(), self.mark()
        self.enter_text("record", texts.kRecordTitle, TYPED.get(typed, typed))
        if outcome == "none":
            self.nothing_happened(before)
        elif outcome == "error":
            app.wait_dialog(texts.kRecordErrorTitle)
            app.answer_dialog("Return")
            self.nothing_happened(before)
        elif outcome.startswith("records"):
            n = int(outcome.split()[1])
            app.wait_dialog(texts.kAppTitle, n * 3 // 100 + 5)
            ticks = self.since(mark, "R", "tick")
            app.answer_dialog("Return")
            if ticks != n:
                raise Failure(f"recorded {ticks} ticks")
            self.back_to_idle()
        elif outcome == "escape":
            app.expect_state(3, "recordTimer=1")
            time.sleep(2)
            if not app.state_has("recordTimer=1"):
                raise Failure("the recording ended early")
            xdo("key", "Escape")
            app.wait_dialog(texts.kAppTitle)
            app.answer_dialog("Return")
            self.back_to_idle()

    def passes_case(self, typed, outcome):
        app = self.app
        before, mark = app.state(), self.mark()
        # Right after a recording the resolution matches: the box comes straight away.
        self.enter_text("play", texts.kPassesTitle, TYPED.get(typed, typed))
        if outcome in ("none", "invalid"):
            if outcome == "invalid":
                app.wait_dialog(texts.kAppTitle)
                app.answer_dialog("Return")
            self.nothing_happened(before)
            if self.since(mark, "P", "start") != 0:
                raise Failure("a playback ran")
        elif outcome.startswith("passes"):
            n = int(outcome.split()[1])
            wait_until(n * 3 // 100 + 5,
                       lambda: app.state_has("playTimer=0") and self.since(mark, "P", "tick") >= n)
            # A pass too many would start within a tick or two of the last.
            time.sleep(0.15)
            ticks, starts = self.since(mark, "P", "tick"), self.since(mark, "P", "start")
            if ticks != n or starts != n:
                raise Failure(f"{starts} passes, {ticks} ticks")
            self.back_to_idle("playTimer=0")
        elif outcome == "endless":
            if not wait_until(10, lambda: self.since(mark, "P", "start") >= 50):
                raise Failure(f"{self.since(mark, 'P', 'start')} passes")
            first = self.since(mark, "P", "start")
            time.sleep(0.3)
            if self.since(mark, "P", "start") <= first:
                raise Failure(f"stopped after {first} passes")
            self.alive()


def each_typed_case(s, boxes, box, column, run):
    """Types every text of the table into one box; false once the program has ended."""
    for case in TYPED_CASES:
        typed, outcome = case[0], case[column]
        s.check(f"{box} box, typed '{typed}': {outcome}", run, typed, outcome)
        boxes.close_stray_boxes()
        if not boxes.app.running():
            s.fail("the program survives every typed box", "it ended")
            return False
    return True


@scenario("duration_box")
def duration_box(s):
    boxes = TypedBoxes(s, "typed")
    each_typed_case(s, boxes, "duration", 1, boxes.duration_case)


@scenario("pass_count_box")
def pass_count_box(s):
    boxes = TypedBoxes(s, "typed")
    if not s.check("duration box, typed '0.03': records 3", boxes.duration_case, "0.03", "records 3"):
        return
    if not each_typed_case(s, boxes, "pass-count", 2, boxes.passes_case):
        return
    # Closing stops the endless playback and asks to save the recording.
    s.check("closing during the endless playback saves and ends the program",
            close_and_answer, boxes.app, "Return")

    def one_sample():
        with open(boxes.script, "rb") as f:
            lines = f.read().split(b"\r\n")
        if lines[0].split(b",")[3] != b"1" or len(lines) != 3:
            raise Failure(f"header {lines[0]!r}, {len(lines) - 1} lines")

    # 0.03 s is 1.5 samples, rounded to 2 planned: one sample is kept.
    s.check("the 0.03 s recording keeps one sample", one_sample)


@contextlib.contextmanager
def read_only(folder):
    """`folder` made read-only for the block: for root, which may write
    anywhere, by a read-only bind mount in the run's private mount namespace."""
    if os.geteuid() == 0:
        if not in_private_mounts():
            raise Skip("root without a private mount namespace has no read-only folder")
        mount = subprocess.run(["mount", "--bind", folder, folder], stderr=subprocess.PIPE)
        if mount.returncode == 0:
            mount = subprocess.run(["mount", "-o", "remount,ro,bind", folder], stderr=subprocess.PIPE)
            if mount.returncode != 0:
                subprocess.run(["umount", folder])
        if mount.returncode != 0:
            raise Skip(f"no read-only bind mount for root here: {mount.stderr.decode().strip()}")
        undo = ["umount", folder]
    else:
        mode = os.stat(folder).st_mode
        os.chmod(folder, mode & ~0o222)
        undo = ["chmod", oct(mode & 0o7777)[2:], folder]
    try:
        try:
            open(os.path.join(folder, ".writable"), "w").close()
        except OSError:
            pass
        else:
            os.remove(os.path.join(folder, ".writable"))
            raise Skip(f"{folder} stays writable")
        yield folder
    finally:
        subprocess.run(undo, check=True)


def kept_script_is_whole(program_folder, data, count):
    kept = os.path.join(data, "varnolt", "mouseinfo.dat")
    check_script_file(kept, count)
    if os.path.exists(os.path.join(program_folder, "mouseinfo.dat")):
        raise Failure("a file beside the program")
    mode = os.stat(os.path.dirname(kept)).st_mode & 0o777
    if mode != 0o700:
        raise Failure(f"folder mode {mode:o}")


@scenario("read_only_folder", private_mounts=True)
def read_only_folder(s):
    """Run from a folder the user cannot write to, as when installed: the
    program keeps its script in XDG_DATA_HOME/varnolt. With --program-folder
    it is that folder's program, as a package put it there."""
    data = os.path.join(s.work, "data")
    os.makedirs(os.path.join(s.work, "home"))
    env = {"XDG_DATA_HOME": data, "HOME": os.path.join(s.work, "home")}
    with read_only(s.program_folder or s.new_folder("read-only")) as folder:
        app = s.start_app(folder, env, files=s.work)
        s.check("from a read-only folder: starts with Load script off", app.expect_state, 3,
                "record=1", "load=0", "play=0")
        s.check("nothing is made in XDG_DATA_HOME before a save",
                lambda: not os.path.exists(os.path.join(data, "varnolt")))
        if s.check("records from a read-only folder", record_path, app, 2):
            s.check("and saves into XDG_DATA_HOME/varnolt on closing", close_and_answer, app, "Return")
        # 2 s at 50 samples a second keeps 99 samples.
        s.check("the script kept there is whole, none beside the program", kept_script_is_whole, folder, data, 99)

        app = s.start_app(folder, env, files=s.work)
        s.check("a second start finds the kept script", app.expect_state, 3, "record=1", "load=1")
        app.click("load")
        s.check("and loads it back", app.expect_state, 5, "record=0", "play=1")
        app.close()
        s.check("closing after a load ends at once", exit_code_is, app, 10, 0)


# --- faults a real desktop shows ---------------------------------------------------

def buttons_held(s, display=None):
    """The X server's button mask, as the probe reads it with XQueryPointer: 0x0 when none is down."""
    env = dict(os.environ, DISPLAY=display) if display else None
    done = subprocess.run([s.probe_exe, "buttons"], stdout=subprocess.PIPE, env=env, check=True)
    return done.stdout.decode().strip()


def no_button_held(s):
    mask = buttons_held(s)
    if mask != "0x0":
        raise Failure(f"buttons still down: mask {mask}")


def write_hold_script(path, up_before, held, up_after):
    """A script at this screen's resolution: samples with the left button up,
    then down, then up again, all at one point."""
    with open(path, "wb") as f:
        f.write(f'"2021/6/14 9:05:31",#FALSE#,"1280 x 1024",{up_before + held + up_after}\r\n'.encode())
        for down in [False] * up_before + [True] * held + [False] * up_after:
            f.write(f"300,300,{'#TRUE#' if down else '#FALSE#'},#FALSE#,#FALSE#\r\n".encode())


def play_hold_script(s, name, up_before, held, up_after):
    """A program of its own with that script, loaded and played once: a button
    left down would swallow the next program's clicks."""
    folder = s.new_folder(name)
    write_hold_script(os.path.join(folder, "mouseinfo.dat"), up_before, held, up_after)
    app = s.start_app(folder)
    app.click("load")
    app.expect_state(5, "play=1", "record=0")
    play(app, 1)
    return app


@scenario("no_button_left_held")
def no_button_left_held(s):
    app = play_hold_script(s, "hold-esc", 5, 150, 5)
    try:
        left_held = lambda: buttons_held(s) == "0x100"  # noqa: E731
        wait_until(3, left_held)
        s.check("the playback holds the left button down", left_held)
        xdo("key", "Escape", check=True)
        app.expect_state(3, "playTimer=0", "play=1")
        s.check("no button is down after ESC in the middle of a drag", no_button_held, s)
    finally:
        app.close()
        app.wait_exit(5)
        if buttons_held(s) == "0x100":
            xdo("mouseup", 1)  # whatever the result above, the next case starts with the button up

    app = play_hold_script(s, "hold-end", 3, 10, 0)
    app.expect_state(5, "playTimer=0", "play=1")
    s.check("no button is down after a recording that ends held", no_button_held, s)
    app.close()
    app.wait_exit(5)


def write_off_desk_script(path, on, off):
    """A script at this screen's resolution, as a desktop with a second monitor
    right of a 1280 x 1024 primary makes it: `on` samples on the probe, then
    `off` right of the screen, the first of them with the left button down."""
    with open(path, "wb") as f:
        f.write(f'"2021/6/14 9:05:31",#FALSE#,"1280 x 1024",{on + off}\r\n'.encode())
        f.write(b"300,300,#FALSE#,#FALSE#,#FALSE#\r\n" * on)
        f.write(b"1500,300,#TRUE#,#FALSE#,#FALSE#\r\n")
        f.write(b"1500,300,#FALSE#,#FALSE#,#FALSE#\r\n" * (off - 1))


def pointer_at():
    found = re.match(r"x:(-?\d+) y:(-?\d+)", xdo("getmouselocation") or "")
    return (int(found.group(1)), int(found.group(2))) if found else None


def nothing_moved(app, probe, mark, log, where):
    """No pass started, the pointer stays where the click left it, nothing reached the probe."""
    if any(parts[:2] == ["P", "start"] for parts in log.lines()):
        raise Failure("a pass started")
    if pointer_at() != where:
        raise Failure(f"the pointer moved from {where} to {pointer_at()}")
    if probe.events(mark):
        raise Failure(f"the probe saw {probe.events(mark)}")
    if not app.state_has("playTimer=0"):
        raise Failure(f"state is '{app.state()}'")


@scenario("off_desk_question")
def off_desk_question(s):
    """Samples right of the screen, in a script whose resolution matches: the
    program asks before anything moves (the only box it could be, as the
    resolution warning cannot come); No, its default, moves nothing; Yes plays
    as ever, the samples off the screen pinned to its right edge."""
    probe = Probe(s, "off-desk")
    folder = s.new_folder("off-desk")
    log = TickLog(folder)
    write_off_desk_script(os.path.join(folder, "mouseinfo.dat"), 20, 5)
    app = s.start_app(folder, {"VARNOLT_TICK_LOG": log.path})
    app.click("load")
    app.expect_state(5, "play=1", "record=0")

    mark = probe.mark()
    app.click("play")
    where = pointer_at()
    if not s.check("Play asks first, in a box of the program's", app.wait_dialog, texts.kAppTitle):
        return
    s.check("nothing has moved while it asks", nothing_moved, app, probe, mark, log, where)
    app.answer_dialog("Return")
    time.sleep(0.5)
    s.check("No, the default, plays nothing and asks nothing more", lambda: app.other_windows() == [])
    s.check("and nothing moves", nothing_moved, app, probe, mark, log, where)
    s.check("the window is as it was", app.expect_state, 3, "play=1", "record=0", "playTimer=0", "visible=1")

    app.click("play")
    app.wait_dialog(texts.kAppTitle)
    app.answer_dialog("y")
    if not s.check("Yes goes on to the pass count", app.wait_dialog, texts.kPassesTitle):
        return
    app.answer_dialog("Return")
    wait_until(10, lambda: app.state_has("playTimer=0", "play=1", "visible=1") and log.last_stop_us("P"))
    s.check("Yes plays the samples on the screen", lambda: probe.events(mark)[:1] == ["at 300 300"])
    s.check("and those off it on the screen's right edge", lambda: pointer_at() == (1279, 300))
    s.check("no button is held after it", no_button_held, s)
    app.close()
    app.wait_exit(5)


STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "screensaver_standin.py")
# The system's Python, which python3-dbus and python3-gi install into, whatever
# Python runs the scenarios.
SYSTEM_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


class ScreenSaverStandIn:
    """The desktop's org.freedesktop.ScreenSaver, played by screensaver_standin.py
    on a session bus of the scenario's own; `env` points a program at it."""

    def __init__(self, s):
        self.env = {"DBUS_SESSION_BUS_ADDRESS": s.start_session_bus()}
        self.log = os.path.join(s.work, "screensaver.log")
        process = subprocess.Popen([SYSTEM_PYTHON, STANDIN, self.log], env=dict(os.environ, **self.env))
        s.processes.append(process)
        if not wait_until(10, lambda: "ready" in self.calls(True)):
            raise Failure("the screen saver's stand-in does not come up")

    def calls(self, all_lines=False):
        try:
            with open(self.log, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        return lines if all_lines else [line for line in lines if line != "ready"]

    def inhibits(self):
        return [line for line in self.calls() if line.startswith("Inhibit ")]

    def each_inhibit_released(self, count):
        """`count` Inhibits so far, as Varnolt with its reason, each followed by
        one UnInhibit of its cookie, and nothing else."""
        calls = self.calls()
        held = {}
        for line in calls:
            kind, cookie = line.split(" ", 2)[:2]
            if kind == "Inhibit":
                if held:
                    raise Failure(f"Inhibit while {sorted(held)} still held: {calls}")
                if line.split(" ", 2)[2] != f"{texts.kAppTitle}\t{texts.kInhibitReason}":
                    raise Failure(f"inhibited as {line.split(' ', 2)[2]!r}")
                held[cookie] = True
            elif held.pop(cookie, None) is None:
                raise Failure(f"UnInhibit of a cookie not held: {calls}")
        if held or len(self.inhibits()) != count:
            raise Failure(f"expected {count} inhibitions, each released: {calls}")


def saver(s):
    """The X screen saver's state and the milliseconds since the last input."""
    state, idle = subprocess.run([s.probe_exe, "saver"], stdout=subprocess.PIPE, check=True).stdout.split()
    return state.decode(), int(idle)


def saver_starts(s):
    """With nothing to hold it off, the screen saver comes on within its
    second (probe saver 1) of no input."""
    if not wait_until(5, lambda: saver(s)[0] == "on", 0.1):
        raise Failure(f"the screen saver stays {saver(s)}")


def saver_held_off_while_frozen(s, app):
    """The program stopped mid-pass, so that no input comes: past the
    screen saver's second it stays off, held by the suspension alone."""
    os.kill(app.process.pid, signal.SIGSTOP)
    try:
        wait_until(5, lambda: saver(s)[1] >= 2500, 0.1)
        state, idle = saver(s)
    finally:
        os.kill(app.process.pid, signal.SIGCONT)
    if idle < 2500 or state != "off":
        raise Failure(f"{idle} ms without input, the screen saver {state}")


def write_still_script(path, count):
    """`count` samples at one point on the probe, no button down, the window left shown."""
    with open(path, "wb") as f:
        f.write(f'"2021/6/14 9:05:31",#FALSE#,"1280 x 1024",{count}\r\n'.encode())
        f.write(b"300,300,#FALSE#,#FALSE#,#FALSE#\r\n" * count)


def start_still_player(s, standin, name):
    folder = s.new_folder(name)
    write_still_script(os.path.join(folder, "mouseinfo.dat"), 150)
    log = TickLog(folder)
    app = s.start_app(folder, dict(standin.env, VARNOLT_TICK_LOG=log.path))
    app.click("load")
    app.expect_state(5, "play=1", "record=0")
    return app, log


def passes_ended(app, log, stops, seconds):
    """Waits for the play timer's `stops`-th stop in all: the window's state
    alone shows the timer off between two passes too."""
    if not wait_until(seconds, lambda: sum(1 for parts in log.lines() if parts[:2] == ["P", "stop"]) >= stops):
        raise Failure(f"the play timer stopped {sum(1 for p in log.lines() if p[:2] == ['P', 'stop'])} times")
    app.expect_state(3, "playTimer=0", "play=1")


def released_soon(standin, count):
    """The inhibitions released, once the program's calls have come in."""
    if wait_until(5, lambda: not _raises(standin.each_inhibit_released, count)):
        return
    standin.each_inhibit_released(count)


@scenario("awake_while_playing")
def awake_while_playing(s):
    """A playback keeps the screen awake: the X screen saver suspended (a
    program frozen mid-pass shows it held off) and the desktop's idle
    inhibited over D-Bus, as Varnolt with its reason, once however many passes
    it plays. Both end with the playback, however it ends: its last pass, ESC,
    the window closed, SIGTERM."""
    standin = ScreenSaverStandIn(s)
    subprocess.run([s.probe_exe, "saver", "1"], check=True)
    app, log = start_still_player(s, standin, "awake")
    s.check("before any playback the X screen saver starts as it would", saver_starts, s)
    s.check("and nothing is inhibited", lambda: standin.calls() == [])

    play(app, 2)
    s.check("a playback inhibits the desktop's idle", lambda: wait_until(5, standin.inhibits))
    s.check("the X screen saver is suspended while it runs", saver_held_off_while_frozen, s, app)
    s.check("the playback runs its two passes", passes_ended, app, log, 2, 20)
    s.check("its last pass ends its one inhibition", released_soon, standin, 1)
    s.check("and the X screen saver starts again", saver_starts, s)

    play(app, 1)
    wait_until(5, lambda: len(standin.inhibits()) == 2)
    xdo("key", "Escape", check=True)
    s.check("ESC ends the pass", passes_ended, app, log, 3, 5)
    s.check("and the inhibition", released_soon, standin, 2)
    s.check("and the suspension", saver_starts, s)

    play(app, 1)
    wait_until(5, lambda: len(standin.inhibits()) == 3)
    app.close()
    s.check("closing the window during a playback ends the program", exit_code_is, app, 10, 0)
    s.check("and the inhibition with it", standin.each_inhibit_released, 3)

    app, _ = start_still_player(s, standin, "terminated")
    play(app, 1)
    wait_until(5, lambda: len(standin.inhibits()) == 4)
    app.process.send_signal(signal.SIGTERM)
    s.check("SIGTERM during a playback ends the program", exit_code_is, app, 10, 0)
    s.check("and the inhibition with it", standin.each_inhibit_released, 4)
    s.check("an ended program leaves the X screen saver free", saver_starts, s)


def frame_centre(app, display=None):
    """The centre of the window's frame, borders and title bar included."""
    env = dict(os.environ, DISPLAY=display) if display else None
    info = subprocess.run(["xwininfo", "-id", app.main], stdout=subprocess.PIPE, env=env, check=True).stdout.decode()
    extents = subprocess.run(["xprop", "-id", app.main, "_NET_FRAME_EXTENTS"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=env).stdout.decode()
    left = right = top = bottom = 0
    if " = " in extents:
        left, right, top, bottom = (int(v) for v in extents.split(" = ")[1].split(","))
    value = {key: int(re.search(rf"{key}: *(-?\d+)", info).group(1))
             for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    x = value["Absolute upper-left X"] - left
    y = value["Absolute upper-left Y"] - top
    return (x + (left + value["Width"] + right) / 2, y + (top + value["Height"] + bottom) / 2)


def centred(app, display=None):
    """The frame's centre lies within a pixel of the 1280 x 1024 screen's."""
    cx, cy = frame_centre(app, display)
    if abs(cx - 640) > 1 or abs(cy - 512) > 1:
        raise Failure(f"frame centred at {cx:g} {cy:g}")


@scenario("window_centred")
def window_centred(s):
    folder = s.new_folder("centre")
    app = s.start_app(folder)
    s.check("without a window manager the window is centred on the screen", centred, app)
    app.close()
    app.wait_exit(5)

    if not shutil.which("openbox"):
        s.fail("the window is centred under a window manager", "openbox is not installed")
        return
    display = s.start_x().display
    env = dict(os.environ, DISPLAY=display)
    log = open(os.path.join(s.work, "openbox.log"), "wb")
    s.processes.append(subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=log, env=env))

    def property_set(window, name):
        done = subprocess.run(["xprop", "-id" if window else "-root", *([window] if window else []), name],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        return b" = " in done.stdout or b"window id" in done.stdout

    if not wait_until(10, lambda: property_set(None, "_NET_SUPPORTING_WM_CHECK")):
        s.fail("a window manager runs", "openbox did not start")
        return
    app = s.start_app(folder, display=display)
    wait_until(5, lambda: property_set(app.main, "_NET_FRAME_EXTENTS"))
    # The window settles once the manager has framed it.
    wait_until(3, lambda: not _raises(centred, app, display))
    s.check("under a window manager the window with its frame is centred", centred, app, display)
    app.close()
    app.wait_exit(5)


def _raises(step, *args):
    try:
        step(*args)
    except Failure:
        return True
    return False


# --- ticks and X input ----------------------------------------------------------

class TickLog:
    """The program's tick log: "R start|tick|stop MICROSECONDS" lines, steady clock."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "ticks.log")

    def lines(self):
        try:
            with open(self.path) as f:
                return [line.split() for line in f.read().splitlines()]
        except OSError:
            return []

    def last_run_ticks(self, tag):
        count = 0
        for parts in self.lines():
            if parts[0] == tag and parts[1] == "start":
                count = 0
            elif parts[0] == tag and parts[1] == "tick":
                count += 1
        return count

    def last_stop_us(self, tag):
        stops = [int(parts[2]) for parts in self.lines() if parts[0] == tag and parts[1] == "stop"]
        return stops[-1] if stops else None


def start_with_tick_log(s, name):
    folder = s.new_folder(name)
    log = TickLog(folder)
    return s.start_app(folder, {"VARNOLT_TICK_LOG": log.path}), log


def record_still(app, log, seconds):
    """Records `seconds` with the hand still; returns the microseconds from Enter to the recording's end."""
    app.click("record")
    app.wait_dialog(texts.kRecordTitle)
    xdo("type", seconds, check=True)
    enter = int(time.monotonic() * 1e6)
    xdo("key", "--clearmodifiers", "Return", check=True)
    wait_until(5, lambda: not window_viewable(app.dialog))
    app.wait_dialog(texts.kAppTitle, seconds + 5)
    took = log.last_stop_us("R") - enter
    app.answer_dialog("Return")
    app.expect_state(3, "record=1", "play=1", "visible=1")
    return took


def all_ticks(log, expected):
    ticks = log.last_run_ticks("R")
    if ticks != expected:
        raise Failure(f"{ticks} ticks")


@scenario("escape_closing_the_end_message")
def escape_closing_the_end_message(s):
    """Escape closes the end message, as it closes any message box: the press
    belongs to the box, not to the playback or the recording after it."""
    probe = Probe(s, "recorded")
    app, log = start_with_tick_log(s, "ticks")
    if not s.check("a recording whose end message is closed with Escape", record_path, app, 2, "Escape"):
        return
    events = played_events(app, probe, 1, 8)
    s.check("after Escape closed the end message, the whole pass reaches the probe",
            same_events, EXPECTED_PASS, events)
    s.check("another recording closed with Escape", record_path, app, 1, "Escape")
    s.check("a 1 s recording after it ends with its message", record_still, app, log, 1)
    s.check("after Escape closed the end message, a 1 s recording runs all its 51 ticks", all_ticks, log, 51)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))


@scenario("key_flood_leaves_no_backlog")
def key_flood_leaves_no_backlog(s):
    """A million keys typed into another window while the program is idle: it
    reads its raw events as they come, so the server keeps no backlog for it
    and the next recording does not wait for one."""
    app, log = start_with_tick_log(s, "flood")
    server = s.servers[0].process.pid
    before = rss_kib(server)
    flood = subprocess.run([os.path.join(os.path.dirname(s.probe_exe), "varnolt_key_flood"), "1000000"],
                           stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    peak = rss_kib(server)

    # While the program catches up the server holds what it has not yet read;
    # once it has, nothing is left.
    def server_flat():
        return rss_kib(server) - before < 8192

    wait_until(5, server_flat)
    s.check(f"a million key presses elsewhere ({flood} s): the X server's memory comes back "
            f"({before} KiB, {peak} at the end, {rss_kib(server)} after)", server_flat)
    took = []
    if not s.check("a 1 s recording after them ends with its message",
                   lambda: took.append(record_still(app, log, 1))):
        return
    s.check(f"after them a 1 s recording ends within 1.1 s of Enter ({took[0] // 1000} ms)",
            lambda: took[0] < 1_100_000)
    s.check("  and runs all its 51 ticks", all_ticks, log, 51)


# --- the pointer's button mapping -------------------------------------------------

def map_buttons(s, mapping):
    """Sets the pointer mapping of buttons 1 to 3, as xmodmap -e "pointer = 3 2 1" does."""
    subprocess.run([s.probe_exe, "map", *mapping.split()], check=True)


# The hand's primary click on a left-handed desktop: the physical right button, held 160 ms.
LEFT_HANDED_HAND = """sleep 0.2 mousemove 250 200 sleep 0.1 mousedown 3 sleep 0.16 mouseup 3 sleep 0.2""".split()
LEFT_HANDED_PASS = ["at 150 150", "at 250 200", "press 1 250 200", "release 1 250 200"]

# When the mapping turns left-handed: the program reads it as it starts, and
# learns of a change from the server's MappingNotify.
LEFT_HANDED_CASES = [
    ("swapped before the start", True),
    ("swapped while the program runs", False),
]


def held_ms(clicks):
    """The one press and release in `clicks`: (button, milliseconds held)."""
    if [(kind, button) for kind, button, _ in clicks] != [("press", clicks[0][1]), ("release", clicks[0][1])]:
        raise Failure(f"not one click: {clicks}")
    return clicks[0][1], clicks[1][2] - clicks[0][2]


@scenario("left_handed_click")
def left_handed_click(s):
    """A primary click on a desktop with the buttons swapped (pointer = 3 2 1)
    replays as the same primary click of the same length, and nothing else:
    buttons are recorded as the hand pressed them."""
    probe = Probe(s, "left-handed")
    for case, before_start in LEFT_HANDED_CASES:
        map_buttons(s, "1 2 3")
        if before_start:
            map_buttons(s, "3 2 1")
        app = s.start_app(s.new_folder(case.replace(" ", "-")))
        app.expect_state(3, *IDLE)
        if not before_start:
            map_buttons(s, "3 2 1")
        app.primary_button = 3
        mark = probe.mark()
        if not s.check(f"{case}: a recording of the hand's primary click", record_path, app, 2, "Return",
                       LEFT_HANDED_HAND):
            continue
        hand = []
        if not s.check(f"{case}: the hand's click reaches the probe as the primary button",
                       lambda: hand.append(held_ms(probe.clicks(mark))) or hand[0][0] == 1):
            continue
        mark = probe.mark()
        events = played_events(app, probe, 1, 8)
        s.check(f"{case}: the playback brings the same primary click and nothing else",
                same_events, LEFT_HANDED_PASS, events)
        played = []
        if s.check(f"{case}: one click played", lambda: played.append(held_ms(probe.clicks(mark))) is None):
            # Samples are 20 ms apart: a hold is kept to within a tick or two.
            s.check(f"{case}: held as long as the hand held it ({hand[0][1]} ms, played {played[0][1]} ms)",
                    lambda: abs(played[0][1] - hand[0][1]) <= 45)
        app.close()
        app.wait_dialog(texts.kAppTitle)
        app.answer_dialog("n")
        app.wait_exit(5)
    map_buttons(s, "1 2 3")


# --- a press and a release where the hand made them ------------------------------------

# xterm's line, in cells 6 px wide from x = 2: "b" of "bravo" is the cell at
# x 38 to 43. The hand presses there and moves on at once, as a person
# selecting a span does, then lets go on the "t" of "delta".
XTERM_LINE = "alpha bravo charlie delta echo foxtrot"
XTERM_DRAG = ["sleep", "0.2", "mousemove", "41", "8", "sleep", "0.1", "mousedown", "1", "mousemove", "47", "8"] + [
    word for x in range(53, 148, 6) for word in ("sleep", "0.008", "mousemove", str(x), "8")] + [
    "sleep", "0.1", "mouseup", "1", "sleep", "0.2"]


def selection():
    done = subprocess.run(["xclip", "-o", "-selection", "primary"], capture_output=True, text=True, timeout=5)
    return done.stdout if done.returncode == 0 else None


def select_other_text():
    """Takes the primary selection from xterm, so that only a new selection gives it back."""
    subprocess.run(["xclip", "-selection", "primary"], input="other", text=True, check=True, timeout=5)
    if not wait_until(3, lambda: selection() == "other"):
        raise Failure("xclip did not take the selection")


@scenario("drag_selects_the_same_span")
def drag_selects_the_same_span(s):
    """A span selected in xterm by a press followed at once by the drag is
    recorded with its press where it was made: played back, it selects the
    same span, not one from a tick's motion further on."""
    for tool in ("xterm", "xclip"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    xterm = subprocess.Popen(["xterm", "-geometry", "60x4+0+0", "-e", "sh", "-c",
                              f"printf '{XTERM_LINE}'; sleep 600"], stderr=subprocess.DEVNULL)
    s.processes.append(xterm)
    if not wait_until(10, lambda: xdo("search", "--onlyvisible", "--class", "xterm") is not None):
        raise Failure("xterm did not come up")
    time.sleep(0.5)
    app = s.start_app(s.new_folder("a"))
    app.expect_state(3, *IDLE)
    if not s.check("a recording of the drag", record_path, app, 3, "Return", XTERM_DRAG):
        return
    made = selection()
    if not s.check(f"the hand selected from \"bravo\" on ({made!r})",
                   lambda: made is not None and made.startswith("bravo charlie del")):
        return
    select_other_text()
    play(app, 1)
    app.expect_state(8, "playTimer=0", "play=1", "visible=1")
    s.check("the playback selects the same span", same_selection, made)


def same_selection(made):
    if not wait_until(3, lambda: selection() == made):
        raise Failure(f"selected {selection()!r}, the hand {made!r}")


# The hand crosses the probe 4 px every 3 ms and clicks while it passes: the
# button goes down at x = 280 and up 60 ms later at x = 360, neither on a
# tick's place but by chance.
PASSING_HAND = ["sleep", "0.2", "mousemove", "200", "200", "sleep", "0.1"] + [
    word for x in range(204, 420, 4)
    for word in ["mousemove", str(x), "200", "sleep", "0.003"] + (["mousedown", "1"] if x == 280 else [])
    + (["mouseup", "1"] if x == 360 else [])] + ["sleep", "0.2"]


def buttons_only(events):
    return [event for event in events if not event.startswith("at ")]


@scenario("click_while_passing")
def click_while_passing(s):
    """A click made while the pointer passes over a target plays back where it
    was made: its press and its release reach the probe at the hand's own
    positions, neither of which is a tick's."""
    probe = Probe(s, "passing")
    app = s.start_app(s.new_folder("a"))
    app.expect_state(3, *IDLE)
    mark = probe.mark()
    if not s.check("a recording of the click while passing", record_path, app, 3, "Return", PASSING_HAND):
        return
    hand = buttons_only(probe.events(mark))
    if not s.check(f"the hand's click reaches the probe ({hand})",
                   lambda: [e.split()[:2] for e in hand] == [["press", "1"], ["release", "1"]]):
        return
    played = buttons_only(played_events(app, probe, 1, 10))
    s.check("the press and the release play back where the hand made them", same_events, hand, played)


# --- ends the program did not ask for -------------------------------------------------

# A drag: the left button held about a second while the hand moves.
DRAG_HAND = """sleep 0.2 mousemove 200 200 sleep 0.1 mousedown 1 sleep 0.2 mousemove 250 220 sleep 0.3
    mousemove 300 240 sleep 0.3 mousemove 350 260 sleep 0.3 mouseup 1 sleep 0.2""".split()


@contextlib.contextmanager
def signals_at_default():
    """The program started here gets SIGINT and SIGHUP at their defaults even
    when this run ignores them (as a shell's background job or nohup has it):
    a program keeps a signal ignored that it was started with ignored."""
    ignored = [number for number in (signal.SIGINT, signal.SIGHUP) if signal.getsignal(number) == signal.SIG_IGN]
    for number in ignored:
        signal.signal(number, signal.default_int_handler)
    try:
        yield
    finally:
        for number in ignored:
            signal.signal(number, signal.SIG_IGN)


def no_script_written(folder):
    written = [name for name in os.listdir(folder) if name.startswith("mouseinfo.dat")]
    if written:
        raise Failure(f"written: {written}")


# SIGNAL, what runs when it comes.
SIGNAL_CASES = [
    ("SIGTERM", "a playback in the middle of a drag"),
    ("SIGINT", "a playback in the middle of a drag"),
    ("SIGHUP", "a playback in the middle of a drag"),
    ("SIGTERM", "a recording"),
    ("SIGTERM", "nothing, with the recording unsaved"),
]


@scenario("termination_signals")
def termination_signals(s):
    """A termination signal ends the program as a close request answered No
    does: the engine stops, no button stays down in the X server, nothing is
    asked and nothing written."""
    for number, (name, running) in enumerate(SIGNAL_CASES):
        case = f"{name} during {running}"
        folder = s.new_folder(f"signal{number}")
        with signals_at_default():
            app = s.start_app(folder)
        try:
            if not s.check(f"{case}: a recording of a drag", record_path, app, 2, "Return", DRAG_HAND):
                continue
            if running.startswith("a playback"):
                play(app, 1)
                if not s.check(f"{case}: the playback holds the left button",
                               lambda: wait_until(3, lambda: buttons_held(s) == "0x100")):
                    continue
            elif running == "a recording":
                app.click("record")
                app.wait_dialog(texts.kRecordTitle)
                xdo("type", "10", check=True)
                app.answer_dialog("Return")
                app.expect_state(3, "recordTimer=1")
            app.process.send_signal(getattr(signal, name))
            s.check(f"{case}: the program ends at once with status 0, asking nothing", exit_code_is, app, 5, 0)
            s.check(f"{case}: no button is down afterwards", no_button_held, s)
            s.check(f"{case}: nothing is written", no_script_written, folder)
        finally:
            if app.running():
                app.process.kill()
                app.wait_exit(5)
            if buttons_held(s) != "0x0":
                xdo("mouseup", 1)  # the next case starts with the button up


@contextlib.contextmanager
def display_of_its_own(s):
    """A fresh X server, made the default display for the block."""
    server = s.start_x()
    before = os.environ["DISPLAY"]
    os.environ["DISPLAY"] = server.display
    try:
        yield server
    finally:
        os.environ["DISPLAY"] = before


def ended_cleanly(app, seconds):
    """Ended by itself with status 1 and the program's one line on stderr: no
    signal, no abort, no Xlib report."""
    code = app.wait_exit(seconds)
    with open(app.log, errors="replace") as f:
        said = f.read()
    if code is None:
        raise Failure("still running")
    if code != 1 or any(word in said for word in ("Abort", "core dumped", "XIO", "fatal")):
        raise Failure(f"status {code}, said: {said.strip()[-300:]}")
    if f"varnolt: {texts.kXConnectionLost}" not in said:
        raise Failure(f"no word of the lost connection: {said.strip()[-300:]}")


# What runs when the X server goes.
X_LOST_CASES = ["nothing", "a recording", "a playback"]


@scenario("x_server_lost")
def x_server_lost(s):
    for running in X_LOST_CASES:
        with display_of_its_own(s) as server:
            if running == "a playback":
                app = play_hold_script(s, "lost-playing", 5, 500, 5)
            else:
                app = s.start_app(s.new_folder(f"lost-{running.split()[-1]}"))
                app.expect_state(3, *IDLE)
            if running == "a recording":
                app.click("record")
                app.wait_dialog(texts.kRecordTitle)
                xdo("type", "10", check=True)
                app.answer_dialog("Return")
                app.expect_state(3, "recordTimer=1")
                time.sleep(1)  # samples to keep
            server.process.kill()
            server.process.wait()
            s.check(f"the X server gone during {running}: the program ends cleanly", ended_cleanly, app, 10)
            if running == "a recording":
                with open(app.log, encoding="utf-8", errors="replace") as f:
                    said_on_stderr = f.read()
                s.check("and the recording is kept, and where said", lambda: bool(kept_copy(said_on_stderr)))


# --- nothing lost, however the program ends -----------------------------------------

def recovery_copies(s):
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "varnolt")
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if re.fullmatch(r"recovery-[0-9a-f]{16}\.dat", name))


def label_says(app, text, seconds=3):
    """The label comes to hold `text`; its file is rewritten as the label changes."""
    def label():
        try:
            with open(app.state_file + ".label", encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""
    if not wait_until(seconds, lambda: text in label()):
        raise Failure(f"the label says {label()!r}")


def same_but_saved_at(copy_bytes, path):
    """The file holds what the copy held, but for the time of saving."""
    with open(path, "rb") as f:
        saved = f.read()
    strip = lambda data: re.sub(rb'^"[^"]*",', b'"",', data, count=1)  # noqa: E731
    if strip(saved) != strip(copy_bytes):
        raise Failure(f"saved {len(saved)} bytes, unlike the copy's {len(copy_bytes)}")


@scenario("recovery_after_a_kill")
def recovery_after_a_kill(s):
    """Killed after a recording, the next start holds that recording unsaved:
    Play on, the notice says so, and closing asks as after a recording; Yes
    writes what a save would have written."""
    folder = s.new_folder("killed")
    app = s.start_app(folder)
    if not s.check("a recording", record_path, app, 2):
        return
    copies = recovery_copies(s)
    s.check("the recording is kept in one recovery copy", lambda: len(copies) == 1)
    with open(copies[0], "rb") as f:
        kept = f.read()
    app.process.kill()
    app.wait_exit(5)

    app = s.start_app(folder)
    s.check("the next start holds it unsaved, Play on", app.expect_state, 3, "record=1", "play=1", "load=0")
    s.check("and the notice says it was recovered", label_says, app, texts.kNoticeRecovered)
    s.check("nothing is written beside the program without a Yes", no_script_written, folder)
    s.check("closing asks, and Yes saves", close_and_answer, app, "Return")
    script = os.path.join(folder, "mouseinfo.dat")
    s.check("the saved file is what a save of the recording writes", same_but_saved_at, kept, script)
    s.check("the copy is gone once saved", lambda: recovery_copies(s) == [])

    # A program killed while another runs: neither takes the other's copy.
    first = s.start_app(s.new_folder("first"))
    if not s.check("a recording in a first program", record_path, first, 1):
        return
    second = s.start_app(s.new_folder("second"))
    s.check("a second program started meanwhile leaves the first's copy", second.expect_state, 3, *IDLE)
    second.close()
    second.wait_exit(5)
    first.process.kill()
    first.wait_exit(5)
    third = s.start_app(s.new_folder("third"))
    s.check("once the first is gone, a start takes its copy", third.expect_state, 3, "play=1")
    s.check("closing with No gives it up", close_and_answer, third, "n")
    s.check("and leaves no copy behind", lambda: recovery_copies(s) == [])


class SessionManager:
    """tests/e2e_linux/session_manager.cpp: ends a session for its one client."""

    def __init__(self, s):
        exe = os.path.join(os.path.dirname(s.probe_exe), "varnolt_session_manager")
        self.process = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.unread = b""
        s.processes.append(self.process)
        address = self.expect("SESSION_MANAGER=", 5)
        self.env = {"SESSION_MANAGER": address.split("=", 1)[1]}

    def expect(self, start, seconds):
        """The next line it prints that begins with `start`. Read from the
        pipe itself: lines that came together must not wait in a reader's
        buffer while select waits for more."""
        end = time.monotonic() + seconds
        while True:
            while b"\n" in self.unread:
                line, self.unread = self.unread.split(b"\n", 1)
                if line.decode().startswith(start):
                    return line.decode()
            ready, _, _ = select.select([self.process.stdout], [], [], max(0, end - time.monotonic()))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise Failure(f"the session manager never said {start!r}")
            self.unread += chunk

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()


@scenario("session_end_without_interaction")
def session_end_without_interaction(s):
    """A session manager that grants no interaction ends the session during
    an unsaved recording: nothing is asked, the program lets the session end,
    and the next start holds the recording."""
    manager = SessionManager(s)
    folder = s.new_folder("session")
    app = s.start_app(folder, manager.env)
    s.check("the program joins the session", manager.expect, "client", 5)
    if not s.check("a recording", record_path, app, 2):
        return
    manager.send("save none")
    s.check("the program lets the session end without asking", manager.expect, "done 1", 5)
    s.check("and shows no question", lambda: app.other_windows() == [])
    manager.send("die")
    if app.wait_exit(5) is None:
        app.process.kill()
        app.wait_exit(5)
    s.check("nothing is written beside the program", no_script_written, folder)
    app = s.start_app(folder)
    s.check("the next start holds the recording unsaved", app.expect_state, 3, "record=1", "play=1")
    s.check("and says it was recovered", label_says, app, texts.kNoticeRecovered)
    s.check("closing asks, and No gives it up", close_and_answer, app, "n")


@scenario("session_restart_opens_the_window")
def session_restart_opens_the_window(s):
    """The session manager restarts the program with the command Qt gave it
    as the session was saved, -session and the program's id: the window
    comes back, and rejoins the session under that id."""
    manager = SessionManager(s)
    folder = s.new_folder("session")
    app = s.start_app(folder, manager.env)
    s.check("the program joins the session", manager.expect, "client", 5)
    manager.send("save none")
    told = []
    if not s.check("saving, it tells the manager how to restart it",
                   lambda: told.extend(manager.expect("restart\t", 5).split("\t")[1:])):
        return
    program = os.path.join(folder, "varnolt")
    s.check(f"as itself with -session and its id: {told}",
            lambda: len(told) == 3 and os.path.realpath(told[0]) == os.path.realpath(program) and told[1] == "-session"
            and told[2])
    manager.send("die")
    if app.wait_exit(5) is None:
        app.process.kill()
        app.wait_exit(5)
    again = []
    if not s.check("restarted so, it opens its window",
                   lambda: again.append(s.start_app(folder, manager.env, arguments=told[1:]))):
        return
    # Qt comes back with the id before the key's underscore.
    s.check("and rejoins the session under its id", manager.expect, f"client {told[2].split('_')[0]}", 5)
    s.check("the window starts as ever", again[0].expect_state, 3, *IDLE)
    again[0].close()
    s.check("and closes", exit_code_is, again[0], 5, 0)


@scenario("toolkit_connection_lost")
def toolkit_connection_lost(s):
    """xkill on the window ends Qt's connection alone: a playback's held
    button goes up through the program's own before it ends."""
    app = play_hold_script(s, "xkilled", 5, 500, 5)
    try:
        left_held = lambda: buttons_held(s) == "0x100"  # noqa: E731
        if not s.check("the playback holds the left button down", lambda: wait_until(3, left_held)):
            return
        subprocess.run(["xkill", "-id", app.main], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        s.check("the program ends", lambda: app.wait_exit(10) is not None)
        s.check("no button is down afterwards", no_button_held, s)
    finally:
        if app.running():
            app.process.kill()
            app.wait_exit(5)
        if buttons_held(s) != "0x0":
            xdo("mouseup", 1)


# --- every user: the desktop's language, a screen reader ------------------------------

def window_bottom(s, app, rows=4):
    """The window's height, and how many colours its bottom rows hold."""
    done = subprocess.run([s.probe_exe, "bottom", str(app.main), str(rows)], stdout=subprocess.PIPE, check=True)
    height, colours = done.stdout.split()
    return int(height), int(colours)


@scenario("longest_notice_fits")
def longest_notice_fits(s):
    """After a recording the notice offers both ways on, which in Chinese wraps
    onto a third line: the window grows to hold it, nothing cut off at its
    bottom; in English it fits the window as laid out."""
    for language, t, grows in (("zh_CN", texts, True), ("en_US", texts.en, False)):
        env = {"LANGUAGE": language, "LC_ALL": "", "LANG": f"{language}.UTF-8"}
        app = s.start_app(s.new_folder(language), env)
        before = window_bottom(s, app)
        s.check(f"{language}: nothing drawn in the idle window's bottom rows", lambda: before[1] == 1)
        app.click("record")
        app.wait_dialog(t.kRecordTitle)
        xdo("type", "1", check=True)
        app.answer_dialog("Return")
        app.expect_state(3, "recordTimer=1")
        app.wait_dialog(t.kAppTitle, 5)
        app.answer_dialog("Return")
        app.expect_state(3, "record=1", "play=1", "visible=1")
        s.check(f"{language}: the notice offers both ways on", label_says, app, t.kNoticePlayOrRecord)

        def settled():
            height, colours = window_bottom(s, app)
            return (height, colours) if (height > before[0]) == grows and colours == 1 else None

        after = wait_until(3, settled, 0.1) or window_bottom(s, app)
        s.check(f"{language}: the window {'grows' if grows else 'keeps its height'} ({before[0]} to {after[0]} px)",
                lambda: (after[0] > before[0]) == grows)
        s.check(f"{language}: nothing drawn in its bottom rows ({after[1]} colours)", lambda: after[1] == 1)
        app.close()
        app.wait_dialog(t.kAppTitle)
        app.answer_dialog("n")
        s.check(f"{language}: closing ends the program", exit_code_is, app, 10, 0)


@scenario("english_desktop")
def english_desktop(s):
    """On an English desktop the window speaks English, and a recording and a
    replay work as ever."""
    probe = Probe(s, "english")
    app = s.start_app(s.new_folder("english"), {"LANGUAGE": "", "LC_ALL": "", "LANG": "en_US.UTF-8"})
    s.check("the notice is English", label_says, app, texts.en.kNoticeIdle)
    app.click("record")
    s.check("the record box is English", app.wait_dialog, texts.en.kRecordTitle)
    xdo("type", "2", check=True)
    xdo("mousemove", *PATH_START, check=True)
    app.answer_dialog("Return")
    app.expect_state(3, "recordTimer=1")
    xdo(*HAND_PATH, check=True)
    s.check("the end message is English", app.wait_dialog, texts.en.kAppTitle, 5)
    app.answer_dialog("Return")
    app.expect_state(3, "record=1", "play=1", "visible=1")
    mark = probe.mark()
    app.click("play")
    s.check("the passes box is English", app.wait_dialog, texts.en.kPassesTitle)
    xdo("type", "1", check=True)
    app.answer_dialog("Return")
    wait_until(10, lambda: app.state_has("playTimer=0", "play=1", "visible=1"))
    time.sleep(0.2)
    s.check("and a replay plays the path", same_events, EXPECTED_PASS, probe.events(mark))
    app.close()
    app.wait_dialog(texts.en.kAppTitle)
    app.answer_dialog("n")
    s.check("closing ends the program", exit_code_is, app, 10, 0)


# The saved-at field as each locale writes it: digits and ASCII alone.
SAVED_AT = {
    "zh_CN.UTF-8": r'"\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}"',
    "en_US.UTF-8": r'"\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}:\d{2} [AP]M"',
    "de_DE.UTF-8": r'"\d{1,2}\.\d{1,2}\.\d{4} \d{1,2}:\d{2}:\d{2}"',
}


@scenario("saved_at_in_ascii")
def saved_at_in_ascii(s):
    """Under a generated locale the saved-at time keeps the locale's order but
    only digits and ASCII separators, so a Windows program reads it in any
    code page."""
    if not shutil.which("localedef"):
        raise Skip("localedef is missing")
    locales = os.path.join(s.work, "locales")
    os.makedirs(locales)
    for name, pattern in SAVED_AT.items():
        language = name.split(".")[0]
        made = subprocess.run(["localedef", "-i", language, "-f", "UTF-8", os.path.join(locales, name)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(locales, name)):
            raise Skip(f"cannot make the {name} locale")
        folder = s.new_folder(language)
        app = s.start_app(folder, {"LOCPATH": locales, "LC_ALL": name, "LANGUAGE": "zh_CN"})
        if not s.check(f"{name}: a recording", record_path, app, 1):
            continue
        s.check(f"{name}: saved", close_and_answer, app, "Return")
        with open(os.path.join(folder, "mouseinfo.dat"), "rb") as f:
            header = f.readline().decode("utf-8", "replace")
        s.check(f"{name}: the saved-at time reads {header.split(',')[0]}",
                lambda: re.match(pattern, header) is not None)


def accessibility_bus(s):
    """A session bus with the accessibility bus on it, as a desktop with a
    screen reader has; the environment for the program and the probe."""
    for tool in ("dbus-daemon", "/usr/libexec/at-spi-bus-launcher"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is missing")
    if subprocess.run(["/usr/bin/python3", "-c", "import pyatspi"], stderr=subprocess.DEVNULL).returncode:
        raise Skip("python3-pyatspi is missing")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           text=True)
    s.processes.append(bus)
    env = {"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
           "NO_AT_BRIDGE": "0"}
    s.processes.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        env=dict(os.environ, **env), stderr=subprocess.DEVNULL))
    return env


ATSPI_PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")


def screen_reader_sees(s, env, app):
    done = subprocess.run(["/usr/bin/python3", ATSPI_PROBE, "dump", str(app.process.pid)], stdout=subprocess.PIPE,
                          text=True, env=dict(os.environ, **env), timeout=30)
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


def named(objects, role, name):
    if not any(o["role"] == role and o["name"] == name for o in objects):
        raise Failure(f"no {role} named {name!r} among {[(o['role'], o['name']) for o in objects][:30]}")


@scenario("screen_reader")
def screen_reader(s):
    """Through AT-SPI, as a screen reader reads it: every control named, the
    input box's field named by its prompt, the notice line a status that
    tells its changes, and no description holding markup."""
    env = accessibility_bus(s)
    app = s.start_app(s.new_folder("reader"), env)
    objects = wait_until(10, lambda: [o for o in screen_reader_sees(s, env, app) if o["role"] == "push button"]
                         and screen_reader_sees(s, env, app), 0.5)
    if not s.check("the program is on the accessibility bus", lambda: bool(objects)):
        return
    s.check("the buttons are named", lambda: all(named(objects, "push button", t) is None for t in
                                                 (texts.kRecordButton, texts.kLoadButton, texts.kPlayButton)))
    s.check("the check box is named", named, objects, "check box", texts.kHideCheck)
    s.check("the notice line is a status", lambda: any(o["role"] == "status bar" and texts.kEscSentence in o["name"]
                                                       for o in objects))
    s.check("no description holds markup", lambda: not [o for o in objects if "<" in (o["description"] or "")])

    app.click("record")
    app.wait_dialog(texts.kRecordTitle)
    box = screen_reader_sees(s, env, app)
    s.check("the input box's field is named by its prompt", named, box, "text", texts.kRecordPrompt)
    app.answer_dialog("Escape")

    # Unchecked, the window stays shown while it records, and its countdown changes.
    app.click("hide")
    app.expect_state(3, "hideValue=0")
    watcher = subprocess.Popen(["/usr/bin/python3", ATSPI_PROBE, "watch", str(app.process.pid), "8"],
                               stdout=subprocess.PIPE, text=True, env=dict(os.environ, **env))
    s.processes.append(watcher)
    watcher.stdout.readline()  # watching
    app.click("record")
    app.wait_dialog(texts.kRecordTitle)
    xdo("type", "2", check=True)
    app.answer_dialog("Return")
    app.wait_dialog(texts.kAppTitle, 6)
    app.answer_dialog("Return")
    told = [json.loads(line)["name"] for line in watcher.stdout]

    def countdown_told():
        if not any(texts.kNoticeRecording.split("%")[0] in name for name in told):
            raise Failure(f"told {told}")

    s.check("the notice line tells each change", countdown_told)
    app.close()
    app.wait_dialog(texts.kAppTitle)
    app.answer_dialog("n")
    exit_code_is(app, 10, 0)


def generated_locales(s, names):
    """Compiles the locales `names` ("zh_TW.UTF-8") into a folder that LOCPATH
    then names, as a desktop in that language has them."""
    if not shutil.which("localedef"):
        raise Skip("localedef is missing")
    folder = os.path.join(s.work, "box-locales")
    os.makedirs(folder, exist_ok=True)
    for name in names:
        language, charset = name.split(".")
        subprocess.run(["localedef", "-i", language, "-f", charset, os.path.join(folder, name)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.isdir(os.path.join(folder, name)):
            raise Skip(f"cannot make the {name} locale")
    return folder


def push_buttons(s, env, app):
    return [o["name"] for o in screen_reader_sees(s, env, app) if o["role"] == "push button"]


def buttons_include(s, env, app, names):
    """The program's push buttons, once every one of `names` is among them."""
    seen = wait_until(10, lambda: (lambda got: got if set(names) <= set(got) else None)(push_buttons(s, env, app)),
                      0.3)
    if not seen:
        raise Failure(f"no buttons named {names} among {push_buttons(s, env, app)}")


# Each desktop's language, the words of its texts, and the save question's
# Yes and No as Qt's own translation words them ("是(&Y)": the mnemonic stays).
BOX_LANGUAGES = (
    ("zh_CN.UTF-8", texts, "是(Y)", "否(N)"),
    ("zh_TW.UTF-8", texts.zh_hant, "是(Y)", "否(N)"),
    ("en_US.UTF-8", texts.en, "Yes", "No"),
)


@scenario("boxes_speak_the_desktops_language")
def boxes_speak_the_desktops_language(s):
    """On a Simplified Chinese, a Traditional Chinese and an English desktop the
    window, the input box's OK and Cancel and the save question's Yes and No
    speak the desktop's language, as a screen reader reads them; Y still
    answers Yes, and the script file is the same bytes in every language but
    for its saved-at time."""
    env = accessibility_bus(s)
    locales = generated_locales(s, [name for name, *_ in BOX_LANGUAGES])
    scripts = {}
    for name, t, yes, no in BOX_LANGUAGES:
        folder = s.new_folder(name.split(".")[0])
        app = s.start_app(folder, dict(env, LOCPATH=locales, LC_ALL=name, LANG=name, LANGUAGE=""))
        if not s.check(f"{name}: the window speaks it", label_says, app, t.kNoticeIdle):
            continue
        app.click("record")
        app.wait_dialog(t.kRecordTitle)
        s.check(f"{name}: the input box reads {t.kOkButton} and {t.kCancelButton}", buttons_include, s, env, app,
                [t.kOkButton, t.kCancelButton])
        xdo("type", "1", check=True)
        app.answer_dialog("Return")
        app.expect_state(3, "recordTimer=1")
        app.wait_dialog(t.kAppTitle, 5)
        app.answer_dialog("Return")
        app.expect_state(3, "record=1", "play=1", "visible=1")
        app.close()
        app.wait_dialog(t.kAppTitle)
        s.check(f"{name}: the save question reads {yes} and {no}", buttons_include, s, env, app, [yes, no])
        app.answer_dialog("y")
        s.check(f"{name}: Y saves and the program ends", exit_code_is, app, 10, 0)
        with open(os.path.join(folder, "mouseinfo.dat"), "rb") as f:
            scripts[name] = re.sub(rb'^"[^"]*",', b'"",', f.read(), count=1)
    s.check("the script files are the same bytes but for the saved-at time",
            lambda: len(set(scripts.values())) == 1 and len(scripts) == len(BOX_LANGUAGES))


# --- a slow link to the X server -------------------------------------------------------

DELAY_PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay_proxy.py")


@contextlib.contextmanager
def slow_display(s, delay):
    """A display of its own that reaches the session's X server through
    delay_proxy.py, every chunk held `delay` seconds each way; yields its name."""
    with proxied_display(s, DELAY_PROXY, delay) as (display, _):
        yield display


@contextlib.contextmanager
def proxied_display(s, proxy, *arguments):
    """A display of its own that reaches the session's X server through the
    proxy script, run as `proxy LISTEN SERVER ARGUMENTS...`; yields its name
    and the proxy's process."""
    target = "/tmp/.X11-unix/X" + s.servers[0].display.lstrip(":")
    # Above the numbers the harness gives its servers; the lock file keeps
    # every X server off this one meanwhile.
    for n in range(400, 600):
        lock, path = f"/tmp/.X{n}-lock", f"/tmp/.X11-unix/X{n}"
        if os.path.exists(path):
            continue
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        break
    else:
        raise Failure("no free display number for the proxy")
    proxy = subprocess.Popen([sys.executable, proxy, path, target, *[str(a) for a in arguments]],
                             stdout=subprocess.DEVNULL)
    try:
        os.write(fd, f"{proxy.pid:10d}\n".encode())
        os.close(fd)
        if not wait_until(10, lambda: os.path.exists(path) or proxy.poll() is not None) or proxy.poll() is not None:
            raise Failure("the proxy does not listen")
        yield f":{n}", proxy
    finally:
        proxy.terminate()
        try:
            proxy.wait(5)
        except subprocess.TimeoutExpired:
            proxy.kill()
            proxy.wait()
        for leftover in (path, lock):
            with contextlib.suppress(FileNotFoundError):
                os.remove(leftover)


@scenario("close_while_recording_over_a_slow_link")
def close_while_recording_over_a_slow_link(s):
    """Over a link that holds every chunk 25 ms each way, as ssh -X from afar
    does, a close request 2 s into a 10 s recording stops it within 100 ms
    and puts the save question on screen within 3 s."""
    with slow_display(s, 0.025) as display:
        folder = s.new_folder("slow")
        log = TickLog(folder)
        # Shared memory passes file descriptors, which no link forwards.
        app = s.start_app(folder, {"DISPLAY": display, "QT_XCB_NO_MITSHM": "1", "VARNOLT_TICK_LOG": log.path},
                          seconds=60)
        app.expect_state(10, *IDLE)
        app.click("record")
        app.wait_dialog(texts.kRecordTitle, 10)
        xdo("type", "10", check=True)
        app.answer_dialog("Return")
        app.expect_state(10, "recordTimer=1")
        started = time.monotonic()
        # The tick log is written out at each stop only: the state file tells when the recording began.
        wait_until(3, lambda: time.monotonic() - started >= 2)
        asked = int(time.monotonic() * 1e6)
        app.close()
        question = wait_until(60, lambda: app.focused_dialog(texts.kAppTitle))
        shown_ms = (time.monotonic() * 1e6 - asked) / 1000
        stopped = wait_until(60, lambda: log.last_stop_us("R"))
        ticks = [int(parts[2]) for parts in log.lines() if parts[:2] == ["R", "tick"]]
        late = [t for t in ticks if t > asked + 100_000]
        last_ms = (max(ticks) - asked) / 1000 if ticks else float("nan")
        s.check(f"the recording stops within 100 ms of the close request (last tick {last_ms:.0f} ms after it, "
                f"{len(late)} ticks later than 100 ms)", lambda: stopped and not late)
        s.check(f"the save question is on screen within 3 s ({shown_ms:.0f} ms)",
                lambda: question and shown_ms <= 3000)
        if question:
            app.dialog = question
            app.answer_dialog("n")
        s.check("No ends the program", exit_code_is, app, 30, 0)


def write_copy(path, count, x):
    """A recovery copy left by a killed program: `count` samples at x."""
    with open(path, "wb") as f:
        f.write(f'"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",{count}\r\n'.encode())
        f.write(f"{x},150,#FALSE#,#FALSE#,#FALSE#\r\n".encode() * count)


def samples_of(path):
    """The file's bytes but its saved-at field; None when it is no whole script."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    header, _, rest = data.partition(b"\r\n")
    fields = header.split(b",")
    if len(fields) != 4 or rest.count(b"\r\n") != int(fields[3]):
        return None
    return b",".join(fields[1:]) + b"\r\n" + rest


def answer_when_asked(app, key, seconds=10):
    """Answers the dialog that `app` shows next, wherever the focus is."""
    dialogs = wait_until(seconds, app.other_windows, 0.02)
    if not dialogs:
        raise Failure("no dialog came")
    xdo("windowfocus", "--sync", dialogs[0], "key", "--clearmodifiers", key, check=True)
    return dialogs[0]


@scenario("two_programs_closed_together")
def two_programs_closed_together(s):
    """Two programs in one folder, each with an unsaved recording of its own
    (large, so that the saves overlap), closed together with Yes, round after
    round: the script file always holds one whole recording of the two, and
    each program either saved (it ended) or said its save failed, its
    recording then kept for the next start."""
    folder = s.new_folder("shared")
    data = os.path.join(os.environ["XDG_DATA_HOME"], "varnolt")
    script = os.path.join(folder, "mouseinfo.dat")
    count = 1000000
    ids = {"a": "00000000000000aa", "b": "00000000000000bb"}
    rounds, failed_saves, overlapped, seen_overlap = 8, 0, 0, set()
    for round_ in range(rounds):
        shutil.rmtree(data, ignore_errors=True)
        os.makedirs(data)
        expected = {}
        for name, x in (("a", 201), ("b", 202)):
            path = os.path.join(data, f"recovery-{ids[name]}.dat")
            write_copy(path, count, x)
            expected[name] = samples_of(path)
        apps = {}
        for name in ("one", "two"):
            files = os.path.join(s.work, f"{name}-files")
            os.makedirs(files, exist_ok=True)
            app = s.start_app(folder, files=files)
            if not s.check(f"round {round_ + 1}: program {name} takes a recording", app.expect_state, 10, "play=1"):
                return
            apps[name] = app
        # Which took which: the one not yet taken keeps its name.
        first = "b" if os.path.exists(os.path.join(data, f"recovery-{ids['b']}.dat")) else "a"
        held = {"one": first, "two": "b" if first == "a" else "a"}
        for app in apps.values():
            app.close()
        asked = {name: answer_when_asked(app, "Return") for name, app in apps.items()}
        said = {}
        for name, app in apps.items():
            end = time.monotonic() + 30
            while time.monotonic() < end:
                if len([n for n in os.listdir(folder) if n.endswith(".tmp")]) == 2:
                    overlapped += 1 if round_ not in seen_overlap else 0
                    seen_overlap.add(round_)
                if app.wait_exit(0.05) is not None:
                    said[name] = "saved"
                    break
                others = [w for w in app.other_windows() if w != asked[name]]
                if others:
                    said[name] = "failed"
                    # Close without saving: the recording stays in its copy.
                    xdo("windowfocus", "--sync", others[0], "key", "--clearmodifiers", "y", check=True)
                    app.wait_exit(10)
                    break
        if not s.check(f"round {round_ + 1}: each program ends or says its save failed",
                       lambda: len(said) == 2 and all(a.code == 0 for a in apps.values())):
            return
        on_disk = samples_of(script)
        s.check(f"round {round_ + 1}: the script file holds one of the two recordings whole",
                lambda: on_disk in (expected["a"], expected["b"]))
        copies = [samples_of(path) for path in recovery_copies(s)]
        for name in ("one", "two"):
            mine = expected[held[name]]
            if said[name] == "saved":
                s.check(f"round {round_ + 1}: {name} saved, and gave its copy up", lambda: mine not in copies)
            else:
                failed_saves += 1
                s.check(f"round {round_ + 1}: {name} failed, and its recording stays for the next start",
                        lambda: mine in copies)
        if list(said.values()).count("saved") == 1:
            winner = [name for name in said if said[name] == "saved"][0]
            s.check(f"round {round_ + 1}: the one that saved is the one in place",
                    lambda: on_disk == expected[held[winner]])
        s.check(f"round {round_ + 1}: no temporary file is left",
                lambda: [n for n in os.listdir(folder) if n.endswith(".tmp")] == [])
    print(f"    {rounds} rounds, both saves seen writing at once in {overlapped}, "
          f"{failed_saves} saves said they failed")


@scenario("read_only_script_refused")
def read_only_script_refused(s):
    """A read-only mouseinfo.dat in a writable folder is refused at once, as
    the Windows program refuses it: the save says it failed, and the file
    keeps its bytes and its mode."""
    folder = s.new_folder("read-only-file")
    script = os.path.join(folder, "mouseinfo.dat")
    write_script(script, 3)
    os.chmod(script, 0o444)
    before = md5(script)
    app = s.start_app(folder)
    if not s.check("a recording", record_path, app, 1):
        return
    app.close()
    question = answer_when_asked(app, "Return")
    started = time.monotonic()
    failed = wait_until(3, lambda: [w for w in app.other_windows() if w != question], 0.02)
    s.check("the save says at once that it failed", lambda: bool(failed) and time.monotonic() - started < 1.5)
    s.check("the file keeps its bytes", lambda: md5(script) == before)
    s.check("and stays read-only", lambda: os.stat(script).st_mode & 0o777 == 0o444)
    if failed:
        xdo("windowfocus", "--sync", failed[0], "key", "--clearmodifiers", "y", check=True)
    s.check("closing without saving ends the program", exit_code_is, app, 10, 0)
    s.check("and the recording stays for the next start", lambda: len(recovery_copies(s)) == 1)


@scenario("copy_not_kept_is_told")
def copy_not_kept_is_told(s):
    """A recording whose recovery copy cannot be written (a file stands where
    the data folder should be): the notice says the recording lives in memory
    alone, and a termination signal that ends the program says on stderr that
    it could not be kept."""
    data_home = os.environ["XDG_DATA_HOME"]
    os.makedirs(data_home, exist_ok=True)
    blocker = os.path.join(data_home, "varnolt")
    shutil.rmtree(blocker, ignore_errors=True)
    with open(blocker, "w") as f:
        f.write("not a folder")
    try:
        folder = s.new_folder("unkept")
        app = s.start_app(folder)
        if not s.check("a recording", record_path, app, 1):
            return
        s.check("the notice says the copy could not be written", label_says, app, texts.kNoticeCopyNotKept)
        app.process.send_signal(signal.SIGTERM)
        s.check("SIGTERM ends the program", exit_code_is, app, 10, 0)
        with open(app.log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        s.check("and says on stderr that the recording could not be kept", lambda: texts.kCopyNotKeptAtEnd in log)
    finally:
        os.remove(blocker)


# --- the command line -------------------------------------------------------------

def command(s, folder, *arguments, env=None, timeout=60):
    """Runs `varnolt ARGUMENTS...` in `folder`; its status and standard error."""
    done = subprocess.run(["./varnolt", *arguments], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def write_samples(path, samples, resolution="1280 x 1024"):
    """A script file of (x, y, left, middle, right) samples."""
    flag = {False: "#FALSE#", True: "#TRUE#"}
    with open(path, "wb") as f:
        f.write(f'"2024/1/2 3:04:05",#TRUE#,"{resolution}",{len(samples)}\r\n'.encode())
        for x, y, left, middle, right in samples:
            f.write(f"{x},{y},{flag[left]},{flag[middle]},{flag[right]}\r\n".encode())


def status_is(result, expected, *said):
    code, err = result
    if code != expected:
        raise Failure(f"status {code}, expected {expected}; stderr: {err!r}")
    for text in said:
        if text not in err:
            raise Failure(f"stderr lacks {text!r}: {err!r}")


def buttons_up(s):
    mask = subprocess.run([s.probe_exe, "buttons"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    if mask != "0x0":
        raise Failure(f"buttons still down: {mask}")


# 21 samples across the probe, a left click on the first two, a middle one on
# the last two: the clicks' server times give each pass's span.
COMMAND_SAMPLES = ([(150, 200, True, False, False), (160, 200, False, False, False)] +
                   [(150 + 10 * i, 200 + i, False, False, False) for i in range(2, 19)] +
                   [(340, 250, False, True, False), (350, 250, False, False, False)])


@scenario("command_play_passes_and_speed")
def command_play_passes_and_speed(s):
    folder = s.new_folder("a")
    write_samples(os.path.join(folder, "walk.dat"), COMMAND_SAMPLES)
    probe = Probe(s, "command")
    xdo("mousemove", 600, 600, check=True)
    mark = probe.mark()
    result = command(s, folder, "play", "walk.dat", "--passes", "2", "--speed", "200")
    s.check("play --passes 2 --speed 200 ends with status 0, and draws no progress off a terminal",
            lambda: status_is(result, 0) is None and "\r" not in result[1])
    time.sleep(0.2)
    positions = [line for line in probe.events(mark) if line.startswith("at ")]
    expected = []
    for x, y, *_ in COMMAND_SAMPLES * 2:
        if not expected or expected[-1] != f"at {x} {y}":
            expected.append(f"at {x} {y}")
    s.check("every sample replayed on its pixel, in order, in both passes", same_events, expected, positions)
    clicks = probe.clicks(mark)
    starts = [t for kind, button, t in clicks if kind == "press" and button == 1]
    ends = [t for kind, button, t in clicks if kind == "release" and button == 2]
    # 20 periods of 10 ms from the first sample to the last, half the
    # recording's 400 ms; the server stamps whole milliseconds.
    spans = [end - start for start, end in zip(starts, ends)]
    s.check(f"each pass spans half the file's 400 ms ({spans})",
            lambda: len(spans) == 2 and all(abs(span - 200) <= 15 for span in spans))
    s.check("no button is left held", buttons_up, s)


@scenario("command_loop_until_escape")
def command_loop_until_escape(s):
    folder = s.new_folder("a")
    # A button held through the whole recording: ESC must release it.
    write_samples(os.path.join(folder, "held.dat"), [(150 + i, 200, True, False, True) for i in range(30)])
    process = subprocess.Popen(["./varnolt", "play", "held.dat", "--loop"], cwd=folder, stderr=subprocess.PIPE)
    s.processes.append(process)
    time.sleep(1.5)
    still = process.poll() is None
    s.check("--loop plays on past the recording's end", lambda: still)
    xdo("key", "Escape", check=True)
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        raise Failure("ESC did not end the command")
    err = process.stderr.read().decode("utf-8", "replace")
    s.check("ESC ends the command with status 3", status_is, (process.returncode, err), 3, texts.kStoppedByEsc)
    s.check("no button is left held", buttons_up, s)


@scenario("command_damaged_file_and_refusals")
def command_damaged_file_and_refusals(s):
    folder = s.new_folder("a")
    probe = Probe(s, "command")
    xdo("mousemove", 600, 600, check=True)
    mark = probe.mark()
    with open(os.path.join(folder, "damaged.dat"), "wb") as f:
        f.write(b'"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",3\r\n150,200,#FALSE#\r\n')
    s.check("a damaged file: Load's message and status 5", status_is,
            command(s, folder, "play", "damaged.dat"), 5, texts.kLoadFailed)
    s.check("a missing default script: Load's message and status 5", status_is,
            command(s, folder, "play"), 5, texts.kLoadFailed)
    write_samples(os.path.join(folder, "other.dat"), COMMAND_SAMPLES, "800 x 600")
    s.check("another resolution: refused with the warning, status 4", status_is,
            command(s, folder, "play", "other.dat"), 4, texts.kResolutionWarning, texts.kRefusedWithoutYes)
    write_samples(os.path.join(folder, "off.dat"), [(150, 200, False, False, False), (2000, 200, False, False, False)])
    s.check("samples off the desk: refused with the question, status 4", status_is,
            command(s, folder, "play", "off.dat"), 4, texts.kRefusedWithoutYes)
    time.sleep(0.2)
    s.check("none of these moved the pointer", lambda: probe.events(mark) == [])
    s.check("--yes plays the file of another resolution", status_is,
            command(s, folder, "play", "other.dat", "--yes"), 0)
    time.sleep(0.2)
    s.check("... and it reached the probe", lambda: "at 350 250" in probe.events(mark))


@scenario("command_record_then_play")
def command_record_then_play(s):
    folder = s.new_folder("a")
    probe = Probe(s, "recorded")
    xdo("mousemove", *PATH_START, check=True)
    process = subprocess.Popen(["./varnolt", "record", "3", "out.dat"], cwd=folder, stderr=subprocess.PIPE)
    s.processes.append(process)
    # The hand waits for the command to be up and recording.
    time.sleep(0.4)
    xdo(*HAND_PATH, check=True)
    process.wait(10)
    err = process.stderr.read().decode("utf-8", "replace")
    out = os.path.join(folder, "out.dat")
    s.check("record 3 out.dat ends with status 0 and says where it wrote", status_is, (process.returncode, err), 0,
            "out.dat")
    # What the window saves for the same seconds of the same hand.
    s.check("the file is the window's format: header, 149 samples, CR LF", check_script_file, out, 149)
    mark = probe.mark()
    s.check("play out.dat ends with status 0", status_is, command(s, folder, "play", "out.dat"), 0)
    time.sleep(0.2)
    s.check("the recording brings the hand's events to the probe", same_events, EXPECTED_PASS, probe.events(mark))


def mapped_files(pid):
    """The files mapped into a process's memory."""
    with open(f"/proc/{pid}/maps") as f:
        return {fields[5].strip() for fields in (line.split(None, 5) for line in f) if len(fields) == 6}


def toolkit_files(files):
    return sorted(f for f in files if os.path.basename(f).startswith("libQt") or os.path.basename(f) == WINDOW_MODULE)


@scenario("command_loads_no_toolkit")
def command_loads_no_toolkit(s):
    """A command runs on X11 alone: a playing `varnolt play` maps none of Qt's
    libraries and not the window's module, which the window's process maps."""
    folder = s.new_folder("a")
    write_samples(os.path.join(folder, "long.dat"), [(150 + i % 200, 200, False, False, False) for i in range(500)])
    xdo("mousemove", 600, 600, check=True)
    process = subprocess.Popen(["./varnolt", "play", "long.dat"], cwd=folder, stderr=subprocess.PIPE)
    s.processes.append(process)
    if not s.check("the command plays", lambda: wait_until(5, lambda: (pointer_at() or (0, 0))[1] == 200)):
        return
    files = mapped_files(process.pid)
    s.check("it maps X11's libraries", lambda: any(os.path.basename(f).startswith("libX11.so") for f in files))
    s.check(f"and no toolkit: {toolkit_files(files)}", lambda: toolkit_files(files) == [])
    process.send_signal(signal.SIGTERM)
    s.check("SIGTERM ends it with status 143", lambda: process.wait(5) == 128 + signal.SIGTERM)
    app = s.start_app(folder)
    window = toolkit_files(mapped_files(app.process.pid))
    s.check("the window's process maps Qt and the module",
            lambda: any("libQt6Widgets" in f for f in window) and any(f.endswith(WINDOW_MODULE) for f in window))
    app.close()
    s.check("the window closes", exit_code_is, app, 5, 0)


@scenario("command_without_a_desktop")
def command_without_a_desktop(s):
    folder = s.new_folder("a")
    env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    s.check("no DISPLAY: status 6, and why", status_is, command(s, folder, "play", env=env), 6, texts.kNeedsX11,
            "DISPLAY")
    s.check("a wrong command line: status 2 and the usage line", status_is, command(s, folder, "play", "--speed",
                                                                                      "500"), 2, "varnolt [play")



# --- the command line in hostile surroundings ------------------------------------------

def said(text, *values):
    """A text of the tables as the program writes it: escapes undone, blanks filled."""
    text = text.replace('\\"', '"')
    for value in values:
        text = re.sub(r"%(lld|d|s)", str(value).replace("\\", "\\\\"), text, count=1)
    return text


def script_samples(path):
    """The samples in the script file at `path`, which must be whole: a header
    whose count the lines match, every line ended by CR LF."""
    if not os.path.isfile(path):
        raise Failure(f"no file {path}")
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    header = re.fullmatch(rb'"[^"]*",#(TRUE|FALSE)#,"\d+ x \d+",(\d+)', lines[0])
    if lines[-1] != b"" or not header or int(header.group(2)) != len(lines) - 2:
        raise Failure(f"{path} is no whole script file: {lines[0][:80]!r}, {len(lines) - 2} lines")
    return len(lines) - 2


def kept_copy(err):
    """The recovery copy that standard error says the recording is kept in:
    it must be said, be in the data folder, and hold the recording."""
    before, _, after = said(texts.kRecordingKeptIn).partition("%s")
    found = re.search(re.escape(before) + "(.+?)" + re.escape(after), err)
    if not found:
        raise Failure(f"standard error says nowhere the recording is kept: {err!r}")
    path = found.group(1)
    if path not in recovery_copies(None):
        raise Failure(f"{path} is not a recovery copy in the data folder")
    if script_samples(path) < 1:
        raise Failure(f"{path} holds no sample")
    return path


def no_recovery_copy():
    if recovery_copies(None):
        raise Failure(f"recovery copies left: {recovery_copies(None)}")


def gone_reader():
    """The write end of a pipe whose reader is gone, as `| true` leaves it."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


def closing(*fds):
    """For preexec_fn: the child starts with these descriptors closed."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


def run_hostile(folder, arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec=None, signal_at=None,
                timeout=30):
    """Runs the command; its status and what standard error got (empty when
    it went elsewhere). `signal_at`: (seconds, signal) sent while it runs."""
    process = subprocess.Popen(["./varnolt", *arguments], cwd=folder, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=stderr, preexec_fn=preexec)
    if signal_at:
        time.sleep(signal_at[0])
        process.send_signal(signal_at[1])
    try:
        _, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise Failure(f"still running after {timeout} s")
    return process.returncode, (err or b"").decode("utf-8", "replace")


def leave_temporary(folder):
    """What a command killed while it saved out.dat leaves: its temporary
    file, and its lock in the data folder, which nobody holds now."""
    dead = "00000000000000ee"
    with open(os.path.join(folder, f"out.dat.{dead}.tmp"), "wb") as f:
        f.write(b'"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",9\r\n')
    data = os.path.join(os.environ["XDG_DATA_HOME"], "varnolt")
    os.makedirs(data, exist_ok=True)
    open(os.path.join(data, f"recovery-{dead}.lock"), "w").close()


def swept_and_recorded(folder, err):
    left = [name for name in os.listdir(folder) if name.endswith(".tmp")]
    if left:
        raise Failure(f"left beside the file: {left}")
    script_samples(os.path.join(folder, "out.dat"))


LONG_NAME = "n" * 240 + ".dat"

# What a command meets, its arguments, how it is run (run_hostile's
# arguments, made afresh for each run), its status, what standard error says,
# and what must be on disk after.
HOSTILE_COMMANDS = [
    ("standard error a pipe whose reader is gone (2>&1 | true)", ["record", "1", "out.dat"],
     lambda: {"stderr": gone_reader()}, 1, [],
     lambda folder, err: script_samples(os.path.join(folder, "out.dat")) == 49 and no_recovery_copy() is None),
    ("a refused playback, standard error a pipe whose reader is gone", ["play", "other.dat"],
     lambda: {"stderr": gone_reader()}, 4, [], None),
    ("standard streams 0, 1 and 2 closed", ["record", "1", "out.dat"],
     lambda: {"stdout": None, "stderr": None, "preexec": closing(0, 1, 2)}, 1, [],
     lambda folder, err: script_samples(os.path.join(folder, "out.dat")) == 49),
    ("--version, standard output closed", ["--version"], lambda: {"preexec": closing(1)}, 1,
     [texts.kCannotWriteOutput], None),
    ("--version, standard output a full disk", ["--version"], lambda: {"stdout": open("/dev/full", "wb")}, 1,
     [texts.kCannotWriteOutput], None),
    ("--help, standard output a full disk", ["--help"], lambda: {"stdout": open("/dev/full", "wb")}, 1,
     [texts.kCannotWriteOutput], None),
    ("FILE in a folder that does not exist: refused before recording", ["record", "30", "nodir/out.dat"],
     lambda: {}, 5, [texts.kSaveFailed, texts.kFolderNotWritable], lambda folder, err: no_recovery_copy()),
    ("FILE a folder: the save fails, the recording is kept and where said", ["record", "1", "adir"],
     lambda: {}, 5, [texts.kSaveFailed], lambda folder, err: kept_copy(err)),
    ("SIGTERM during a recording: it is kept and where said", ["record", "20", "out.dat"],
     lambda: {"signal_at": (1.5, signal.SIGTERM)}, 143, [said(texts.kStoppedBySignal, 15)],
     lambda folder, err: not os.path.exists(os.path.join(folder, "out.dat")) and bool(kept_copy(err))),
    ("a FILE name of 244 bytes, 11 short of the limit", ["record", "1", LONG_NAME], lambda: {}, 0, [],
     lambda folder, err: script_samples(os.path.join(folder, LONG_NAME)) == 49),
    ("a temporary file that a killed command left beside FILE", ["record", "1", "out.dat"], lambda: {}, 0, [],
     swept_and_recorded),
]


@scenario("command_hostile_surroundings")
def command_hostile_surroundings(s):
    """Each way the world around a command goes wrong: the recording is
    saved or kept and where said, the status tells, nothing hangs."""
    for number, (what, arguments, how, status, says, then) in enumerate(HOSTILE_COMMANDS):
        folder = s.new_folder(f"hostile{number}")
        write_samples(os.path.join(folder, "other.dat"), COMMAND_SAMPLES, "800 x 600")
        os.mkdir(os.path.join(folder, "adir"))
        if "temporary" in what:
            leave_temporary(folder)
        try:
            code, err = run_hostile(folder, arguments, **how())
        except Failure as failure:
            s.fail(what, str(failure))
            continue
        s.check(f"{what}: status {status}", status_is, (code, err), status, *says)
        if then:
            s.check(f"{what}: on disk as it should be", then, folder, err)
        for copy in recovery_copies(s):
            os.remove(copy)


@scenario("command_x_server_lost")
def command_x_server_lost(s):
    """The X server gone 2 s into a recording: the recording is kept, the
    loss and the place said, status 1."""
    with display_of_its_own(s) as server:
        folder = s.new_folder("lost")
        process = subprocess.Popen(["./varnolt", "record", "20", "out.dat"], cwd=folder, stderr=subprocess.PIPE)
        s.processes.append(process)
        time.sleep(2)
        server.process.kill()
        server.process.wait()
        try:
            _, err = process.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("the command goes on without its X server")
        err = err.decode("utf-8", "replace")
        s.check("status 1, the loss said", status_is, (process.returncode, err), 1, texts.kXConnectionLost)
        s.check("the recording is kept, and where said",
                lambda: bool(kept_copy(err)) and not os.path.exists(os.path.join(folder, "out.dat")))


@scenario("command_output_stalled")
def command_output_stalled(s):
    """Standard error a terminal whose output is suspended (Ctrl+S) and never
    resumed: a pass that ends with the left button down still releases it as
    it ends, the command ends a bounded time after, and SIGTERM ends one
    holding the button at once."""
    import pty  # noqa: PLC0415  only here
    folder = s.new_folder("stalled")
    # 3 s: the button goes down a second in and stays down to the end.
    write_samples(os.path.join(folder, "end-held.dat"),
                  [(300, 300, False, False, False)] * 50 + [(300, 300, True, False, False)] * 100)
    write_samples(os.path.join(folder, "held.dat"), [(300, 300, True, False, False)] * 1500)
    for name, sent in (("end-held.dat", None), ("held.dat", signal.SIGTERM)):
        master, slave = pty.openpty()
        try:
            process = subprocess.Popen(["./varnolt", "play", name], cwd=folder, stdin=slave, stdout=slave,
                                       stderr=slave, start_new_session=True)
            s.processes.append(process)
            os.write(master, b"\x13")  # Ctrl+S: the terminal takes no more output
            started = time.monotonic()
            if not s.check(f"{name}: the left button goes down",
                           lambda: bool(wait_until(5, lambda: buttons_held(s) == "0x100"))):
                continue
            if sent:
                time.sleep(1)
                process.send_signal(sent)
                wait_until(5, lambda: process.poll() is not None)
                code = process.poll()
                s.check(f"{name}: SIGTERM ends it though its output is stalled, status 143",
                        lambda: code == 143)
            else:
                s.check(f"{name}: the pass ends and the button goes up as it does",
                        lambda: bool(wait_until(5, lambda: buttons_held(s) == "0x0")) and
                        time.monotonic() - started < 6)
                wait_until(5, lambda: process.poll() is not None)
                code = process.poll()
                s.check(f"{name}: and the command ends, its last words not waited for long (status {code})",
                        lambda: code == 0)
            s.check(f"{name}: no button is left held", buttons_up, s)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
            os.close(slave)
            if buttons_held(s) != "0x0":
                xdo("mouseup", 1)


ERROR_PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "error_proxy.py")


@scenario("command_x_error_goes_on")
def command_x_error_goes_on(s):
    """The X server refuses a request on the command's own connection while
    it plays a drag: the refusal is said, the playback goes on to its end,
    the button is released, status 0."""
    folder = s.new_folder("refused")
    write_samples(os.path.join(folder, "drag.dat"), [(300 + i, 300, 20 <= i < 120, False, False) for i in range(150)])
    with proxied_display(s, ERROR_PROXY) as (display, proxy):
        process = subprocess.Popen(["./varnolt", "play", "drag.dat"], cwd=folder, stderr=subprocess.PIPE,
                                   env=dict(os.environ, DISPLAY=display))
        s.processes.append(process)
        s.check("the playback holds the left button", lambda: bool(wait_until(5, lambda: buttons_held(s) == "0x100")))
        proxy.send_signal(signal.SIGUSR1)
        try:
            _, err = process.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("the command does not end")
        err = err.decode("utf-8", "replace")
        refused = said(texts.kXRequestRefused).partition("%s")[0]
        s.check("the refusal is said, and the command ends with status 0", status_is, (process.returncode, err), 0,
                refused, "BadValue")
        s.check("the button is released", buttons_up, s)


if __name__ == "__main__":
    sys.exit(main())
