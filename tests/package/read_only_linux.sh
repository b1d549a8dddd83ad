#!/usr/bin/env bash
# The Linux program run from a folder the user cannot write to, as when it is
# installed: it records, saves into XDG_DATA_HOME/varnolt, and a second start
# loads the script back from there.
#
#   tests/package/read_only_linux.sh FOLDER PROBE
#
# FOLDER holds the program `varnolt`; it is made read-only for the run (for
# root, which may write anywhere, by a read-only bind mount in a private mount
# namespace). PROBE is the end-to-end probe client. Prints "ok"/"FAIL" lines
# and "N passed, N failed" last; exits 77 when no folder can be made read-only.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 FOLDER PROBE" >&2
    exit 2
fi
FOLDER=$(cd "$1" && pwd) || exit 2
PROBE=$2

if [ "$(id -u)" = 0 ] && [ -z "${VARNOLT_PRIVATE_MOUNTS:-}" ]; then
    unshare -m --propagation private true 2>/dev/null ||
        { echo "SKIP: root without a private mount namespace has no read-only folder"; exit 77; }
    exec env VARNOLT_PRIVATE_MOUNTS=1 unshare -m --propagation private bash "$0" "$@"
fi
if [ "$(id -u)" = 0 ]; then
    mount --bind "$FOLDER" "$FOLDER" && mount -o remount,ro,bind "$FOLDER" ||
        { echo "SKIP: no read-only bind mount for root here"; exit 77; }
else
    chmod a-w "$FOLDER"
    trap 'chmod u+w "$FOLDER"' EXIT
fi
if touch "$FOLDER/.writable" 2>/dev/null; then
    rm -f "$FOLDER/.writable"
    echo "SKIP: $FOLDER stays writable"
    exit 77
fi

. "$(dirname "$0")/../e2e_linux/x_session.sh"
x_session_begin read-only VARNOLT_E2E_KEEP
[ "$(id -u)" = 0 ] || trap 'chmod u+w "$FOLDER"; x_session_end' EXIT
export QT_FATAL_WARNINGS=1
export XDG_DATA_HOME=$WORK/data HOME=$WORK/home
mkdir -p "$HOME"
KEPT=$XDG_DATA_HOME/varnolt/mouseinfo.dat


start_xvfb DISPLAY || { echo "cannot start Xvfb" >&2; exit 2; }
export DISPLAY

APP_PID=
MAIN=
find_main() { xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Varnolt v2\.0$' | head -n 1 | grep .; }
start_app() {
    rm -f "$WORK/state"
    (cd "$WORK" && exec env VARNOLT_TEST_STATE_FILE="$WORK/state" "$FOLDER/varnolt" >"$WORK/app.log" 2>&1) &
    APP_PID=$!
    PIDS+=("$APP_PID")
    wait_until 10 find_main || return 1
    MAIN=$(find_main)
}
app_gone() { ! kill -0 "$APP_PID" 2>/dev/null; }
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
focused_dialog() {
    local f
    f=$(xdotool getwindowfocus 2>/dev/null) || return 1
    [ -n "$f" ] && [ "$f" != "$MAIN" ] && [ "$(xdotool getwindowname "$f" 2>/dev/null)" = "$1" ]
}
answer_dialog() { # TITLE SECONDS KEYS...: waits for the dialog, then types into it
    local title=$1 seconds=$2
    shift 2
    wait_until "$seconds" focused_dialog "$title" || { echo "no dialog '$title'"; return 1; }
    xdotool key --clearmodifiers "$@"
}
click_control() { # record|load: the control's centre, pixels at 96 DPI
    case $1 in
        record) xdotool mousemove --window "$MAIN" 58 40 click 1 ;;
        load) xdotool mousemove --window "$MAIN" 154 40 click 1 ;;
    esac
}

record_and_save() {
    click_control record
    answer_dialog "录制时请勿改变屏幕分辨率" 5 ctrl+a 1 Return || return 1
    xdotool mousemove 200 200 sleep 0.3 mousemove 260 240 sleep 0.3 click 1
    answer_dialog "Varnolt" 5 Return || return 1
    expect_state 3 record=1 play=1 visible=1 || return 1
    "$PROBE" close "$MAIN"
    answer_dialog "Varnolt" 5 Return || return 1
    wait_until 10 app_gone || { echo "the program did not end"; return 1; }
}
kept_script_is_whole() {
    [ -f "$KEPT" ] || { echo "no $KEPT"; ls -lR "$WORK/data" "$FOLDER"; return 1; }
    head -n 1 "$KEPT" | grep -qaP '^"[^"]+",#TRUE#,"1280 x 1024",[0-9]+\r$' || { echo "header: $(head -n 1 "$KEPT")"; return 1; }
    [ ! -e "$FOLDER/mouseinfo.dat" ] || { echo "a file beside the program"; return 1; }
    [ "$(stat -c %a "$XDG_DATA_HOME/varnolt")" = 700 ] || { echo "folder mode $(stat -c %a "$XDG_DATA_HOME/varnolt")"; return 1; }
}

if start_app; then
    check "from a read-only folder: starts with Load script off" expect_state 3 record=1 load=0 play=0
    check "nothing is made in XDG_DATA_HOME before a save" test ! -e "$XDG_DATA_HOME/varnolt"
    check "records and saves into XDG_DATA_HOME/varnolt" record_and_save
    check "the script kept there is whole, none beside the program" kept_script_is_whole
else
    fail "the program starts from a read-only folder" "no window"
fi

if start_app; then
    check "a second start finds the kept script" expect_state 3 record=1 load=1
    click_control load
    check "and loads it back" expect_state 5 record=0 play=1
    "$PROBE" close "$MAIN"
    check "closing after a load ends at once" wait_until 10 app_gone
else
    fail "the program starts again" "no window"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
