#!/usr/bin/env python3
"""The Linux program on a real Wayland compositor, through XWayland: weston
nested in the session's Xvfb. The program must start, say once that only X11
windows can be recorded and played, and a recording over an X11 probe window
must play back to it.

    scenarios.py --build BUILD_DIR [--keep] | --list

Needs weston and Xwayland besides what the Linux end-to-end scenarios need.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_linux"))
from harness import Failure, Probe, main, scenario, texts, wait_until, xdo  # noqa: E402


def label(app):
    try:
        with open(app.state_file + ".label", encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def record_over_probe(app):
    # A click, not a key: under weston a window takes keys only once activated.
    app.click("record")
    app.wait_dialog(texts.kRecordTitle)
    app.answer_dialog("ctrl+a", "2", "Return")
    app.expect_state(3, "recordTimer=1")
    xdo("mousemove", 150, 150, "sleep", 0.2, "mousemove", 250, 180, "sleep", 0.2, "click", 1, "sleep", 0.2,
        "mousemove", 320, 260, "sleep", 0.2, "click", 3, "sleep", 0.2, check=True)
    app.wait_dialog(texts.kAppTitle)
    app.answer_dialog("Return")
    app.expect_state(3, "record=1", "play=1", "visible=1")


def clicks_since(probe, mark):
    return [" ".join(line.split()[:4]) for line in probe.lines()[mark:] if line.startswith(("press", "release"))]


def same_clicks(expected, seen):
    if expected != seen:
        raise Failure(f"saw {'; '.join(seen)}")


def use_xwayland(s):
    os.environ["DISPLAY"] = s.start_weston()
    # The server alone must tell: the session's own signs are left out.
    for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
        os.environ.pop(name, None)


@scenario("xwayland")
def xwayland(s):
    if not s.check("weston starts with XWayland, and XWayland answers", use_xwayland, s):
        return
    probe = Probe(s, "x11")
    app = s.start_app(s.new_folder("app"), seconds=15)
    s.check("the label says only X11 windows can be recorded and played",
            lambda: wait_until(3, lambda: texts.kNoticeX11Only in label(app)))
    if not s.check("a recording over the X11 probe window", record_over_probe, app):
        return
    s.check("once something started, the label gives its usual notice",
            lambda: texts.kNoticeX11Only not in label(app))

    mark = probe.mark()
    xdo("mousemove", 600, 600, check=True)
    app.click("play")
    app.wait_dialog(texts.kPassesTitle)
    app.answer_dialog("ctrl+a", "1", "Return")
    if s.check("playback starts", app.expect_state, 3, "playTimer=1"):
        wait_until(10, lambda: app.state_has("playTimer=0", "play=1", "visible=1"))
        time.sleep(0.2)
        s.check("plays back to the probe: the same clicks at the same places", same_clicks,
                ["press 1 250 180", "release 1 250 180", "press 3 320 260", "release 3 320 260"],
                clicks_since(probe, mark))
    app.close()
    app.wait_dialog(texts.kAppTitle)
    app.answer_dialog("n")
    s.check("the program ends when closed", lambda: app.wait_exit(10) == 0)


if __name__ == "__main__":
    sys.exit(main())
