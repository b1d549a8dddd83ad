#!/usr/bin/env bash
# End-to-end tests of the Linux program on a virtual X server of their own.
# xdotool plays the user's hand; the probe client logs what reaches its window.
#
#   tests/e2e_linux/run.sh BUILD_DIR
#
# Needs Xvfb, xdotool and xwininfo (x11-utils). Prints "N passed, N failed" last; exits non-zero on
# any failure.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
BUILD=$(cd "$1" && pwd) || exit 2
APP_BIN=$BUILD/app/linux/varnolt
PROBE=$BUILD/tests/e2e_linux/varnolt_probe
for tool in Xvfb xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
for file in "$APP_BIN" "$PROBE"; do
    [ -x "$file" ] || { echo "$file is missing: build the project first" >&2; exit 2; }
done

. "$(dirname "$0")/x_session.sh"
x_session_begin e2e VARNOLT_E2E_KEEP
export QT_FATAL_WARNINGS=1

PASSED=0
FAILED=0
pass() {
    PASSED=$((PASSED + 1))
    echo "ok   $1"
}
fail() {
    FAILED=$((FAILED + 1))
    echo "FAIL $1: $2"
    if [ -n "${APP_LOG:-}" ] && [ -s "$APP_LOG" ]; then sed 's/^/     | /' "$APP_LOG" | tail -n 20; fi
}
# check NAME COMMAND...: one scenario step, passed when COMMAND succeeds.
check() {
    local name=$1
    shift
    local why
    if why=$("$@" 2>&1); then pass "$name"; else fail "$name" "${why:-failed}"; fi
}

start_xvfb MAIN_DISPLAY || { echo "cannot start Xvfb" >&2; exit 2; }
export DISPLAY=$MAIN_DISPLAY

# --------------------------------------------------------------- functions --

# The program copied alone into a folder of its own, as a user would keep it.
new_folder() {
    local dir=$WORK/$1
    mkdir -p "$dir"
    cp "$APP_BIN" "$dir/varnolt"
    echo "$dir"
}

APP_PID=
MAIN=
APP_DIR=
APP_LOG=
start_app() { # FOLDER: starts the program there and waits for its window
    APP_DIR=$1
    APP_LOG=$APP_DIR/app.log
    rm -f "$APP_DIR/state"
    (cd "$APP_DIR" && exec env VARNOLT_TEST_STATE_FILE="$APP_DIR/state" ./varnolt >"$APP_LOG" 2>&1) &
    APP_PID=$!
    PIDS+=("$APP_PID")
    MAIN=
    wait_until 10 find_main || return 1
    MAIN=$(find_main)
}
find_main() { xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Varnolt v2\.0$' | head -n 1 | grep .; }

app_running() { kill -0 "$APP_PID" 2>/dev/null; }
APP_CODE=
wait_app_exit() { # SECONDS: waits for the program to end; its exit code goes to APP_CODE
    APP_CODE=timeout
    wait_until "$1" bash -c "! kill -0 $APP_PID 2>/dev/null" || return 1
    wait "$APP_PID"
    APP_CODE=$?
}

state() { cat "$APP_DIR/state" 2>/dev/null; }
state_has() { # WORD...: the state file holds every word, e.g. playTimer=0
    local s
    s=$(state)
    for word in "$@"; do [[ " $s " == *" $word "* ]] || return 1; done
}
expect_state() { # SECONDS WORD...
    local seconds=$1
    shift
    wait_until "$seconds" state_has "$@" || {
        echo "state is '$(state)', expected $*"
        return 1
    }
}

# Focus follows each new dialog, so the focused window tells which is open.
DIALOG=
focused_dialog() { # TITLE
    local f
    f=$(xdotool getwindowfocus 2>/dev/null) || return 1
    [ -n "$f" ] && [ "$f" != "$MAIN" ] || return 1
    [ "$(xdotool getwindowname "$f" 2>/dev/null)" = "$1" ] || return 1
    echo "$f"
}
wait_dialog() { # TITLE [SECONDS]
    wait_until "${2:-5}" focused_dialog "$1" || {
        echo "no dialog titled '$1' got the focus"
        return 1
    }
    DIALOG=$(focused_dialog "$1")
}
# Types into the dialog that has the focus and waits for it to go, so that a
# later wait cannot mistake it for the next dialog.
answer_dialog() { # KEYS...
    xdotool key --clearmodifiers "$@"
    wait_until 5 dialog_gone "$DIALOG"
}
dialog_gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }

