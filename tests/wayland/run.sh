#!/usr/bin/env bash
# The Linux program on a real Wayland compositor, through XWayland: Debian's
# weston with XWayland, nested in a virtual X server (weston's headless
# backend gives XWayland no seat, and XWayland 22.1 then crashes on the first
# XTest motion). The program must start, say once that only X11 windows can be
# recorded and played, and a recording over an X11 probe window must play
# back to it.
#
#   tests/wayland/run.sh SOURCE_DIR BUILD_DIR
#
# Needs weston, xwayland, Xvfb, xdotool, xwininfo. Prints "N passed, N failed" last.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
    exit 2
fi
SRC=$(cd "$1" && pwd) || exit 2
BUILD=$(cd "$2" && pwd) || exit 2
APP_BIN=$BUILD/app/linux/varnolt
PROBE=$BUILD/tests/e2e_linux/varnolt_probe
for tool in weston Xwayland Xvfb xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
NOTICE=$(sed -n 's/.*kNoticeX11Only = "\(.*\)";/\1/p' "$SRC/ui/texts.h")
[ -n "$NOTICE" ] || { echo "no kNoticeX11Only in ui/texts.h" >&2; exit 2; }

. "$SRC/tests/e2e_linux/x_session.sh"
x_session_begin wayland VARNOLT_E2E_KEEP
export QT_FATAL_WARNINGS=1


start_xvfb HOST_DISPLAY || { echo "cannot start Xvfb" >&2; exit 2; }
SOCKET=varnolt-$$
DISPLAY=$HOST_DISPLAY weston --backend=x11-backend.so --width=1024 --height=768 --xwayland --socket="$SOCKET" \
    --idle-time=0 >"$WORK/weston.log" 2>&1 &
PIDS+=($!)
xwayland_display() { sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$WORK/weston.log" | grep .; }
if ! wait_until 20 xwayland_display; then
    fail "weston starts with XWayland" "$(tail -n 20 "$WORK/weston.log")"
    echo "$PASSED passed, $FAILED failed"
    exit 1
fi
export DISPLAY=$(xwayland_display)
# XWayland starts on the first connection.
if wait_until 20 x_server_up "$DISPLAY"; then
    pass "XWayland answers on $DISPLAY"
else
    fail "XWayland answers on $DISPLAY" "$(tail -n 20 "$WORK/weston.log")"
fi
# The server alone must tell: the session's own signs are left out.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

APP_PID=
MAIN=
find_main() { xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Varnolt v2\.0$' | head -n 1 | grep .; }
state_has() {
    local s word
    s=$(cat "$WORK/state" 2>/dev/null)
    for word in "$@"; do [[ " $s " == *" $word "* ]] || return 1; done
}
expect_state() {
    local seconds=$1
    shift
    wait_until "$seconds" state_has "$@" || { echo "state is '$(cat "$WORK/state")', expected $*"; return 1; }
}
label_says() { grep -qF "$1" "$WORK/state.label"; }
focused_dialog() {
    local f
    f=$(xdotool getwindowfocus 2>/dev/null) || return 1
    [ -n "$f" ] && [ "$f" != "$MAIN" ] && [ "$(xdotool getwindowname "$f" 2>/dev/null)" = "$1" ]
}
answer_dialog() { # TITLE SECONDS KEYS...
    local title=$1 seconds=$2
    shift 2
    wait_until "$seconds" focused_dialog "$title" || { echo "no dialog '$title' got the focus"; return 1; }
    xdotool key --clearmodifiers "$@"
}
click_control() { # record|play
    case $1 in
        record) xdotool mousemove --window "$MAIN" 58 40 click 1 ;;
        play) xdotool mousemove --window "$MAIN" 254 40 click 1 ;;
    esac
}

# The probe: an X11 window under the path, logging what reaches it.
PROBE_LOG=$WORK/probe.log
"$PROBE" log "$PROBE_LOG" 100 100 400 300 &
PIDS+=($!)
wait_until 10 grep -q ready "$PROBE_LOG" || fail "the X11 probe window opens" "no ready line"
probe_events() { # MARK: presses and releases after line MARK, with their places
    tail -n +"$(($1 + 1))" "$PROBE_LOG" | awk '$1 == "press" || $1 == "release" { print $1, $2, $3, $4 }'
}

mkdir -p "$WORK/app"
cp "$APP_BIN" "$WORK/app/varnolt"
(cd "$WORK/app" && exec env VARNOLT_TEST_STATE_FILE="$WORK/state" ./varnolt >"$WORK/app.log" 2>&1) &
APP_PID=$!
PIDS+=("$APP_PID")
if wait_until 15 find_main; then
    MAIN=$(find_main)
    pass "the program starts on XWayland"
    check "the label says only X11 windows can be recorded and played" wait_until 3 label_says "$NOTICE"
else
    fail "the program starts on XWayland" "no window"
fi

record_over_probe() {
    # Click the window first: under weston, a window takes keys once activated.
    click_control record
    answer_dialog "录制时请勿改变屏幕分辨率" 5 ctrl+a 2 Return || return 1
    expect_state 3 recordTimer=1 || return 1
    xdotool mousemove 150 150 sleep 0.2 mousemove 250 180 sleep 0.2 click 1 sleep 0.2 \
        mousemove 320 260 sleep 0.2 click 3 sleep 0.2
    answer_dialog "Varnolt" 5 Return || return 1
    expect_state 3 record=1 play=1 visible=1
}
if [ -n "$MAIN" ]; then
    check "a recording over the X11 probe window" record_over_probe
    check "once something started, the label gives its usual notice" bash -c "! grep -qF '$NOTICE' '$WORK/state.label'"
    MARK=$(wc -l <"$PROBE_LOG")
    xdotool mousemove 600 600
    click_control play
    if answer_dialog "回放次数设置" 5 ctrl+a 1 Return && expect_state 3 playTimer=1; then
        expect_state 10 playTimer=0 play=1 visible=1 >/dev/null
        sleep 0.2
        check "plays back to the probe: the same clicks at the same places" test \
            "$(probe_events "$MARK" | tr '\n' ';')" = "press 1 250 180;release 1 250 180;press 3 320 260;release 3 320 260;"
    else
        fail "playback starts" "$(cat "$WORK/state")"
    fi
    "$PROBE" close "$MAIN"
    answer_dialog "Varnolt" 5 n
    check "the program ends when closed" wait_until 10 bash -c "! kill -0 $APP_PID"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
