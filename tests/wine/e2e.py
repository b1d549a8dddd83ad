#!/usr/bin/env python3
"""End-to-end scenarios for varnolt.exe under Wine.

Runs inside the environment run.sh prepares (DISPLAY, WINEPREFIX, a Wine
virtual desktop as the default desktop). xdotool is the user; the probe
(probe.cpp) reports the program's window state and logs the button messages
its target window receives. Prints one PASS/FAIL line per check and a count.
"""

import argparse
import ctypes
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import texts  # the program's own texts, read from core/text/texts.h

DESKTOP = (1280, 1024)
TARGET = (40, 40, 360, 300)  # x, y, width, height of the probe's target window
RECORD, LOAD, PLAY, HIDE, LABEL = 100, 101, 102, 103, 104
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def click_at(x, y, button=1):
    xdo("mousemove", x, y)
    time.sleep(0.15)
    xdo("click", button)


def fixed_start(pattern):
    """The part of a printf-style notice before its first number."""
    return re.split(r"%\w+", pattern)[0]


def center(rect):
    return ((rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2)


def summary(state):
    """A state's main points, dialogs first, for a failure's message."""
    if not state or not state.get("found"):
        return json.dumps(state)
    brief = {k: state.get(k) for k in ("visible", "focus", "active", "keys_in_front")}
    brief["dialogs"] = [{"title": d["title"], "text": dialog_text(d), "owner": d["owner"], "exstyle": d.get("exstyle"),
                         "foreground": d.get("foreground"), "rect": d["rect"]} for d in state.get("dialogs", [])]
    brief["controls"] = {c["id"]: [c["enabled"], c["text"][:40]] for c in state.get("controls", [])}
    return json.dumps(brief, ensure_ascii=False)


class Probe:
    def __init__(self, exe, log_unix, log_windows):
        self.log = log_unix
        self.process = subprocess.Popen(
            ["wine", exe, log_windows, *[str(v) for v in TARGET]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        check(self._read().get("ready"), "probe started")

    def _read(self):
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise Failure("probe ended")
            line = line.strip()
            if line.startswith(b"{"):
                return json.loads(line.decode("utf-8"))

    def ask(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        return self._read()

    def state(self):
        return self.ask("state")

    def wait(self, predicate, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.state()
            if predicate(last):
                return last
            time.sleep(0.1)
        raise Failure(f"timed out waiting for {what}; last state: {summary(last)}")

    def events(self):
        """Button messages logged by the target so far: (kind, x, y)."""
        with open(self.log, encoding="ascii") as f:
            return [tuple([p[1], int(p[2]), int(p[3])]) for p in (line.split() for line in f) if len(p) == 4]

    def pixels(self, x, y, width, height):
        """The screen's pixels in a rectangle, as rows of (r, g, b)."""
        answer = self.ask(f"pixels {x} {y} {width} {height}")
        data = bytes.fromhex(answer["rgb"])
        return [[tuple(data[(row * width + col) * 3:(row * width + col) * 3 + 3]) for col in range(width)]
                for row in range(height)]

    def stop(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()


def control(state, cid):
    return next(c for c in state["controls"] if c["id"] == cid)


def dialog(state):
    return state["dialogs"][0] if state.get("found") and state["dialogs"] else None


def dialog_text(box):
    return [c["text"] for c in box["controls"] if c["class"].lower() == "static" and c["text"]]


def default_button(box):
    BS_DEFPUSHBUTTON = 1
    ids = [c["id"] for c in box["controls"] if c["class"].lower() == "button" and c["style"] & 0xF == BS_DEFPUSHBUTTON]
    return ids[0] if len(ids) == 1 else ids


def press_dialog_button(box, button_id):
    button = next(c for c in box["controls"] if c["id"] == button_id)
    click_at(*center(button["rect"]))


# The program follows the user's interface language, which Wine takes from
# the locale: the one each language's desktop runs the program in, and the
# texts it shows. zh_TW is Windows' Chinese (Traditional) of Taiwan, 0x0404.
LANGUAGES = {"zh": ("zh_CN.UTF-8", texts), "zh_hant": ("zh_TW.UTF-8", texts.zh_hant), "en": ("en_US.UTF-8", texts.en)}
# Where make_locales compiled them.
LOCALES = None


def make_locales(folder):
    """Compiles the languages' locales into `folder`, which LOCPATH then names.
    Installed or not on this machine, they must exist: with a locale the C
    library does not know, Wine still takes the language from LC_ALL's name,
    but reads file names as ASCII, and the program's Chinese folder cannot be
    opened."""
    global LOCALES
    for locale, _ in LANGUAGES.values():
        name, charset = locale.split(".")
        subprocess.run(["localedef", "-i", name, "-f", charset, os.path.join(folder, locale)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(os.path.isdir(os.path.join(folder, locale)), f"the {locale} locale compiled (localedef)")
    LOCALES = folder


class App:
    """One run of varnolt.exe from its folder, on a Chinese desktop unless told
    otherwise; `t` holds the texts it shows."""

    def __init__(self, probe, exe, language="zh", env=None):
        self.probe = probe
        locale, self.t = LANGUAGES[language]
        # VARNOLT_CHECK_HOLDS makes the program abort should its window's
        # thread ever wait for messages while it holds the program.
        environment = dict(os.environ, LOCPATH=LOCALES, LC_ALL=locale, LANG=locale, VARNOLT_CHECK_HOLDS="1",
                           **(env or {}))
        self.process = subprocess.Popen(["wine", exe], env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        # Shown can come before every control exists.
        self.state = probe.wait(lambda s: s.get("found") and s["visible"] and
                                {RECORD, LOAD, PLAY, HIDE, LABEL} <= {c["id"] for c in s["controls"]},
                                "the main window with its controls")

    def idle(self, **enabled):
        """Waits until the window shows with no dialog and the given enabled states."""
        names = {"record": RECORD, "load": LOAD, "play": PLAY, "hide": HIDE}
        wanted = {names[k]: v for k, v in enabled.items()}
        def ready_ids(s):
            if not (s.get("found") and s["visible"] and not s["dialogs"]):
                return False
            return all(control(s, cid)["enabled"] == want for cid, want in wanted.items())
        self.state = self.probe.wait(ready_ids, f"an idle window with {enabled}", timeout=15)
        return self.state

    def click(self, cid):
        click_at(*center(control(self.state, cid)["rect"]))

    def wait_dialog(self, title=None, timeout=10.0):
        def ready(s):
            box = dialog(s)
            # Visible can come before its buttons exist.
            return (box is not None and (title is None or box["title"] == title)
                    and any(c["class"].lower() == "button" for c in box["controls"]))
        state = self.probe.wait(ready, f"a dialog titled {title}", timeout)
        return dialog(state)

    def answer_input(self, text, title):
        box = self.wait_dialog(title)
        edit = next(c for c in box["controls"] if c["class"].lower() == "edit")
        xdo("type", "--delay", 30, text)
        xdo("key", "Return")
        return box, edit

    def close(self):
        self.probe.ask("close")

    def wait_exit(self, timeout=15):
        self.probe.wait(lambda s: not s.get("found"), "the program to end", timeout)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass

    def terminate(self):
        """Ends the program with TerminateProcess, called by the probe, as Task
        Manager's End task does: none of the program's code runs after."""
        check(self.probe.ask("terminate").get("terminated"), "TerminateProcess ended the program")
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass

    def kill(self):
        subprocess.run(["wine", "taskkill", "/F", "/IM", "varnolt.exe"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()


def screenshot(ctx, rect, name=None):
    """With --screenshot PATH: a picture of the window at `rect` (its outer
    rectangle) in PATH, or, for a `name`, beside it as PATH-name.png."""
    if not ctx.screenshot:
        return
    path = ctx.screenshot
    if name:
        root, extension = os.path.splitext(ctx.screenshot)
        path = f"{root}-{name}{extension or '.png'}"
    time.sleep(0.5)  # the last paint
    subprocess.run(["import", "-window", "root", "-crop",
                    f"{rect[2] - rect[0] + 24}x{rect[3] - rect[1] + 24}+{rect[0] - 12}+{rect[1] - 12}",
                    "+repage", path], check=True)


def perform_gestures(points):
    """The user's mouse work while recording: returns the expected button events."""
    expected = []
    for x, y, button in points:
        xdo("mousemove", x, y)
        time.sleep(0.25)
        if button == 1:
            xdo("click", 1)  # shorter than a tick: caught by the since-last-query bit
            expected += [("LDOWN", x, y), ("LUP", x, y)]
        elif button == 3:
            xdo("click", 3)
            expected += [("RDOWN", x, y), ("RUP", x, y)]
        elif button == 2:
            xdo("mousedown", 2)
            time.sleep(0.1)
            xdo("mouseup", 2)
            expected += [("MDOWN", x, y), ("MUP", x, y)]
        time.sleep(0.25)
    return expected


GESTURES = [(100, 100, 1), (200, 150, 1), (300, 250, 3), (150, 200, 2), (250, 90, 1)]


def short_clicks(points, press_seconds=0.005):
    """Left clicks held `press_seconds`, far shorter than a tick, each in one xdotool run."""
    expected = []
    for x, y in points:
        xdo("mousemove", x, y, "sleep", 0.15, "mousedown", 1, "sleep", press_seconds, "mouseup", 1)
        expected += [("LDOWN", x, y), ("LUP", x, y)]
        time.sleep(0.15)
    return expected


def record(app, seconds, gestures, esc_after=None, hidden=True, close_key=None):
    """Clicks Record, types the duration, works the mouse; returns (expected events, seconds until the end box).

    The end box is closed with its OK button, or with `close_key` typed."""
    app.click(RECORD)
    box, edit = app.answer_input(str(seconds), app.t.kRecordTitle)
    check(box["owner"], "the input box belongs to the main window")
    check(edit["text"] == app.t.kRecordDefault and edit["sel"] == [0, len(app.t.kRecordDefault)],
          f"the duration box holds the default selected: {edit}")
    check(dialog_text(box) == [app.t.kRecordPrompt], f"the duration prompt: {dialog_text(box)}")
    started = time.monotonic()
    if hidden:
        app.probe.wait(lambda s: not s["visible"], "the window to hide while recording", 5)
    else:
        # The window stays, and its label counts the seconds down.
        notice = fixed_start(app.t.kNoticeRecording)
        app.probe.wait(lambda s: notice in control(s, LABEL)["text"], "the recording notice", 5)
        # The probe reads one control after another, each text a message the
        # program answers when it next pumps: the state that saw the notice may
        # hold buttons read before the change. One read after it holds all of it.
        s = app.probe.state()
        check(s["visible"] and not control(s, RECORD)["enabled"] and not control(s, PLAY)["enabled"],
              "Record and Play are off while recording")
    expected = perform_gestures(gestures)
    if esc_after is not None:
        time.sleep(max(0.0, esc_after - (time.monotonic() - started)))
        xdo("key", "Escape")
    done = app.wait_dialog(timeout=seconds + 15)
    took = time.monotonic() - started
    check(dialog_text(done) == [app.t.kRecordDone] and done["title"] == app.t.kAppTitle,
          f"the end-of-recording box: {done['title']} {dialog_text(done)}")
    if hidden:
        # Nothing of the program is in front to bring the box along.
        WS_EX_TOPMOST, WS_EX_APPWINDOW = 0x8, 0x40000
        check(done["owner"] and done["exstyle"] & WS_EX_TOPMOST and done["exstyle"] & WS_EX_APPWINDOW,
              f"the box shown while the window is hidden is owned, topmost and on the taskbar: {done['exstyle']:#x}")
    if close_key:
        # A key reaches the box once it is in front, as the user sees it.
        app.probe.wait(lambda s: dialog(s) is not None and dialog(s)["foreground"] and s["focus"] == IDOK,
                       "the end box in front, its OK button focused", 5)
        # Xvfb has no window manager, so the X server sends xdotool's key to the
        # window under the pointer; left over the probe's target (where the
        # gestures or a playback left it), Wine now and then loses the key there
        # although the box is in front and focused.
        xdo("mousemove", *center(done["rect"]))
        xdo("key", close_key)
    else:
        press_dialog_button(done, IDOK)
    app.idle(record=True, play=True)
    return expected, took


def play(app, passes, esc_after=None):
    """Clicks Play, asks for `passes`; returns the button events the target received and the seconds taken."""
    before = len(app.probe.events())
    app.click(PLAY)
    box, edit = app.answer_input(str(passes), app.t.kPassesTitle)
    check(edit["text"] == app.t.kPassesDefault, f"the pass count box default: {edit}")
    check(dialog_text(box) == [app.t.kPassesPrompt], f"the pass count prompt: {dialog_text(box)}")
    started = time.monotonic()
    if esc_after is not None:
        time.sleep(esc_after)
        xdo("key", "Escape")
    playing = fixed_start(app.t.kNoticePlaying)
    app.ended = app.probe.wait(lambda s: s["visible"] and not s["dialogs"] and control(s, PLAY)["enabled"]
                               and playing not in control(s, LABEL)["text"], "the playback to end", 60)
    took = time.monotonic() - started
    time.sleep(0.3)
    return app.probe.events()[before:], took


# --- scenarios -------------------------------------------------------------

def scenario_start_state(ctx):
    app = App(ctx.probe, ctx.exe)
    try:
        # The focus comes with activation, which may follow the first paint.
        s = app.probe.wait(lambda s: s.get("focus") == RECORD, "the focus on Record", 5)
        check(s["caption"] == texts.kCaption, f"caption {s['caption']}")
        style = s["style"]
        WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_THICKFRAME = (
            0x00C00000, 0x00080000, 0x00020000, 0x00010000, 0x00040000)
        check(style & WS_CAPTION == WS_CAPTION and style & WS_SYSMENU and style & WS_MINIMIZEBOX,
              "caption, system menu and minimize box")
        check(not style & WS_MAXIMIZEBOX and not style & WS_THICKFRAME, "no maximize box, fixed border")
        client = s["client"]
        check([client[2] - client[0], client[3] - client[1]] == [319, 163], f"client area 319 x 163: {client}")
        rect = s["rect"]
        mid = ((rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2)
        check(abs(mid[0] - DESKTOP[0] / 2) <= 1 and abs(mid[1] - DESKTOP[1] / 2) <= 1, f"centred: {rect}")
        # Twips / 15 at 96 DPI, relative to the client area.
        places = {RECORD: (360, 360, 1035, 495), LOAD: (1800, 360, 1035, 495), PLAY: (3240, 360, 1155, 495),
                  HIDE: (360, 1200, 2415, 195)}
        for cid, (l, t, w, h) in places.items():
            r = control(s, cid)["rect"]
            got = (r[0] - client[0], r[1] - client[1], r[2] - r[0], r[3] - r[1])
            check(got == (l // 15, t // 15, w // 15, h // 15), f"control {cid} at {got}")
        label = control(s, LABEL)
        check(label["rect"][0] - client[0] == 8 and label["rect"][1] - client[1] == 128, f"label place {label}")
        check(label["text"].startswith(texts.kEscSentence), f"label text {label['text']}")
        names = {RECORD: texts.kRecordButton, LOAD: texts.kLoadButton, PLAY: texts.kPlayButton,
                 HIDE: texts.kHideCheck}
        for cid, text in names.items():
            check(control(s, cid)["text"] == text, f"text of {cid}: {control(s, cid)['text']}")
        enabled = {cid: control(s, cid)["enabled"] for cid in (RECORD, LOAD, PLAY, HIDE)}
        check(enabled == {RECORD: True, LOAD: False, PLAY: False, HIDE: True}, f"start states {enabled}")
        check(control(s, HIDE)["check"] == 1, "the hide box starts checked")
        # Tab order: Play, Record, check box, (label), Load; the disabled ones are skipped.
        order = [c["id"] for c in s["controls"]]
        check(order == [PLAY, RECORD, HIDE, LABEL, LOAD], f"tab order {order}")
        # The label's text colour and the line, from the screen itself.
        lr = label["rect"]
        # On a loaded machine the first paint can come late.
        deadline = time.monotonic() + 5
        while True:
            label_pixels = [p for row in app.probe.pixels(lr[0], lr[1], lr[2] - lr[0], lr[3] - lr[1]) for p in row]
            darkest = min(label_pixels, key=sum)
            if sum(darkest) < 3 * 200 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        check(darkest == (64, 64, 64), f"the label text is drawn in RGB 64, 64, 64: darkest pixel {darkest}")
        line = app.probe.pixels(client[0], client[1] + 1680 // 15 - 1, 319, 3)
        check(all(p == (0, 0, 0) for p in line[1][2:311]), "the line runs from x 1 to 311 at y 112")
        check(line[0][150] != (0, 0, 0) and line[2][150] != (0, 0, 0), "the line is one pixel thick")

        # Cancel in the duration box starts nothing.
        app.click(RECORD)
        box = app.wait_dialog(texts.kRecordTitle)
        press_dialog_button(box, 2)  # IDCANCEL
        s = app.idle(record=True, play=False)

        # The keyboard: focus back on Record, Tab to the check box, Space
        # toggles it, Shift+Tab back, Enter presses Record.
        app.probe.wait(lambda s: s["focus"] == RECORD, "the focus back on Record", 5)
        xdo("key", "Tab")
        app.probe.wait(lambda s: s["focus"] == HIDE, "Tab to the check box", 5)
        xdo("key", "space")
        app.probe.wait(lambda s: control(s, HIDE)["check"] == 0, "Space to clear the check box", 5)
        xdo("key", "space")
        app.probe.wait(lambda s: control(s, HIDE)["check"] == 1, "Space to check it again", 5)
        xdo("key", "shift+Tab")
        app.probe.wait(lambda s: s["focus"] == RECORD, "Shift+Tab back to Record", 5)
        xdo("key", "Return")
        press_dialog_button(app.wait_dialog(texts.kRecordTitle), 2)
        s = app.idle(record=True, play=False)

        screenshot(ctx, rect)
        app.close()
        app.wait_exit()  # nothing recorded: no question
    finally:
        app.kill()


def scenario_record_play_and_close_no(ctx):
    app = App(ctx.probe, ctx.exe)
    try:
        # The five gestures pause 2.6 s and take xdotool's own time besides (the
        # last click starts about 2.9 s in on an idle machine, later under
        # load): a 3 s recording ended before it now and then.
        expected, took = record(app, 4, GESTURES)
        check(3.5 <= took <= 9, f"a 4 s recording took {took:.1f} s")
        ctx.recorded = expected
        # The recording summary shows as the label's tooltip.
        xdo("mousemove", *center(control(app.state, LABEL)["rect"]))
        tips = app.probe.wait(lambda s: any(t for t in s.get("tips", [])), "the summary tooltip", 8)["tips"]
        summary = next(t for t in tips if t)
        for part in ("Resolution  :  1280 x 1024", "Duration    :  4 Sec", "Hide Window :  True",
                     "File Saved  :  False"):
            check(part in summary, f"{part!r} in the summary tooltip {summary!r}")
        xdo("mousemove", 700, 900)
        got, took = play(app, 2)
        check(got == expected * 2, f"two passes replay the clicks at their places:\n  want {expected * 2}\n  got  {got}"
              f"\n  after {took:.2f} s; label {control(app.ended, LABEL)['text']!r}")
        app.close()
        box = app.wait_dialog(texts.kAppTitle)
        check(dialog_text(box) == [texts.kSaveQuestion], f"the save question: {dialog_text(box)}")
        check(default_button(box) == IDYES, f"Yes is the default button: {box}")
        press_dialog_button(box, IDNO)
        app.wait_exit()
        check(not os.path.exists(ctx.script), "No leaves no script file")
    finally:
        app.kill()


def scenario_escape(ctx):
    app = App(ctx.probe, ctx.exe)
    try:
        app.click(HIDE)
        app.probe.wait(lambda s: control(s, HIDE)["check"] == 0, "the hide box to clear", 5)
        app.click(HIDE)
        app.probe.wait(lambda s: control(s, HIDE)["check"] == 1, "the hide box to check again", 5)
        app.click(HIDE)
        app.state = app.probe.wait(lambda s: control(s, HIDE)["check"] == 0, "the hide box to clear", 5)
        _, took = record(app, 20, [], esc_after=4, hidden=False)
        check(took < 10, f"ESC ended a 20 s recording after {took:.1f} s")
        _, took = play(app, 1, esc_after=1)
        check(took < 3, f"ESC ended a 4 s pass after {took:.1f} s")
    finally:
        app.kill()


def scenario_escape_closes_the_end_message(ctx):
    """The Escape that closes the end message belongs to the box: the next
    playback and the next recording run in full."""
    app = App(ctx.probe, ctx.exe)
    try:
        expected, _ = record(app, 3, GESTURES[:3], close_key="Escape")
        got, took = play(app, 1)
        check(got == expected, f"after Escape closed the end message the whole pass replays:\n  want {expected}"
              f"\n  got  {got}\n  after {took:.2f} s")
        record(app, 1, [], close_key="Escape")
        _, took = record(app, 2, [])
        check(took >= 1.8, f"after Escape closed the end message a 2 s recording ended after {took:.1f} s")
    finally:
        app.kill()


def scenario_close_yes_then_load_and_play(ctx):
    app = App(ctx.probe, ctx.exe)
    try:
        expected, _ = record(app, 3, GESTURES[:3])
        app.close()
        box = app.wait_dialog(texts.kAppTitle)
        press_dialog_button(box, IDYES)
        app.wait_exit()
    finally:
        app.kill()
    check(os.path.exists(ctx.script), f"Yes writes {ctx.script}")
    with open(ctx.script, "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    check(lines[-1] == b"", "every line ends with CR LF")
    lines = lines[:-1]
    header = re.fullmatch(rb'"([^"]+)",#TRUE#,"1280 x 1024",(\d+)', lines[0])
    check(header is not None, f"header line {lines[0]!r}")
    count = int(header.group(2))
    check(len(lines) == count + 1, f"{count} samples in {len(lines) - 1} lines")
    check(120 <= count <= 160, f"about 150 samples in 3 s: {count}")
    for line in lines[1:]:
        check(re.fullmatch(rb"-?\d+,-?\d+,(#TRUE#|#FALSE#),(#TRUE#|#FALSE#),(#TRUE#|#FALSE#)", line),
              f"sample line {line!r}")
    pressed = [line for line in lines[1:] if b"#TRUE#" in line]
    for kind, x, y in expected:
        if kind.endswith("DOWN"):
            check(any(line.startswith(f"{x},{y},".encode()) for line in pressed), f"a pressed sample at {x},{y}")

    app = App(ctx.probe, ctx.exe)
    try:
        check(control(app.state, LOAD)["enabled"], "Load script is enabled when the file exists")
        app.click(LOAD)
        s = app.idle(play=True, record=False, hide=False, load=True)
        check(control(s, HIDE)["check"] == 1, "the file's #TRUE# checks the hide box")
        got, _ = play(app, 1)
        check(got == expected, f"the loaded script replays the saved clicks:\n  want {expected}\n  got  {got}")
        app.close()
        app.wait_exit()  # a loaded script is not unsaved: no question
    finally:
        app.kill()


def scenario_hostile_files(ctx):
    hostile = {
        "short": b'"x",#FALSE#,"1280 x 1024",1000\r\n1,2,#FALSE#,#FALSE#,#FALSE#\r\n',
        "huge count": b'"x",#TRUE#,"1280 x 1024",2147483647\r\n',
        "garbage": bytes(range(256)) * 4,
        "bad field": b'"x",#TRUE#,"1280 x 1024",2\r\n1,2,#TRUE#,#MAYBE#,#FALSE#\r\n3,4,#TRUE#,#TRUE#,#TRUE#\r\n',
    }
    for name, content in hostile.items():
        with open(ctx.script, "wb") as f:
            f.write(content)
        app = App(ctx.probe, ctx.exe)
        try:
            app.click(LOAD)
            box = app.wait_dialog(texts.kAppTitle)
            message = "\n".join(dialog_text(box))
            check(message.startswith(texts.kLoadFailed), f"{name}: load failure is reported: {message}")
            press_dialog_button(box, IDOK)
            s = app.idle(record=True, play=False, load=True)
            check(control(s, HIDE)["check"] == 1, f"{name}: the hide box is unchanged")
            app.close()
            app.wait_exit()
        finally:
            app.kill()
    os.remove(ctx.script)


def scenario_foreign_resolution(ctx):
    with open(ctx.script, "wb") as f:
        f.write(b'"2021/6/14 9:05:31",#FALSE#,"800 x 600",3\r\n' +
                b"100,100,#FALSE#,#FALSE#,#FALSE#\r\n" * 3)
    app = App(ctx.probe, ctx.exe)
    try:
        app.click(LOAD)
        app.idle(play=True, record=False)
        check(control(app.state, HIDE)["check"] == 0, "the file's #FALSE# unchecks the hide box")
        for answer in (IDNO, IDYES):
            app.click(PLAY)
            box = app.wait_dialog(texts.kAppTitle)
            check(dialog_text(box) == [texts.kResolutionWarning], f"the resolution warning: {dialog_text(box)}")
            check(default_button(box) == IDYES, f"Yes is the default: {box}")
            press_dialog_button(box, answer)
            if answer == IDNO:
                app.idle(play=True)  # No: no pass count is asked
            else:
                box = app.wait_dialog(texts.kPassesTitle)
                press_dialog_button(box, 2)  # IDCANCEL: no playback
                app.idle(play=True)
        app.close()
        app.wait_exit()
    finally:
        app.kill()
    os.remove(ctx.script)


def pointer_at():
    found = re.match(r"x:(-?\d+) y:(-?\d+)", subprocess.run(["xdotool", "getmouselocation"], capture_output=True,
                                                            text=True).stdout)
    return (int(found.group(1)), int(found.group(2))) if found else None


def scenario_off_desk_question(ctx):
    """A script of this desktop's resolution whose samples lie right of it, as
    a second monitor right of a 1280 x 1024 primary makes them: the program asks,
    with their count, before anything moves; No, its default, moves nothing;
    Yes plays as ever, those samples pinned to the desktop's right edge."""
    at = center(TARGET)
    lines = [b'"2021/6/14 9:05:31",#FALSE#,"1280 x 1024",6']
    lines += [f"{at[0]},{at[1]},#FALSE#,#FALSE#,#FALSE#".encode()] * 2
    lines += [b"1500,300,#TRUE#,#FALSE#,#FALSE#"] + [b"1500,300,#FALSE#,#FALSE#,#FALSE#"] * 3
    with open(ctx.script, "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    app = App(ctx.probe, ctx.exe)
    try:
        app.click(LOAD)
        app.idle(play=True, record=False)
        before = len(app.probe.events())
        app.click(PLAY)
        where = pointer_at()
        box = app.wait_dialog(texts.kAppTitle)
        check(dialog_text(box) == [texts.kOffDeskQuestion % (4, 6)], f"the question: {dialog_text(box)}")
        check(default_button(box) == IDNO, f"No is the default: {box}")
        check(pointer_at() == where and app.probe.events()[before:] == [], "nothing moves while it asks")
        press_dialog_button(box, IDNO)
        where = pointer_at()
        app.idle(play=True)
        time.sleep(0.5)
        check(app.probe.state()["dialogs"] == [], "No asks nothing more")
        check(pointer_at() == where, f"No leaves the pointer where it was: {where}, now {pointer_at()}")
        check(app.probe.events()[before:] == [], f"No plays nothing: {app.probe.events()[before:]}")

        app.click(PLAY)
        press_dialog_button(app.wait_dialog(texts.kAppTitle), IDYES)
        app.answer_input("1", texts.kPassesTitle)
        playing = fixed_start(texts.kNoticePlaying)
        app.probe.wait(lambda s: s["visible"] and not s["dialogs"] and control(s, PLAY)["enabled"]
                       and playing not in control(s, LABEL)["text"], "the playback to end", 20)
        check(pointer_at() == (1279, 300), f"Yes plays, the last samples on the right edge: {pointer_at()}")
        app.close()
        app.wait_exit()
    finally:
        app.kill()
    os.remove(ctx.script)


def set_dpi(ctx, dpi):
    """Restarts Wine with the system DPI at `dpi`, and the probe with it."""
    ctx.probe.stop()
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
    subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", str(dpi), "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
    ctx.probe = ctx.start_probe()


def twips_to_pixels(twips, dpi):
    return (twips * dpi + 720) // 1440


def scenario_dpi(ctx):
    set_dpi(ctx, 144)
    try:
        app = App(ctx.probe, ctx.exe)
        try:
            s = app.state
            client = s["client"]
            # (twips * 144 + 720) / 1440, whole pixels: 150 % of the layout at 96 DPI
            check([client[2] - client[0], client[3] - client[1]] == [479, 245], f"client area at 144 DPI: {client}")
            places = {RECORD: (360, 360, 1035, 495), LOAD: (1800, 360, 1035, 495), PLAY: (3240, 360, 1155, 495),
                      HIDE: (360, 1200, 2415, 195)}
            for cid, twips in places.items():
                r = control(s, cid)["rect"]
                got = [r[0] - client[0], r[1] - client[1], r[2] - r[0], r[3] - r[1]]
                check(got == [twips_to_pixels(t, 144) for t in twips], f"control {cid} at 144 DPI: {got}")
            label = control(s, LABEL)["rect"]
            check([label[0] - client[0], label[1] - client[1], label[2] - label[0]] == [12, 192, 446],
                  f"the label at 144 DPI: {label}")
            # The line, drawn at 150 % too.
            line = app.probe.pixels(client[0], client[1] + 168 - 1, 479, 3)
            check(all(p == (0, 0, 0) for p in line[1][3:467]), "the line runs from x 2 to 468 at y 168")

            # Positions are physical pixels: a recording replays at the very pixels it was made at.
            app.click(HIDE)
            app.state = app.probe.wait(lambda s: control(s, HIDE)["check"] == 0, "the hide box to clear", 5)
            app.click(RECORD)
            app.answer_input("3", texts.kRecordTitle)
            points = [(61, 77), (123, 211), (377, 59), (240, 333), (45, 301)]
            expected = short_clicks(points)
            done = app.wait_dialog(timeout=15)
            press_dialog_button(done, IDOK)
            app.idle(record=True, play=True)
            xdo("mousemove", 700, 900)
            got, took = play(app, 1)
            check(got == expected, f"the clicks replay at their pixels at 144 DPI:\n  want {expected}\n  got  {got}")
            app.close()
            press_dialog_button(app.wait_dialog(texts.kAppTitle), IDYES)
            app.wait_exit()
            with open(ctx.script, "rb") as f:
                header = f.readline()
            check(b'"1280 x 1024"' in header, f"the resolution in physical pixels: {header!r}")
        finally:
            app.kill()
    finally:
        set_dpi(ctx, 96)


def client_size(state):
    client = state["client"]
    return [client[2] - client[0], client[3] - client[1]]


def check_layout(state, dpi, what):
    """The window laid out for `dpi` (or for a font as many times the default
    as `dpi` is 96): its client area and every control at its twips."""
    px = lambda twips: twips_to_pixels(twips, dpi)
    check(client_size(state) == [px(4785), px(2445)], f"{what}: client area {client_size(state)}")
    client = state["client"]
    places = {RECORD: (360, 360, 1035, 495), LOAD: (1800, 360, 1035, 495), PLAY: (3240, 360, 1155, 495),
              HIDE: (360, 1200, 2415, 195)}
    for cid, twips in places.items():
        r = control(state, cid)["rect"]
        got = [r[0] - client[0], r[1] - client[1], r[2] - r[0], r[3] - r[1]]
        check(got == [px(t) for t in twips], f"{what}: control {cid} at {got}")


def check_texts(app, state):
    """The caption, the controls and the notice line in the app's language."""
    t = app.t
    check(state["caption"] == t.kCaption, f"caption {state['caption']}")
    names = {RECORD: t.kRecordButton, LOAD: t.kLoadButton, PLAY: t.kPlayButton, HIDE: t.kHideCheck}
    got = {cid: control(state, cid)["text"] for cid in names}
    check(got == names, f"the controls read {got}")
    label = control(state, LABEL)["text"]
    check(label == t.kEscSentence + "\n" + t.kNoticeIdle, f"the notice line reads {label!r}")


def scenario_english(ctx):
    """On an English desktop the window and its boxes speak English, and a
    recording replays as on any other."""
    app = App(ctx.probe, ctx.exe, language="en")
    try:
        s = app.probe.wait(lambda s: s.get("focus") == RECORD, "the focus on Record", 5)
        check_texts(app, s)
        check_layout(s, 96, "English at 96 DPI")
        screenshot(ctx, s["rect"], "en-96")
        app.click(RECORD)
        box = app.wait_dialog(texts.en.kRecordTitle)
        check(dialog_text(box) == [texts.en.kRecordPrompt], f"the duration prompt in English: {dialog_text(box)}")
        screenshot(ctx, box["rect"], "en-input-box")
        press_dialog_button(box, 2)  # IDCANCEL
        app.idle(record=True)
        app.click(HIDE)
        app.state = app.probe.wait(lambda s: control(s, HIDE)["check"] == 0, "the hide box to clear", 5)
        expected, _ = record(app, 3, GESTURES[:3], hidden=False)
        xdo("mousemove", 700, 900)
        got, took = play(app, 1)
        check(got == expected, f"the English program replays the clicks:\n  want {expected}\n  got  {got}"
              f"\n  after {took:.2f} s")
        close_answering(app, IDNO, "closing in English")
    finally:
        app.kill()


def in_each_language_at(ctx, dpis, run, languages=("zh", "en")):
    """Calls run(dpi, language, app) with the program started at each DPI in
    each language; the DPI goes back to 96 at the end, whatever happens."""
    try:
        for dpi in dpis:
            set_dpi(ctx, dpi)
            for language in languages:
                app = App(ctx.probe, ctx.exe, language=language)
                try:
                    run(dpi, language, app)
                finally:
                    app.kill()
    finally:
        set_dpi(ctx, 96)


def scenario_both_languages_at_high_dpi(ctx):
    """Both languages at 144 and 192 DPI: the layout scales, every text reads
    as it should (pictures with --screenshot)."""
    def run(dpi, language, app):
        s = app.probe.wait(lambda s: s.get("focus") == RECORD, "the focus on Record", 5)
        check_texts(app, s)
        check_layout(s, dpi, f"{language} at {dpi} DPI")
        screenshot(ctx, s["rect"], f"{language}-{dpi}")
        app.close()
        app.wait_exit()

    in_each_language_at(ctx, (144, 192), run)


def scenario_longest_notice_fits(ctx):
    """The longest notice of the idle window ("record again, or play back")
    wraps onto a line more than the idle notice; at 96 and 144 DPI, in each
    language, the window holds all of it (pictures with --screenshot)."""
    def run(dpi, language, app):
        record(app, 1, [])
        s = app.probe.state()
        label = control(s, LABEL)
        check(app.t.kNoticePlayOrRecord in label["text"], f"the notice: {label['text']!r}")
        client, r = s["client"], label["rect"]
        check(r[3] <= client[3], f"{language} at {dpi} DPI: the notice line {r} ends within the client area {client}")
        screenshot(ctx, s["rect"], f"{language}-{dpi}-longest-notice")
        close_answering(app, IDNO, f"{language} at {dpi} DPI: closing")

    in_each_language_at(ctx, (96, 144), run, languages=("zh", "zh_hant", "en"))


def check_input_box(ctx, app, name):
    """Opens the duration's input box: its prompt and its OK and Cancel in the
    app's language, OK the default, each text within its control (a picture
    with --screenshot); Cancel closes it."""
    t = app.t
    app.click(RECORD)
    box = app.wait_dialog(t.kRecordTitle)
    check(dialog_text(box) == [t.kRecordPrompt], f"{name}: the prompt reads {dialog_text(box)}")
    buttons = {c["id"]: c["text"] for c in box["controls"] if c["class"].lower() == "button"}
    check(buttons == {IDOK: t.kOkButton, IDCANCEL: t.kCancelButton}, f"{name}: the buttons read {buttons}")
    check(default_button(box) == IDOK, f"{name}: OK is the default: {default_button(box)}")
    for c in box["controls"]:
        r = c["rect"]
        check(box["rect"][0] <= r[0] and r[2] <= box["rect"][2] and box["rect"][1] <= r[1] and r[3] <= box["rect"][3],
              f"{name}: control {c['id']} {r} within the box {box['rect']}")
    screenshot(ctx, box["rect"], f"{name}-input-box")
    press_dialog_button(box, IDCANCEL)
    app.idle(record=True)


def scenario_input_box_in_each_language(ctx):
    """On a Simplified Chinese, a Traditional Chinese and an English desktop,
    at 96 and 192 DPI, the window and the input box speak the desktop's
    language, the box's OK and Cancel included (pictures with --screenshot)."""
    def run(dpi, language, app):
        s = app.probe.wait(lambda s: s.get("focus") == RECORD, "the focus on Record", 5)
        check_texts(app, s)
        check_layout(s, dpi, f"{language} at {dpi} DPI")
        screenshot(ctx, s["rect"], f"{language}-{dpi}")
        check_input_box(ctx, app, f"{language}-{dpi}")
        app.close()
        app.wait_exit()

    in_each_language_at(ctx, (96, 192), run, languages=("zh", "zh_hant", "en"))


def scenario_high_contrast(ctx):
    """In a high-contrast theme the notice line drops its fixed grey for the
    theme's text colour on its background. Wine keeps high contrast off
    whatever is asked (SPI_SETHIGHCONTRAST does nothing there), so the program
    is told by its test switch; the theme's colours are the system's own, set
    as Windows sets them (SetSysColors)."""
    colours = ctx.probe.ask("colours high")
    text = (colours["btntext"] & 0xFF, (colours["btntext"] >> 8) & 0xFF, colours["btntext"] >> 16)
    face = (colours["btnface"] & 0xFF, (colours["btnface"] >> 8) & 0xFF, colours["btnface"] >> 16)
    try:
        app = App(ctx.probe, ctx.exe, env={"VARNOLT_TEST_HIGH_CONTRAST": "1"})
        try:
            s = app.state
            r = control(s, LABEL)["rect"]
            deadline = time.monotonic() + 5
            while True:
                pixels = [p for row in app.probe.pixels(r[0], r[1], r[2] - r[0], r[3] - r[1]) for p in row]
                if text in pixels or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            counts = {p: pixels.count(p) for p in set(pixels)}
            background = max(counts, key=counts.get)
            check(background == face, f"the notice line's background is the theme's {face}: {background}")
            check(text in counts, f"the notice line's text is drawn in the theme's {text}; colours {sorted(counts)[:8]}")
            check((64, 64, 64) not in counts, "no text in the fixed grey 64, 64, 64")
            screenshot(ctx, s["rect"], "high-contrast")
            app.close()
            app.wait_exit()
        finally:
            app.kill()
    finally:
        ctx.probe.ask("colours restore")


def scenario_larger_text(ctx):
    """Text made bigger (Windows' "Make text bigger") by half: the message font
    half as tall again, and the window and every control grow with it, as at
    144 DPI."""
    ctx.probe.ask("font 18")
    try:
        for language in ("zh", "zh_hant", "en"):
            app = App(ctx.probe, ctx.exe, language=language)
            try:
                s = app.probe.wait(lambda s: s.get("focus") == RECORD, "the focus on Record", 5)
                check_texts(app, s)
                check_layout(s, 144, f"{language} with text at 150 %")
                screenshot(ctx, s["rect"], f"{language}-larger-text")
                check_input_box(ctx, app, f"{language}-larger-text")
                app.close()
                app.wait_exit()
            finally:
                app.kill()
    finally:
        ctx.probe.ask("font restore")


def scenario_hot_key(ctx):
    """While a pass runs ESC is a hot key of the program's, whichever window is in
    front; after the pass other programs receive ESC again."""
    # Five seconds of pointer moves with no button down, which could keep keys from the window in front.
    write_hold_script(ctx.script, 250, 0, 0)
    app = App(ctx.probe, ctx.exe)
    try:
        app.click(LOAD)
        app.idle(play=True, record=False)
        before = len(app.probe.events())
        app.click(PLAY)
        app.answer_input("1", texts.kPassesTitle)
        playing = fixed_start(texts.kNoticePlaying)
        app.probe.wait(lambda s: playing in control(s, LABEL)["text"], "the pass to start", 5)
        app.probe.ask("keys")
        app.probe.wait(lambda s: s["keys_in_front"], "another program's window in front", 5)
        started = time.monotonic()
        xdo("key", "Escape")
        app.probe.wait(lambda s: s["visible"] and control(s, PLAY)["enabled"] and
                       playing not in control(s, LABEL)["text"], "ESC to end the pass", 10)
        took = time.monotonic() - started
        check(took < 2, f"ESC ended the pass after {took:.1f} s")
        during = [e for e in app.probe.events()[before:] if e[0] == "ESC"]
        check(not during, f"the hot key took ESC from the program in front during the pass: {during}")
        time.sleep(0.3)
        app.probe.ask("keys")
        app.probe.wait(lambda s: s["keys_in_front"], "the other program's window in front again", 5)
        xdo("key", "Escape")
        deadline = time.monotonic() + 5
        while not [e for e in app.probe.events()[before:] if e[0] == "ESC"] and time.monotonic() < deadline:
            time.sleep(0.1)
        check([e for e in app.probe.events()[before:] if e[0] == "ESC"],
              f"after the pass another program receives ESC; now {summary(app.probe.state())}")
        app.close()
        app.wait_exit()
    finally:
        app.kill()


def scenario_short_clicks_under_polling(ctx):
    """Another program polls GetAsyncKeyState in a tight loop, taking the
    "pressed since the last call" bit: 5 ms clicks are recorded all the same."""
    app = App(ctx.probe, ctx.exe)
    try:
        app.click(HIDE)
        app.state = app.probe.wait(lambda s: control(s, HIDE)["check"] == 0, "the hide box to clear", 5)
        ctx.probe.ask("spin on")
        try:
            app.click(RECORD)
            app.answer_input("4", texts.kRecordTitle)
            points = [(60 + 40 * i, 60 + 25 * i) for i in range(8)]
            expected = short_clicks(points)
            done = app.wait_dialog(timeout=15)
        finally:
            ctx.probe.ask("spin off")
        press_dialog_button(done, IDOK)
        app.idle(record=True, play=True)
        xdo("mousemove", 700, 900)
        got, _ = play(app, 1)
        lost = [e for e in expected if e not in got]
        check(got == expected, f"every 5 ms click recorded while another program polls; lost {len(lost) // 2} of "
              f"{len(points)}:\n  want {expected}\n  got  {got}")
    finally:
        app.kill()


def windows_folder(variable):
    """A folder the prefix's user has, as a unix path (%TEMP%, %LOCALAPPDATA%)."""
    shown = subprocess.run(["wine", "cmd", "/c", f"echo %{variable}%"], capture_output=True, text=True).stdout
    windows_path = shown.strip().splitlines()[-1].strip()
    unix = subprocess.run(["winepath", "-u", windows_path], capture_output=True, text=True).stdout.strip()
    check(os.path.isdir(unix), f"%{variable}% is {windows_path} ({unix})")
    return unix


def scenario_temporary_folder(ctx):
    """A program opened inside a zip runs from the temporary folder: the script
    goes to LOCALAPPDATA, as for a read-only folder."""
    folder = os.path.join(windows_folder("TEMP"), "Temp1_varnolt-2.0.0-windows-x64.zip", "Varnolt")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(ctx.exe, folder)
    exe = os.path.join(folder, "varnolt.exe")
    kept = os.path.join(local_app_data(), "Varnolt")
    script = os.path.join(kept, "mouseinfo.dat")
    shutil.rmtree(kept, ignore_errors=True)
    try:
        app = App(ctx.probe, exe)
        try:
            record(app, 2, GESTURES[:2])
            app.close()
            press_dialog_button(app.wait_dialog(texts.kAppTitle), IDYES)
            app.wait_exit()
        finally:
            app.kill()
        check(os.path.isfile(script), f"Yes writes {script}")
        check(not os.path.exists(os.path.join(folder, "mouseinfo.dat")), "nothing is written beside the program")
        app = App(ctx.probe, exe)
        try:
            check(control(app.state, LOAD)["enabled"], "Load script is on: the kept script is found")
            app.close()
            app.wait_exit()
        finally:
            app.kill()
    finally:
        shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
        shutil.rmtree(kept, ignore_errors=True)


class Skip(Exception):
    pass


class ReadOnlyFolder:
    """A folder the program cannot write to, even when the tests run as root:
    then a read-only bind mount, undone on the way out."""

    def __init__(self, path):
        self.path = path
        self.mounted = False

    def __enter__(self):
        os.chmod(self.path, 0o555)
        if os.geteuid() == 0:
            if subprocess.run(["mount", "--bind", self.path, self.path], stderr=subprocess.DEVNULL).returncode:
                os.chmod(self.path, 0o755)
                raise Skip("no read-only folder: root may not mount here")
            self.mounted = True
            subprocess.run(["mount", "-o", "remount,ro,bind", self.path], check=True)
        return self

    def __exit__(self, *_):
        if self.mounted:
            subprocess.run(["umount", self.path], check=True)
        os.chmod(self.path, 0o755)


def local_app_data():
    """LOCALAPPDATA of the prefix's user, as a unix path."""
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    found = [os.path.join(users, u, "AppData", "Local") for u in sorted(os.listdir(users))
             if u != "Public" and os.path.isdir(os.path.join(users, u, "AppData", "Local"))]
    check(len(found) == 1, f"one user's LOCALAPPDATA in {users}: {found}")
    return found[0]


def scenario_read_only_folder(ctx):
    """A program the user may not write beside keeps its script in LOCALAPPDATA."""
    if ctx.installed:
        folder = ctx.installed
    else:
        folder = os.path.dirname(ctx.exe) + "-安装"
        os.makedirs(folder, exist_ok=True)
        shutil.copy(ctx.exe, folder)
    exe = os.path.join(folder, "varnolt.exe")
    kept = os.path.join(local_app_data(), "Varnolt")
    script = os.path.join(kept, "mouseinfo.dat")
    shutil.rmtree(kept, ignore_errors=True)
    with ReadOnlyFolder(folder):
        app = App(ctx.probe, exe)
        try:
            check(not control(app.state, LOAD)["enabled"], "Load script is off with no script kept")
            check(not os.path.exists(kept), f"{kept} is made only by a save")
            record(app, 2, GESTURES[:2])
            app.close()
            press_dialog_button(app.wait_dialog(texts.kAppTitle), IDYES)
            app.wait_exit()
        finally:
            app.kill()
        check(os.path.isfile(script), f"Yes writes {script}")
        check(not os.path.exists(os.path.join(folder, "mouseinfo.dat")), "nothing is written beside the program")
        with open(script, "rb") as f:
            check(re.match(rb'"[^"]+",#TRUE#,"1280 x 1024",\d+\r\n', f.read()), "the saved header")

        app = App(ctx.probe, exe)
        try:
            check(control(app.state, LOAD)["enabled"], "Load script is on: the kept script is found")
            app.click(LOAD)
            app.idle(play=True, record=False)
            app.close()
            app.wait_exit()
        finally:
            app.kill()
    shutil.rmtree(kept, ignore_errors=True)


def write_hold_script(path, before, held, after, at=center(TARGET)):
    """A script at this desktop's resolution: the left button up, held, then up again, all at one point."""
    lines = [f'"2021/6/14 9:05:31",#FALSE#,"1280 x 1024",{before + held + after}'.encode()]
    for down in [False] * before + [True] * held + [False] * after:
        lines.append(f"{at[0]},{at[1]},{'#TRUE#' if down else '#FALSE#'},#FALSE#,#FALSE#".encode())
    with open(path, "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")


def write_path_script(path, points):
    """A script at this desktop's resolution that moves through `points` with no button down."""
    lines = [f'"2021/6/14 9:05:31",#FALSE#,"1280 x 1024",{len(points)}'.encode()]
    lines += [f"{x},{y},#FALSE#,#FALSE#,#FALSE#".encode() for x, y in points]
    with open(path, "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")


def scenario_moves_are_input(ctx):
    """A pass's moves reach other programs as input: another program's
    low-level mouse hook sees each sample's move marked injected, its raw-input
    window sees them, and the pointer ends on the last sample's pixel. (Within
    one Wine desktop, Wine turns the X pointer's warps into raw input too, which
    Windows never does: the hook's injected mark is what tells real input. And
    while a low-level hook is in place Wine 8 leaves the X pointer where it was
    for an injected move, and tells it as the pointer's place 100 ms on: where
    the pointer ends is read after a pass with no hook.)"""
    # Across the screen and over the program's own window, which stays shown.
    points = [(300 + 13 * k, 700 - 9 * k) for k in range(50)]
    write_path_script(ctx.script, points)
    app = App(ctx.probe, ctx.exe)
    try:
        app.click(LOAD)
        app.idle(play=True, record=False)
        check(ctx.probe.ask("watch on").get("watching"), "the probe watches the pointer")
        try:
            play(app, 1)
        finally:
            seen = ctx.probe.ask("watch off")
        injected = {tuple(p) for p in seen["injected"]}
        missing = [p for p in points if p not in injected]
        check(not missing, f"the hook saw {len(points) - len(missing)} of {len(points)} samples' moves marked "
              f"injected ({seen['hook_moves']} moves in all); missing {missing[:8]}")
        check(tuple(seen["injected"][-1]) == points[-1], f"the last injected move went to {seen['injected'][-1]}")
        check(seen["raw_moves"] >= len(points), f"the raw-input window saw {seen['raw_moves']} moves")
        xdo("mousemove", 700, 900)
        play(app, 1)
        at = tuple(ctx.probe.ask("cursor")["cursor"])
        check(at == points[-1], f"the pointer ends at {at}, not {points[-1]}")
        app.close()
        app.wait_exit()
    finally:
        app.kill()


def scenario_no_button_left_held(ctx):
    # Each case in a program of its own: a button left down would swallow the next click's press.
    at = center(TARGET)
    cases = [("ESC in the middle of a drag", (5, 150, 5), 1.0),
             ("a recording that ends held", (3, 10, 0), None)]
    for name, (before, held, after), esc_after in cases:
        write_hold_script(ctx.script, before, held, after, at)
        app = App(ctx.probe, ctx.exe)
        try:
            app.click(LOAD)
            app.idle(play=True, record=False)
            got, _ = play(app, 1, esc_after=esc_after)
            check(got == [("LDOWN", *at), ("LUP", *at)], f"{name}: the press is released at the end: {got}")
            app.close()
            app.wait_exit()
        finally:
            app.kill()


def recovery_folder():
    """Where the program keeps the recovery copy of an unsaved recording."""
    return os.path.join(local_app_data(), "Varnolt")


def recovery_copies():
    """The recovery copies there, as unix paths."""
    folder = recovery_folder()
    names = os.listdir(folder) if os.path.isdir(folder) else []
    return sorted(os.path.join(folder, n) for n in names if re.fullmatch(r"recovery-[0-9a-f]{16}\.dat", n))


def after_saved_at(script):
    """A script file's bytes after its first field, the time it was saved."""
    match = re.fullmatch(rb'"[^"\r\n]*"(,.*)', script, re.S)
    check(match is not None, f"a script file starting with its time: {script[:60]!r}")
    return match.group(1)


def close_answering(app, button, what="closing"):
    """Closes the program, which asks to save in its language; answers with
    `button` and waits for the program to end."""
    app.close()
    box = app.wait_dialog(app.t.kAppTitle)
    check(dialog_text(box) == [app.t.kSaveQuestion], f"{what} asks to save: {dialog_text(box)}")
    press_dialog_button(box, button)
    app.wait_exit()


def expect_recovered(app, what):
    """The window as a start that took a recovery copy shows it: the notice says so, Play is on."""
    app.probe.wait(lambda s: texts.kNoticeRecovered in control(s, LABEL)["text"], f"{what}: the recovered notice", 10)
    # Read again: the state that saw the notice may hold buttons read before it.
    s = app.idle(play=True, record=True)
    check(texts.kNoticeRecovered in control(s, LABEL)["text"], f"{what}: the notice stays: {summary(s)}")


def scenario_recovered_after_terminate_process(ctx):
    """TerminateProcess right after a recording: the next start holds the
    recording as unsaved, plays it, asks at closing, and Yes saves the very
    samples the recovery copy kept."""
    app = App(ctx.probe, ctx.exe)
    try:
        expected, _ = record(app, 3, GESTURES[:3])
        copies = recovery_copies()
        check(len(copies) == 1, f"one recovery copy once the recording has ended: {copies}")
        with open(copies[0], "rb") as f:
            kept = f.read()
        app.terminate()
    finally:
        app.kill()
    check(recovery_copies() == copies, f"the copy outlives the program: {recovery_copies()}")

    app = App(ctx.probe, ctx.exe)
    try:
        expect_recovered(app, "after TerminateProcess")
        xdo("mousemove", 700, 900)
        got, _ = play(app, 1)
        check(got == expected, f"the recovered recording replays the clicks:\n  want {expected}\n  got  {got}")
        close_answering(app, IDYES)
    finally:
        app.kill()
    check(os.path.isfile(ctx.script), f"Yes writes {ctx.script}")
    with open(ctx.script, "rb") as f:
        saved = f.read()
    check(after_saved_at(saved) == after_saved_at(kept),
          f"the saved file is the copy but for its time:\n  copy {kept[:80]!r}\n  file {saved[:80]!r}")
    check(not recovery_copies(), f"a saved recording keeps no copy: {recovery_copies()}")


def end_session_by_force(ctx):
    """`wineboot --end-session --force --kill`: every window is asked and told the
    session ends, then every process left is killed, the probe's too; Wine then
    starts afresh. Returns wineboot's status: 0 once every program let the session end."""
    try:
        ended = subprocess.run(["wineboot", "--end-session", "--force", "--kill"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=90).returncode
    except subprocess.TimeoutExpired:
        ended = "no end"
    ctx.probe.stop()
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
    ctx.probe = ctx.start_probe()
    return ended


def scenario_session_forced_to_end(ctx):
    """The session ends by force while a recording made with the window hidden
    runs, and while the box that ends one is up: with no window to ask from, the
    program lets the session end at once, and the next start holds the recording."""
    cases = [("during the recording", 20, GESTURES[:2]), ("with the end box up", 1, [])]
    for name, seconds, gestures in cases:
        shutil.rmtree(recovery_folder(), ignore_errors=True)
        app = App(ctx.probe, ctx.exe)
        try:
            app.click(RECORD)
            app.answer_input(str(seconds), texts.kRecordTitle)
            app.probe.wait(lambda s: not s["visible"], f"{name}: the window to hide while recording", 5)
            perform_gestures(gestures)
            if not gestures:
                done = app.wait_dialog(timeout=seconds + 15)
                check(dialog_text(done) == [texts.kRecordDone], f"{name}: the end box: {dialog_text(done)}")
            ended = end_session_by_force(ctx)
            check(ended == 0, f"{name}: the program lets the session end; wineboot: {ended}")
        finally:
            app.kill()
        check(len(recovery_copies()) == 1, f"{name}: one recovery copy: {recovery_copies()}")
        check(not os.path.exists(ctx.script), f"{name}: nothing saved unasked")

        app = App(ctx.probe, ctx.exe)
        try:
            expect_recovered(app, name)
            close_answering(app, IDNO, f"{name}: closing")
        finally:
            app.kill()
        check(not recovery_copies(), f"{name}: No gives the copy up: {recovery_copies()}")
        check(not os.path.exists(ctx.script), f"{name}: No writes no script")


def end_session_and_wait_dialog(ctx, app):
    """Starts ending the session; returns wineboot's process and the first box the program shows."""
    ending = subprocess.Popen(["wineboot", "--end-session"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # wineboot ends every program it finds, the probe included, once that
    # one has answered; a probe started later is not among them.
    deadline = time.monotonic() + 30
    while True:
        try:
            return ending, app.wait_dialog(texts.kAppTitle, timeout=5)
        except (Failure, OSError):
            if time.monotonic() > deadline:
                ending.kill()
                raise Failure("no box from the program while the session ends")
            ctx.probe.stop()
            ctx.probe = app.probe = ctx.start_probe()


def scenario_session_end_asks_to_save(ctx):
    app = App(ctx.probe, ctx.exe)
    ending = None
    try:
        app.click(HIDE)
        app.state = app.probe.wait(lambda s: control(s, HIDE)["check"] == 0, "the hide box to clear", 5)
        record(app, 1, [], hidden=False)
        ending, box = end_session_and_wait_dialog(ctx, app)
        check(dialog_text(box) == [texts.kSaveQuestion], f"the end of the session asks to save: {dialog_text(box)}")
        check(not os.path.exists(ctx.script), "nothing is written before the answer")
        press_dialog_button(box, IDYES)
        app.wait_exit()
        check(os.path.exists(ctx.script), f"Yes writes {ctx.script} before the session ends")
        with open(ctx.script, "rb") as f:
            header = f.readline()
        check(re.fullmatch(rb'"[^"]+",#FALSE#,"1280 x 1024",\d+\r\n', header), f"the saved header {header!r}")
        check(ending.wait(timeout=30) == 0, "the session ends once the program has closed")
    finally:
        if ending is not None and ending.poll() is None:
            ending.kill()
        app.kill()
        ctx.probe.stop()
        ctx.probe = ctx.start_probe()


def whole_script(path):
    """A script file's bytes after its time, when it is whole; else None."""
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


def box_texts(box):
    return [c["text"] for c in box["controls"] if c["class"].lower() == "static" and c["text"]]


def scenario_two_programs_closed_together(ctx):
    """Two programs from one folder, each holding a large unsaved recording of
    its own (a copy each took at start), closed together with Yes: the script
    file holds one of the two whole, and each program either saved (it
    ended, its copy gone) or said its save failed, its recording then kept
    for the next start."""
    folder = recovery_folder()
    count = 300000
    for round_ in range(3):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        if os.path.exists(ctx.script):
            os.remove(ctx.script)
        recordings = []
        for i, x in enumerate((201, 202)):
            path = os.path.join(folder, f"recovery-00000000000000a{i}.dat")
            with open(path, "wb") as f:
                f.write(f'"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",{count}\r\n'.encode())
                f.write(f"{x},150,#FALSE#,#FALSE#,#FALSE#\r\n".encode() * count)
            recordings.append(whole_script(path))
        apps = []
        try:
            originals = lambda: [n for n in os.listdir(folder)  # noqa: E731
                                 if re.fullmatch(r"recovery-00000000000000a\d\.dat", n)]
            apps.append(App(ctx.probe, ctx.exe))
            ctx.probe.wait(lambda s: len(originals()) == 1, "the first program to take a copy", 30)
            apps.append(App(ctx.probe, ctx.exe))
            ctx.probe.wait(lambda s: not originals() and len(ctx.probe.ask("boxes")["mains"]) == 2,
                           "the second program to take the other", 30)
            check(ctx.probe.ask("close all")["posted"] == 2, "both asked to close")
            ctx.probe.wait(
                lambda s: len([b for b in ctx.probe.ask("boxes")["boxes"] if box_texts(b) == [texts.kSaveQuestion]]) == 2,
                "both to ask to save", 30)
            questions = [b for b in ctx.probe.ask("boxes")["boxes"] if box_texts(b) == [texts.kSaveQuestion]]
            for box in questions:
                ctx.probe.ask(f"answer {box['hwnd']} {IDYES}")
            failed = set()
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                seen = ctx.probe.ask("boxes")
                if not seen["mains"]:
                    break
                for box in seen["boxes"]:
                    said = box_texts(box)
                    if said and said[0].startswith(texts.kSaveFailed) and box["pid"] not in failed:
                        failed.add(box["pid"])
                        ctx.probe.ask(f"answer {box['hwnd']} {IDYES}")  # close without saving
                time.sleep(0.05)
            check(not ctx.probe.ask("boxes")["mains"], f"round {round_ + 1}: both programs ended")
        finally:
            for app in apps:
                app.kill()
        on_disk = whole_script(ctx.script)
        check(on_disk in recordings, f"round {round_ + 1}: the script file holds one of the two recordings whole")
        kept = [whole_script(path) for path in recovery_copies()]
        check(len(kept) == len(failed), f"round {round_ + 1}: a copy kept for each failed save: "
              f"{len(kept)} copies, {len(failed)} failed")
        # Both saved: the last rename's is in place. One failed: its recording
        # is the one kept, the other the one in place.
        check(len(failed) == 0 or sorted(kept + [on_disk]) == sorted(recordings),
              f"round {round_ + 1}: each recording is in place or kept for the next start")
        print(f"    round {round_ + 1}: {2 - len(failed)} saved, {len(failed)} said the save failed", flush=True)
        check(not [n for n in os.listdir(os.path.dirname(ctx.script)) if n.endswith(".tmp")],
              f"round {round_ + 1}: no temporary file is left")


# --- the command line -------------------------------------------------------

def plain(text):
    """A text of core/texts*.h as the command writes it: escapes read, CR LF as LF."""
    read = re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), text)
    return read.replace("\r\n", "\n")


def command(ctx, args, language="zh", console=False, ctrl_c_when=None, during=None, timeout=60):
    """`varnolt ARGS` typed in cmd.exe in the program's folder: cmd finds
    varnolt.com there before varnolt.exe (PATHEXT). Wine gives the programs a
    console when their input is a terminal, as a console window would; their
    output and error are pipes, or with `console` the error is that console
    itself. With `ctrl_c_when`, a file's unix path, the probe runs varnolt.com
    in a console of its own instead and types Ctrl+C there once the file
    exists. `during(process, chunks)` runs while the command does. Returns (status, output, error), the error's console
    rendering as it arrived."""
    locale, _ = LANGUAGES[language]
    environment = dict(os.environ, LOCPATH=LOCALES, LC_ALL=locale, LANG=locale)
    folder = os.path.dirname(ctx.exe)
    if ctrl_c_when is None:
        argv = ["wine", "cmd", "/c", "varnolt " + " ".join(args)]
    else:
        argv = ["wine", ctx.probe_exe, "ctrl-c", "Z:" + ctrl_c_when.replace("/", "\\"), "varnolt.com", *args]
    terminal, tty = pty.openpty()
    error_to = tty if console else subprocess.PIPE
    process = subprocess.Popen(argv, cwd=folder, env=environment, stdin=tty, stdout=subprocess.PIPE,
                               stderr=error_to)
    os.close(tty)
    chunks = {"out": b"", "err": b""}

    def drain(name, fd):
        while True:
            try:
                data = os.read(fd, 4096)
            except OSError:
                return
            if not data:
                return
            chunks[name] += data

    readers = [threading.Thread(target=drain, args=("out", process.stdout.fileno())),
               threading.Thread(target=drain, args=("err", terminal if console else process.stderr.fileno()))]
    for reader in readers:
        reader.start()
    try:
        if during:
            during(process, chunks)
        status = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        subprocess.run(["wine", "taskkill", "/F", "/IM", "varnolt.exe"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        process.kill()
        raise Failure(f"varnolt {' '.join(args)} did not end in {timeout} s")
    finally:
        readers[0].join(timeout=10)
        if console:
            # The console's end of the terminal stays with Wine's console host.
            time.sleep(0.5)
            os.close(terminal)
        readers[1].join(timeout=10)
    return status, chunks["out"].decode("utf-8", "replace"), chunks["err"].decode("utf-8", "replace")


def scenario_command_line_status(ctx):
    """The console companion from cmd: what each command line writes where,
    in the desktop's language, and the status it ends with."""
    usage = {"zh": plain(texts.kUsage), "en": plain(texts.en.kUsage)}
    cases = [  # arguments, language, status, output, error's lines
        (["--version"], "zh", 0, "Varnolt ", []),
        (["--bogus"], "zh", 2, "", ["varnolt: " + plain(texts.kUnknownOption) % "--bogus", usage["zh"]]),
        (["--bogus"], "en", 2, "", ["varnolt: " + plain(texts.en.kUnknownOption) % "--bogus", usage["en"]]),
        (["play", "missing.dat"], "en", 5, "", [plain(texts.en.kLoadFailed)]),
    ]
    for args, language, want_status, want_out, want_err in cases:
        status, out, err = command(ctx, args, language)
        what = f"varnolt {' '.join(args)} ({language})"
        check(status == want_status, f"{what}: status {status}, not {want_status}; error {err!r}")
        check(out.startswith(want_out) and (out != "") == (want_out != ""), f"{what}: output {out!r}")
        for line in want_err:
            check(line in err, f"{what}: {line!r} on standard error: {err!r}")
    # Typed in a console, the help reaches it whole: the scheduling examples are its end.
    status, out, _ = command(ctx, ["--help"], "en")
    check(status == 0 and out.rstrip("\r\n").endswith(plain(texts.en.kHelp).rstrip("\n")[-40:]),
          f"--help: status {status}, output ends {out[-80:]!r}")


def injected_path(seen):
    """The injected moves the probe's hook saw, each run of one position once."""
    path = []
    for point in map(tuple, seen["injected"]):
        if not path or path[-1] != point:
            path.append(point)
    return path


def scenario_command_plays_every_sample(ctx):
    """varnolt play FILE --passes 2 --speed 200: every sample's move reaches
    other programs as injected input on its pixel, pass after pass, with
    the progress drawn in the console, and the status 0."""
    points = [(300 + 13 * k, 700 - 9 * k) for k in range(50)]
    write_path_script(os.path.join(os.path.dirname(ctx.exe), "path.dat"), points)
    check(ctx.probe.ask("watch on").get("watching"), "the probe watches the pointer")
    try:
        started = time.monotonic()
        status, _, err = command(ctx, ["play", "path.dat", "--passes", "2", "--speed", "200"], "en", console=True)
        took = time.monotonic() - started
    finally:
        seen = ctx.probe.ask("watch off")
    check(status == 0, f"status {status}; console {err!r}")
    path = [p for p in injected_path(seen) if p in set(points)]
    check(path == points * 2, f"the hook saw the samples' moves {len(path)} of {2 * len(points)}, in order: "
          f"first differing at {next((i for i, (a, b) in enumerate(zip(path, points * 2)) if a != b), None)}")
    progress = fixed_start(texts.en.kProgressPlay)
    check("\r" + progress in err or err.startswith(progress) or progress in err,
          f"the progress line in the console: {err[:200]!r}")
    check(took < 30, f"two 1 s passes took {took:.1f} s with Wine's start")


def scenario_command_refusals(ctx):
    """A file of another resolution, or with samples right of the desktop,
    is refused without --yes, with the window's question and nothing moved,
    and played with it."""
    folder = os.path.dirname(ctx.exe)
    at = center(TARGET)
    foreign = [b'"2021/6/14 9:05:31",#FALSE#,"800 x 600",3'] + [f"{at[0]},{at[1]},#FALSE#,#FALSE#,#FALSE#".encode()] * 3
    off_desk = ([b'"2021/6/14 9:05:31",#FALSE#,"1280 x 1024",4'] + [f"{at[0]},{at[1]},#FALSE#,#FALSE#,#FALSE#".encode()]
                + [b"1500,300,#FALSE#,#FALSE#,#FALSE#"] * 3)
    cases = [("foreign.dat", foreign, plain(texts.kResolutionWarning), (at[0], at[1])),
             ("off-desk.dat", off_desk, plain(texts.kOffDeskQuestion) % (3, 4), (1279, 300))]
    for name, lines, message, last in cases:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        xdo("mousemove", 700, 900)
        status, _, err = command(ctx, ["play", name])
        check(status == 4, f"{name}: refused with status 4, not {status}: {err!r}")
        check(message in err and plain(texts.kRefusedWithoutYes) in err, f"{name}: the question and the refusal: {err!r}")
        check(pointer_at() == (700, 900), f"{name}: nothing moved: the pointer at {pointer_at()}")
        status, _, err = command(ctx, ["play", name, "--yes"])
        check(status == 0 and err == "", f"{name} --yes: status {status}, {err!r}")
        check(pointer_at() == last, f"{name} --yes: played to {last}: the pointer at {pointer_at()}")


def scenario_command_record_then_play(ctx):
    """varnolt record 3 FILE writes the recording of the clicks made meanwhile
    as the window saves it; varnolt play FILE plays them on the probe's target."""
    folder = os.path.dirname(ctx.exe)
    expected = []

    def gestures(process, chunks):
        # The countdown in the console says the recording runs.
        deadline = time.monotonic() + 30
        while not chunks["err"] and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        expected.extend(perform_gestures(GESTURES[:3]))

    status, _, err = command(ctx, ["record", "3", "out.dat"], console=True, during=gestures)
    check(status == 0, f"record: status {status}: {err!r}")
    check(plain(texts.kRecordSavedTo) % "out.dat" in err, f"record says where it wrote: {err!r}")
    with open(os.path.join(folder, "out.dat"), "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    check(lines[-1] == b"" and b"\n" not in b"".join(lines), "every line ends with CR LF")
    header = re.fullmatch(rb'"[^"]+",#(TRUE|FALSE)#,"1280 x 1024",(\d+)', lines[0])
    check(header, f"the header {lines[0]!r}")
    count = int(header.group(2))
    check(120 <= count <= 160 and len(lines) == count + 2, f"about 150 samples in 3 s: {count}, {len(lines) - 2} lines")
    xdo("mousemove", 700, 900)
    before = len(ctx.probe.events())
    status, _, err = command(ctx, ["play", "out.dat"])
    time.sleep(0.3)
    got = ctx.probe.events()[before:]
    check(status == 0, f"play: status {status}: {err!r}")
    check(got == expected, f"the recording replays the clicks:\n  want {expected}\n  got  {got}")


def scenario_command_ended_from_outside(ctx):
    """Ctrl+C in the console, and taskkill's close, end a playback that holds
    a button: the button is released, the reason is said in the user's words,
    and the status is a shell's for SIGINT (130) and SIGTERM (143)."""
    at = center(TARGET)
    write_hold_script(os.path.join(os.path.dirname(ctx.exe), "hold.dat"), 5, 500, 5, at)

    flag = os.path.join(os.path.dirname(ctx.exe), "ctrl-c.flag")

    def pressed():
        ctx.probe.wait(lambda s: any(e[0] == "LDOWN" for e in ctx.probe.events()[before:]), "the press", 30)

    def ctrl_c(process, chunks):
        pressed()
        open(flag, "w").close()

    def taskkill(process, chunks):
        pressed()
        subprocess.run(["wine", "taskkill", "/IM", "varnolt.exe"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    # Said as the user made them, not as signals, which Windows has none of.
    cases = [("Ctrl+C", dict(ctrl_c_when=flag, during=ctrl_c), 130, texts.kStoppedByCtrlC),
             ("taskkill", dict(during=taskkill), 143, texts.kStoppedByClose)]
    for name, how, want_status, reason in cases:
        if os.path.exists(flag):
            os.remove(flag)
        before = len(ctx.probe.events())
        status, _, err = command(ctx, ["play", "hold.dat", "--loop"], **how)
        time.sleep(0.3)
        got = ctx.probe.events()[before:]
        check(status == want_status, f"{name}: status {status}, not {want_status}: {err!r}")
        check(plain(reason) in err, f"{name}: says why: {err!r}")
        check(got == [("LDOWN", *at), ("LUP", *at)], f"{name}: the press is released: {got}")


def scenario_command_refuses_devices(ctx):
    """varnolt play CON, or a named pipe whose server never writes: refused
    before anything is read, as the Linux program refuses a FIFO, with the
    status of a file that cannot be read (5); the pipe's server sees no client."""
    check(ctx.probe.ask("pipe on").get("listening"), "the probe's pipe waits for a client")
    try:
        for name in ["CON", r"\\.\pipe\varnolt-e2e"]:
            status, _, err = command(ctx, ["play", name], timeout=20)
            check(status == 5, f"{name}: status {status}, not 5: {err!r}")
            check(plain(texts.kNotAFile) in err, f"{name}: says it is not a file: {err!r}")
    finally:
        connected = ctx.probe.ask("pipe off").get("connected")
    check(connected is False, "the pipe's server saw no client")


def wine_processes(image):
    """The ids of this prefix's running processes named `image` (varnolt.exe)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != image[:15]:
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"WINEPREFIX=" + os.environ["WINEPREFIX"].encode() + b"\0" in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def scenario_command_ends_with_its_companion(ctx):
    """taskkill /F on varnolt.com in the middle of a playback ends varnolt.exe
    with it: the pointer stops moving, and no varnolt.exe is left."""
    points = [(200 + (13 * k) % 800, 200 + (7 * k) % 600) for k in range(500)]  # 10 s
    write_path_script(os.path.join(os.path.dirname(ctx.exe), "long.dat"), points)
    xdo("mousemove", 700, 900)

    def kill(process, chunks):
        deadline = time.monotonic() + 30
        while pointer_at() == (700, 900) and time.monotonic() < deadline:
            time.sleep(0.05)
        subprocess.run(["wine", "taskkill", "/F", "/IM", "varnolt.com"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    try:
        command(ctx, ["play", "long.dat"], during=kill, timeout=30)
        time.sleep(0.5)
        stopped = pointer_at()
        time.sleep(1.0)
        check(stopped != (700, 900), "the playback had started")
        check(pointer_at() == stopped and stopped != points[-1],
              f"the playback stopped at {stopped}, before its end {points[-1]}: now at {pointer_at()}")
        check(not wine_processes("varnolt.exe"), "no varnolt.exe is left")
    finally:
        subprocess.run(["wine", "taskkill", "/F", "/IM", "varnolt.exe"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


class PointerTimes:
    """When the X pointer first left `start` and first reached `end`, read
    every millisecond on a thread of its own through Xlib, without starting a
    process (which on a loaded machine can hold up Wine's own threads)."""

    def __init__(self, start, end):
        self.start, self.end = start, end
        self.left = self.reached = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch)
        self._thread.start()

    def _watch(self):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        ulong, int_, uint = ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
        x11.XQueryPointer.argtypes = [ctypes.c_void_p, ulong] + [ctypes.POINTER(ulong)] * 2 + \
            [ctypes.POINTER(int_)] * 4 + [ctypes.POINTER(uint)]
        display = x11.XOpenDisplay(None)
        if not display:
            return
        root = x11.XDefaultRootWindow(display)
        r, c, mask = ulong(), ulong(), uint()
        x, y, wx, wy = int_(), int_(), int_(), int_()
        while not self._stop.is_set():
            x11.XQueryPointer(display, root, r, c, x, y, wx, wy, mask)
            now, at = time.monotonic(), (x.value, y.value)
            if self.left is None and at != self.start:
                self.left = now
            if at == self.end:
                self.reached = now
                break
            time.sleep(0.001)
        x11.XCloseDisplay(display)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return None if self.left is None or self.reached is None else self.reached - self.left


def scenario_command_ticks_from_wines_start(ctx):
    """Right after a fresh wineserver start, as when the first commands are
    typed into a new console: a playback at 200 % and one at 400 % each take
    the time their samples say, from their first move to their last (a
    correctness check of the tick period, with generous bounds: a tick every
    20 ms would double the first and quadruple the second)."""
    samples = 200
    points = [(100 + 5 * k, 150 + 3 * k) for k in range(samples)]
    write_path_script(os.path.join(os.path.dirname(ctx.exe), "fast.dat"), points)
    ctx.probe.stop()
    subprocess.run(["wineserver", "-k"])
    subprocess.run(["wineserver", "-w"])
    try:
        for speed in (200, 400):
            expected = (samples - 1) * 0.02 * 100 / speed
            xdo("mousemove", 700, 900)
            times = PointerTimes((700, 900), points[-1])
            try:
                status, _, err = command(ctx, ["play", "fast.dat", "--speed", str(speed)], timeout=60)
            finally:
                took = times.stop()
            check(status == 0, f"--speed {speed}: status {status}: {err!r}")
            check(took is not None, f"--speed {speed}: the pointer went from the first sample to the last")
            print(f"    --speed {speed}: {took:.2f} s from the first move to the last, the samples say {expected:.2f} s",
                  flush=True)
            check(0.9 * expected <= took <= 1.5 * expected + 0.2,
                  f"--speed {speed}: {took:.2f} s, not about {expected:.2f} s")
    finally:
        ctx.probe = ctx.start_probe()


NOTEPAD_LINE = "alpha bravo charlie delta echo foxtrot"


def notepad(probe, what=""):
    return probe.ask(f"notepad {what}".strip())


def cell_centre(edit, index):
    """The middle of character `index` on the first line."""
    (x, y), (next_x, _) = edit["chars"][index], edit["chars"][index + 1]
    return (x + next_x) // 2, y + 5


def scenario_drag_selects_the_same_span(ctx):
    """A span of Notepad's text selected by a press followed at once by the
    drag, 12 px a step, is recorded with the press and the release where they
    were made: played back, it selects the same span."""
    text_file = os.path.join(os.path.dirname(ctx.exe), "span.txt")
    with open(text_file, "w", encoding="ascii") as f:
        f.write(NOTEPAD_LINE)
    editor = subprocess.Popen(["wine", "notepad", "Z:" + text_file.replace("/", "\\")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        deadline = time.monotonic() + 20
        edit = notepad(ctx.probe)
        while not (edit.get("found") and len(edit["chars"]) == len(NOTEPAD_LINE)) and time.monotonic() < deadline:
            time.sleep(0.2)
            edit = notepad(ctx.probe)
        check(edit.get("found") and len(edit["chars"]) == len(NOTEPAD_LINE), f"Notepad shows the line: {edit}")
        # Clear of the program's window, which comes back in front of it.
        edit = notepad(ctx.probe, "place")
        time.sleep(0.3)
        edit = notepad(ctx.probe)
        start, end = cell_centre(edit, 6), cell_centre(edit, 23)  # "b" of "bravo", "t" of "delta"
        drag = ["mousemove", start[0], start[1], "mousedown", 1]
        for x in range(start[0] + 12, end[0], 12):
            drag += ["mousemove", x, start[1], "sleep", 0.008]
        drag += ["mousemove", end[0], end[1], "sleep", 0.1, "mouseup", 1]
        app = App(ctx.probe, ctx.exe)
        app.click(RECORD)
        app.answer_input("3", app.t.kRecordTitle)
        app.probe.wait(lambda s: not s["visible"], "the window to hide while recording", 5)
        time.sleep(0.3)
        xdo(*drag)
        made = notepad(ctx.probe)["sel"]
        check(made[0] == 6 and made[1] >= 23, f"the hand selected from the b of bravo to delta: {made}")
        done = app.wait_dialog(timeout=20)
        press_dialog_button(done, IDOK)
        app.idle(record=True, play=True)
        cleared = notepad(ctx.probe, "clear")["sel"]
        check(cleared[0] == cleared[1], f"nothing selected before the playback: {cleared}")
        play(app, 1)
        played = notepad(ctx.probe)["sel"]
        check(played == made, f"the playback selects the same span: {played}, the hand {made}")
        app.close()
        box = app.wait_dialog(texts.kAppTitle)
        press_dialog_button(box, IDNO)
        app.wait_exit()
    finally:
        if app:
            app.kill()
        subprocess.run(["wine", "taskkill", "/F", "/IM", "notepad.exe"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        editor.wait(timeout=10)


SCENARIOS = [
    ("start state, layout and texts", scenario_start_state),
    ("record, play twice, close with No", scenario_record_play_and_close_no),
    ("ESC ends a recording and a pass", scenario_escape),
    ("Escape closing the end message ends no later engine", scenario_escape_closes_the_end_message),
    ("close with Yes, load the script and play it", scenario_close_yes_then_load_and_play),
    ("hostile script files", scenario_hostile_files),
    ("a script from another resolution warns before playing", scenario_foreign_resolution),
    ("a script whose samples lie right of the desktop asks before moving", scenario_off_desk_question),
    ("the layout and the pointer at 144 DPI", scenario_dpi),
    ("an English desktop: English texts, a recording and its replay", scenario_english),
    ("both languages at 144 and 192 DPI", scenario_both_languages_at_high_dpi),
    ("the input box speaks each language at 96 and 192 DPI", scenario_input_box_in_each_language),
    ("the longest notice fits the window at 96 and 144 DPI", scenario_longest_notice_fits),
    ("a high-contrast theme colours the notice line", scenario_high_contrast),
    ("larger text grows the window and its controls", scenario_larger_text),
    ("ESC is the engine's hot key during a pass and other programs' after it", scenario_hot_key),
    ("5 ms clicks are recorded while another program polls the keys", scenario_short_clicks_under_polling),
    ("a program folder under %TEMP% keeps the script in LOCALAPPDATA", scenario_temporary_folder),
    ("a read-only program folder keeps the script in LOCALAPPDATA", scenario_read_only_folder),
    ("no button is left held when a playback ends", scenario_no_button_left_held),
    ("a pass's moves are input that other programs see", scenario_moves_are_input),
    ("the end of the session asks to save an unsaved recording", scenario_session_end_asks_to_save),
    ("a recording survives TerminateProcess and is saved from its copy", scenario_recovered_after_terminate_process),
    ("a session ended by force keeps the recording for the next start", scenario_session_forced_to_end),
    ("two programs closed together lose nothing", scenario_two_programs_closed_together),
    ("command line: the console companion's output and status", scenario_command_line_status),
    ("command line: a playback puts every sample on its pixel", scenario_command_plays_every_sample),
    ("command line: another resolution or samples off the desk refused without --yes", scenario_command_refusals),
    ("command line: record, then play the recording", scenario_command_record_then_play),
    ("command line: Ctrl+C and taskkill end a playback, its button released", scenario_command_ended_from_outside),
    ("command line: CON and a named pipe are refused before anything is read", scenario_command_refuses_devices),
    ("command line: killing varnolt.com ends its playback", scenario_command_ends_with_its_companion),
    ("command line: 200 % and 400 % keep their ticks from Wine's start", scenario_command_ticks_from_wines_start),
    ("a drag over Notepad's text selects the same span when played", scenario_drag_selects_the_same_span),
]


class Context:
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", help="varnolt.exe as built, copied into --folder to run")
    parser.add_argument("--probe", required=True, help="varnolt_probe.exe as built")
    parser.add_argument("--folder", required=True, help="unix path of the program's folder inside the prefix")
    parser.add_argument("--screenshot", help="where to save a picture of the window")
    parser.add_argument("--only", help="run only the scenarios whose name contains this")
    parser.add_argument("--installed", help="unix path of a folder holding varnolt.exe as unpacked from the zip")
    parser.add_argument("--program-folder", help="unix path of a folder whose varnolt.exe runs where it is (as an "
                        "installer put it), instead of --exe")
    parser.add_argument("--repeat", type=int, default=1, help="run the scenarios this many times (to chase flakes)")
    args = parser.parse_args()

    if bool(args.exe) == bool(args.program_folder):
        parser.error("one of --exe and --program-folder is needed")
    os.makedirs(args.folder, exist_ok=True)
    ctx = Context()
    if args.program_folder:
        ctx.exe = os.path.join(args.program_folder, "varnolt.exe")
    else:
        ctx.exe = os.path.join(args.folder, "varnolt.exe")
        shutil.copy(args.exe, ctx.exe)
        # Its console companion, which the build makes beside it.
        shutil.copy(os.path.join(os.path.dirname(args.exe), "varnolt.com"), args.folder)
    ctx.script = os.path.join(os.path.dirname(ctx.exe), "mouseinfo.dat")
    if os.path.exists(ctx.script):
        os.remove(ctx.script)
    ctx.screenshot = args.screenshot
    ctx.installed = args.installed
    log = os.path.join(args.folder, "probe-target.log")
    locales = tempfile.TemporaryDirectory(prefix="varnolt-locales.")
    make_locales(locales.name)
    ctx.probe_exe = os.path.abspath(args.probe)
    ctx.start_probe = lambda: Probe(args.probe, log, "Z:" + log.replace("/", "\\"))
    ctx.probe = ctx.start_probe()

    passed = failed = 0
    try:
        for name, run in SCENARIOS * args.repeat:
            if args.only and args.only not in name:
                continue
            # Wine's input and window timing under a loaded machine now and then
            # upsets a scenario; a second failure in a row is the program's.
            for attempt in (1, 2):
                if os.path.exists(ctx.script):
                    os.remove(ctx.script)
                # No scenario starts with another's recovery copy, which the
                # program would take as its own.
                shutil.rmtree(recovery_folder(), ignore_errors=True)
                started = time.monotonic()
                try:
                    run(ctx)
                    passed += 1
                    print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
                    break
                except Skip as why:
                    print(f"SKIP {name}: {why}", flush=True)
                    break
                except Exception as error:  # one broken scenario must not hide the others
                    where = traceback.extract_tb(error.__traceback__)[-1]
                    verdict = "RETRY" if attempt == 1 else "FAIL"
                    print(f"{verdict} {name}: {type(error).__name__}: {error} (e2e.py line {where.lineno})",
                          flush=True)
                    if attempt == 2:
                        failed += 1
                    else:
                        ctx.probe.stop()  # a fresh probe: its log and its window start clean
                        ctx.probe = ctx.start_probe()
    finally:
        ctx.probe.stop()
    print(f"e2e: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