# Control centres in the window's client area, in pixels at 96 DPI.
click_control() { # record|load|play|hide
    local x y
    case $1 in
        record) x=58 y=40 ;;
        load) x=154 y=40 ;;
        play) x=254 y=40 ;;
        hide) x=31 y=86 ;;
    esac
    xdotool mousemove --window "$MAIN" "$x" "$y" click 1
}

PROBE_PID=
PROBE_LOG=
start_probe() { # NAME: a window under the recorded path, logging what reaches it
    PROBE_LOG=$WORK/$1.probe
    "$PROBE" log "$PROBE_LOG" 100 100 400 300 &
    PROBE_PID=$!
    PIDS+=("$PROBE_PID")
    wait_until 5 grep -q ready "$PROBE_LOG"
}
stop_probe() { kill "$PROBE_PID" 2>/dev/null; }
probe_mark() { wc -l <"$PROBE_LOG"; }
# The probe's lines after MARK as "at X Y" for each new position, and button events.
probe_events() { # MARK
    tail -n +"$(($1 + 1))" "$PROBE_LOG" | awk '
        $1 == "enter" || $1 == "motion" { pos = $2 " " $3; if (pos != last) print "at " pos; last = pos; next }
        $1 == "press" || $1 == "release" { pos = $3 " " $4; if (pos != last) print "at " pos; last = pos; print }'
}

# The hand's path while recording: positions held 100 ms or more, so every
# one is sampled; clicks of 5 ms, shorter than a tick (left and middle), and
# longer ones (left and right). A short click falls between two samples three
# times in four, so two of them catch a lost press nearly always.
PATH_START="150 150"
hand_path() {
    xdotool sleep 0.15 \
        mousemove 200 150 sleep 0.1 \
        mousemove 250 160 sleep 0.06 mousedown 1 sleep 0.005 mouseup 1 sleep 0.1 \
        mousemove 300 200 sleep 0.1 mousedown 1 sleep 0.1 mouseup 1 sleep 0.1 \
        mousemove 350 250 sleep 0.1 mousedown 3 sleep 0.06 mouseup 3 sleep 0.1 \
        mousemove 400 300 sleep 0.1 mousedown 2 sleep 0.005 mouseup 2 sleep 0.1 \
        mousemove 420 320 sleep 0.1
}
# What one pass of its playback must bring to the probe, in order.
EXPECTED_PASS="at 150 150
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
at 420 320"

same_events() { # EXPECTED ACTUAL
    [ "$1" = "$2" ] && return 0
    echo "events differ (expected < > seen):"
    diff <(echo "$1") <(echo "$2") | head -n 20
    return 1
}

record_path() { # SECONDS: records while the hand moves along the path
    click_control record
    wait_dialog "录制时请勿改变屏幕分辨率" || return 1
    xdotool type "$1"
    xdotool mousemove $PATH_START
    answer_dialog Return
    expect_state 3 recordTimer=1 visible=0 || return 1
    hand_path
    wait_dialog "Varnolt" "$(($1 + 3))" || return 1
    state_has recordTimer=0 || return 1
    answer_dialog Return
    expect_state 3 record=1 play=1 visible=1
}

play() { # PASSES: starts a playback
    click_control play
    wait_dialog "回放次数设置" || return 1
    xdotool type "$1"
    answer_dialog Return
    expect_state 3 playTimer=1
}

close_app() { "$PROBE" close "$MAIN"; }

# --------------------------------------------------------------- scenarios --

MAIN_STATE_IDLE="record=1 load=0 play=0 hide=1 hideValue=1 recordTimer=0 playTimer=0 visible=1"

# 1. Start states, with and without a script file beside the program.
A=$(new_folder a)
if start_app "$A"; then
    check "starts with Record on, Load script and Play off" expect_state 3 $MAIN_STATE_IDLE
    check "window is 319 x 163 with its caption" bash -c \
        "xdotool getwindowgeometry $MAIN | grep -q 'Geometry: 319x163'"
    # The focus starts on Record: the space bar opens its prompt; an empty
    # answer records nothing.
    xdotool key space
    if wait_dialog "录制时请勿改变屏幕分辨率"; then
        answer_dialog ctrl+a BackSpace Return
        check "an empty duration starts no recording" expect_state 2 $MAIN_STATE_IDLE
    else
        fail "the focus starts on Record" "space opened no prompt"
    fi
else
    fail "program starts and shows its window" "no window"
fi

# 2. Record a path with clicks, play it twice over the probe.
start_probe recorded
check "recording ends after its duration with the end message" record_path 2
MARK=$(probe_mark)
if play 2; then
    expect_state 12 playTimer=0 play=1 visible=1 >/dev/null
    sleep 0.2
    check "two passes bring the exact path and every click to the probe" \
        same_events "$EXPECTED_PASS"$'\n'"$EXPECTED_PASS" "$(probe_events "$MARK")"
else
    fail "playback starts" "$(state)"
fi

# 3. ESC ends a pass at once.
if play 1; then
    sleep 0.5
    t0=$(now_ms)
    xdotool key Escape
    if expect_state 2 playTimer=0 play=1 visible=1 >/dev/null; then
        elapsed=$(($(now_ms) - t0))
        check "ESC ends a pass at once (${elapsed} ms)" test "$elapsed" -lt 300
    else
        fail "ESC ends a pass" "$(state)"
    fi
else
    fail "playback for ESC starts" "$(state)"
fi

# 4. Close after a recording and save: the file beside the program, exactly.
close_app
if wait_dialog "Varnolt"; then
    answer_dialog Return
    wait_app_exit 10
    check "closing after Yes ends the program" test "$APP_CODE" = 0
else
    fail "closing after a recording asks to save" "no question"
fi
check_script_file() { # FILE COUNT
    local file=$1 count=$2
    [ -f "$file" ] || { echo "no $file"; return 1; }
    local lines
    lines=$(wc -l <"$file")
    [ "$lines" -eq $((count + 1)) ] || { echo "$lines lines for $count samples"; return 1; }
    [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ] || { echo "last line not ended by CR LF"; return 1; }
    head -n 1 "$file" | grep -qaP '^"[^"]+",#TRUE#,"1280 x 1024",'"$count"'\r$' ||
        { echo "header: $(head -n 1 "$file" | od -c | head -n 3)"; return 1; }
    local bad
    bad=$(tail -n +2 "$file" | grep -vaP '^-?[0-9]+,-?[0-9]+,#(TRUE|FALSE)#,#(TRUE|FALSE)#,#(TRUE|FALSE)#\r$' | head -n 3)
    [ -z "$bad" ] || { echo "bad sample lines: $bad"; return 1; }
    # Every sampled position lies on the hand's path or is where it started.
    local off
    off=$(tail -n +2 "$file" | cut -d, -f1,2 | sort -u |
        grep -vxE '150,150|200,150|250,160|300,200|350,250|400,300|420,320' | head -n 3)
    [ -z "$off" ] || { echo "positions off the path: $off"; return 1; }
    tail -n +2 "$file" | grep -q '^250,160,#TRUE#,#FALSE#,#FALSE#' || { echo "the 5 ms click is missing"; return 1; }
}
# 2 s at 50 samples a second keeps 99 samples.
check "Yes writes mouseinfo.dat beside the program in the script format" check_script_file "$A/mouseinfo.dat" 99
SAVED_SUM=$(md5sum <"$A/mouseinfo.dat" 2>/dev/null)

# 5. Start again with the file: Load script on; load and play it.
if start_app "$A"; then
    check "starts with Load script on when the file exists" expect_state 3 \
        record=1 load=1 play=0 hide=1 recordTimer=0 playTimer=0 visible=1
    click_control load
    check "loading locks Record and enables Play" expect_state 5 record=0 load=1 play=1 hide=0 hideValue=1
    MARK=$(probe_mark)
    if play 1; then
        expect_state 8 playTimer=0 play=1 visible=1 >/dev/null
        sleep 0.2
        check "the loaded script brings the same events to the probe" \
            same_events "$EXPECTED_PASS" "$(probe_events "$MARK")"
    else
        fail "playback of the loaded script starts" "$(state)"
    fi
    close_app
    wait_app_exit 5
    check "closing after a load ends at once, without a question" test "$APP_CODE" = 0
else
    fail "program starts again" "no window"
fi
stop_probe

# 6. ESC ends a recording at once; No on closing leaves the earlier file alone.
if start_app "$A"; then
    # Tab goes from Record to the check box; unchecked, the window stays up.
    xdotool key Tab space
    check "Tab and space uncheck the hide box" expect_state 2 hideValue=0
    click_control record
    if wait_dialog "录制时请勿改变屏幕分辨率"; then
        xdotool type 10
        answer_dialog Return
        check "with the box unchecked the window stays up while recording" expect_state 3 recordTimer=1 visible=1
        sleep 0.5
        t0=$(now_ms)
        xdotool key Escape
        if expect_state 2 recordTimer=0 >/dev/null; then
            elapsed=$(($(now_ms) - t0))
            check "ESC ends a recording at once (${elapsed} ms)" test "$elapsed" -lt 300
        else
            fail "ESC ends a recording" "$(state)"
        fi
        wait_dialog "Varnolt" && answer_dialog Return
    else
        fail "recording for ESC starts" "no input box"
    fi
    close_app
    if wait_dialog "Varnolt"; then
        answer_dialog n
        wait_app_exit 10
        check "closing after No ends the program" test "$APP_CODE" = 0
    else
        fail "closing after a recording asks to save" "no question"
    fi
    check "No leaves the earlier file untouched" test "$(md5sum <"$A/mouseinfo.dat")" = "$SAVED_SUM"
else
    fail "program starts for the ESC recording" "no window"
fi

# 7. Hostile files through Load script: a message, and the program keeps what it had.
H=$(new_folder hostile)
cp "$A/mouseinfo.dat" "$H/mouseinfo.dat"
if start_app "$H"; then
    record_path 1 >/dev/null || fail "recording before the hostile loads" "$(state)"
    HAD="record=1 load=1 play=1 hide=1 recordTimer=0 playTimer=0 visible=1"
    hostile() { # NAME: loads the file written beforehand through the window
        click_control load
        if wait_dialog "Varnolt" 10; then
            answer_dialog Return
            check "$1: a message, and the program keeps its recording" expect_state 2 $HAD
        else
            fail "$1: a message" "none shown; state $(state)"
        fi
        app_running || fail "$1: the program keeps running" "it ended"
    }
    HOSTILE=$H/mouseinfo.dat
    printf 'not a script at all\r\n' >"$HOSTILE"
    hostile "malformed header"
    printf '"x",#TRUE#,"1280 x 1024",3\r\n1,2,#TRUE#,#FALSE#\r\n' >"$HOSTILE"
    hostile "short sample line"
    printf '"x",#TRUE#,"1280 x 1024",500\r\n1,2,#FALSE#,#FALSE#,#FALSE#\r\n3,4,#FALSE#,#FALSE#,#FALSE#\r\n' >"$HOSTILE"
    hostile "truncated file"
    printf '"x",#TRUE#,"1280 x 1024",2147483647\r\n1,2,#FALSE#,#FALSE#,#FALSE#\r\n' >"$HOSTILE"
    hostile "huge count"
    printf '"x",#TRUE#,"1280 x 1024",99999999999999999999\r\n' >"$HOSTILE"
    hostile "count out of range"
    head -c 3000000 /dev/urandom >"$HOSTILE"
    hostile "random bytes"
    if app_running; then
        start_probe hostile
        MARK=$(probe_mark)
        if play 1; then
            expect_state 5 playTimer=0 >/dev/null
            check "after the hostile loads the recording still plays" \
                bash -c "[ -n \"\$(tail -n +$((MARK + 1)) $PROBE_LOG | grep -m1 press)\" ]"
        else
            fail "playback after the hostile loads" "$(state)"
        fi
        stop_probe
        close_app
        wait_dialog "Varnolt" && answer_dialog n
        wait_app_exit 10 >/dev/null
    fi
else
    fail "program starts for the hostile files" "no window"
fi
APP_LOG=

# 8. Clear refusals instead of crashes.
NOX=$(new_folder nox)
err=$(cd "$NOX" && env -u DISPLAY -u WAYLAND_DISPLAY ./varnolt 2>&1 >/dev/null)
code=$?
check "without a display: exit code 1 and one line on stderr" \
    test "$code" = 1 -a "$(printf '%s\n' "$err" | wc -l)" = 1 -a -n "$err"
err=$(cd "$NOX" && QT_QPA_PLATFORM=offscreen ./varnolt 2>&1 >/dev/null)
code=$?
refused_for_platform() { [ "$code" = 1 ] && [[ $err == *xcb* ]] || { echo "code $code: $err"; return 1; }; }
check "on a non-X11 Qt platform: exit code 1 and a reason" refused_for_platform

if start_xvfb BARE_DISPLAY -extension XTEST; then
    (cd "$NOX" && DISPLAY=$BARE_DISPLAY exec ./varnolt >"$NOX/app.log" 2>&1) &
    APP_PID=$!
    PIDS+=("$APP_PID")
    box_shown() {
        DISPLAY=$BARE_DISPLAY xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Varnolt$' 2>/dev/null | grep .
    }
    if wait_until 10 box_shown; then
        pass "an X server without XTEST: a message box"
        DISPLAY=$BARE_DISPLAY "$PROBE" close "$(box_shown | head -n 1)"
        wait_app_exit 5
        check "an X server without XTEST: exit code 1 once the box closes" test "$APP_CODE" = 1
    else
        fail "an X server without XTEST: a message box" "$(cat "$NOX/app.log")"
    fi
else
    fail "a second X server without XTEST starts" "Xvfb refused"
fi

# 9. Every kind of text in the duration and pass-count boxes.
. "$(dirname "$0")/typed_boxes.sh"

# ==================================================== ticks and X input --
# Self-contained: its own folder, program, probe and tick log.

KEY_FLOOD=$BUILD/tests/e2e_linux/varnolt_key_flood
TK=$(new_folder ticks)
TK_LOG=$TK/ticks.log
monotonic_us() { python3 -c 'import time; print(int(time.monotonic() * 1e6))'; }
# The R or P timer's ticks in its last run of the tick log.
last_run_ticks() { # TAG
    awk -v tag="$1" '$1 == tag && $2 == "start" { n = 0 } $1 == tag && $2 == "tick" { n++ } END { print n + 0 }' "$TK_LOG"
}
last_stop_us() { awk -v tag="$1" '$1 == tag && $2 == "stop" { t = $3 } END { print t }' "$TK_LOG"; }
xvfb_rss_kib() {
    local pid
    pid=$(tr -d ' ' <"/tmp/.X${MAIN_DISPLAY#:}-lock")
    awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status"
}
# Records SECONDS while the hand moves along the path; closes the end message with Escape.
record_path_closed_by_escape() { # SECONDS
    click_control record
    wait_dialog "录制时请勿改变屏幕分辨率" || return 1
    xdotool type "$1"
    xdotool mousemove $PATH_START
    answer_dialog Return
    expect_state 3 recordTimer=1 || return 1
    hand_path
    wait_dialog "Varnolt" "$(($1 + 3))" || return 1
    answer_dialog Escape
    expect_state 3 record=1 play=1 visible=1
}
# Records SECONDS with the hand still; the microseconds from Enter to the end go to TOOK_US.
TOOK_US=
record_still() { # SECONDS
    click_control record
    wait_dialog "录制时请勿改变屏幕分辨率" || return 1
    xdotool type "$1"
    local enter
    enter=$(python3 -c 'import subprocess, time
t = time.monotonic()
subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
print(int(t * 1e6))') || return 1
    wait_until 5 dialog_gone "$DIALOG"
    wait_dialog "Varnolt" "$(($1 + 5))" || return 1
    TOOK_US=$(($(last_stop_us R) - enter))
    answer_dialog Return
    expect_state 3 record=1 play=1 visible=1
}

if VARNOLT_TICK_LOG=$TK_LOG start_app "$TK"; then
    start_probe ticks
    # Escape closes the end message, as it closes any message box: the press
    # belongs to the box, not to the playback or the recording after it.
    check "a recording whose end message is closed with Escape" record_path_closed_by_escape 2
    MARK=$(probe_mark)
    if play 1; then
        expect_state 8 playTimer=0 play=1 visible=1 >/dev/null
        sleep 0.2
        check "after Escape closed the end message, the whole pass reaches the probe" \
            same_events "$EXPECTED_PASS" "$(probe_events "$MARK")"
    else
        fail "playback after Escape closed the end message" "$(state)"
    fi
    check "another recording closed with Escape" record_path_closed_by_escape 1
    check "a 1 s recording after it ends with its message" record_still 1
    check_ticks() { [ "$(last_run_ticks R)" = 51 ] || { echo "$(last_run_ticks R) ticks"; return 1; }; }
    check "after Escape closed the end message, a 1 s recording runs all its 51 ticks" check_ticks

    # A million keys typed into another window while the program is idle:
    # the program reads its raw events as they come, so the server keeps no
    # backlog for it and the next recording does not wait for one.
    RSS0=$(xvfb_rss_kib)
    FLOOD_S=$("$KEY_FLOOD" 1000000)
    RSS_PEAK=$(xvfb_rss_kib)
    # While the program catches up the server holds what it has not yet read;
    # once it has, nothing is left.
    server_flat() { [ $(($(xvfb_rss_kib) - RSS0)) -lt 8192 ]; }
    wait_until 5 server_flat
    RSS1=$(xvfb_rss_kib)
    check "a million key presses elsewhere (${FLOOD_S} s): the X server's memory comes back ($RSS0 KiB, $RSS_PEAK at the end, $RSS1 after)" \
        server_flat
    if record_still 1; then
        in_time() { [ "$TOOK_US" -lt 1100000 ] || { echo "ended ${TOOK_US} us after Enter"; return 1; }; }
        check "after them a 1 s recording ends within 1.1 s of Enter ($((TOOK_US / 1000)) ms)" in_time
        check "  and runs all its 51 ticks" check_ticks
    else
        fail "a 1 s recording after a million key presses" "$(state)"
    fi
    stop_probe
    close_app
    wait_dialog "Varnolt" && answer_dialog n
    wait_app_exit 10 >/dev/null
else
    fail "program starts for the tick and input checks" "no window"
fi
APP_LOG=

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
