#!/usr/bin/env bash
# Benchmarks of the Linux program on a virtual X server of their own: start-up
# time, tick period and CPU while recording and playing, memory of a long
# recording, and the ticks against a plain C loop under load. Run by hand;
# takes about three minutes, and four more for limit.
#
#   bench/linux/run.sh BUILD_DIR [startup|startup-sets|command-start|ticks|memory|limit]...
#
# limit reads VARNOLT_LIMIT_SECONDS (60), VARNOLT_LIMIT_SPINNERS (2: busy
# shells beside it; 0 for a quiet machine), VARNOLT_LIMIT_ROUNDS (1) and
# VARNOLT_LIMIT_HIDE (0; 1 hides the window while it records and plays) and
# VARNOLT_LIMIT_SERVER_SLICES (0; 1 has both X servers ask short time slices
# for the playing, as the program's engine does).
#
# Needs Xvfb, xdotool and xwininfo, and the program built in BUILD_DIR.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [startup|startup-sets|command-start|ticks|memory|limit]..." >&2
    exit 2
fi
BUILD=$(cd "$1" && pwd) || exit 2
shift
WHAT=${*:-startup ticks memory}
HERE=$(cd "$(dirname "$0")" && pwd)
APP_BIN=$BUILD/linux/varnolt
[ -x "$APP_BIN" ] || { echo "$APP_BIN is missing: build the project first" >&2; exit 2; }

. "$HERE/../../tests/e2e_linux/x_session.sh"
x_session_begin bench VARNOLT_BENCH_KEEP
start_xvfb DISPLAY || { echo "cannot start Xvfb" >&2; exit 2; }
SERVER=${PIDS[-1]}
export DISPLAY

APP_PID=
APP_DIR=
MAIN=
start_app() { # FOLDER [ENV=VALUE...]
    APP_DIR=$1
    shift
    cp "$APP_BIN" "$APP_DIR/varnolt"
    # In Chinese, whose dialog titles the steps below wait for.
    (cd "$APP_DIR" && exec env LANGUAGE=zh_CN VARNOLT_TEST_STATE_FILE="$APP_DIR/state" "$@" ./varnolt >"$APP_DIR/app.log" 2>&1) &
    APP_PID=$!
    PIDS+=("$APP_PID")
    wait_until 10 find_main || { echo "no window" >&2; exit 1; }
    MAIN=$(find_main)
}
find_main() { xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Varnolt v2\.0$' | head -n 1 | grep .; }
state_has() {
    local s
    read -r s <"$APP_DIR/state" 2>/dev/null
    for word in "$@"; do [[ " $s " == *" $word "* ]] || return 1; done
}
# Waits like wait_until, but starts no process: a fork on the loaded machine
# here can hold a core for 0.1 s and more, stalling whichever loop runs on it,
# so nothing is started while a loop is measured.
mkfifo "$WORK/nap"
exec {NAP_FD}<>"$WORK/nap"
quiet_wait() { # SECONDS COMMAND...
    local limit=$((${EPOCHREALTIME/./} / 1000 + ${1%.*} * 1000))
    shift
    until "$@"; do
        ((${EPOCHREALTIME/./} / 1000 >= limit)) && return 1
        read -r -t 0.05 -u "$NAP_FD" _
    done
}
focused_is() { [ "$(xdotool getwindowname "$(xdotool getwindowfocus)" 2>/dev/null)" = "$1" ]; }
open_dialog() { # TITLE CLICK-COMMAND: a click made as the window comes up can be lost, so it is repeated
    local try
    for try in 1 2 3; do
        "$2"
        wait_until 5 focused_is "$1" && return 0
    done
    echo "no dialog '$1'" >&2
    exit 1
}
dialog() { # TITLE XDOTOOL-ARGS...: waits for the dialog to have the focus, types into it
    local title=$1
    shift
    wait_until 30 focused_is "$title" || { echo "no dialog '$title'" >&2; exit 1; }
    xdotool "$@"
}
click() { # X Y in the window
    xdotool mousemove --window "$MAIN" "$1" "$2" click 1
}
click_record() { click 58 40; }
click_load() { click 154 40; }
click_play() { click 254 40; }
click_hide() { click 40 86; }
close_app() {
    xdotool windowunmap "$MAIN" >/dev/null 2>&1
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
}
kib() { awk -v key="$1:" '$1 == key { print $2 }' /proc/"$APP_PID"/status; }

# Period, jitter and drift of the first run of one timer in the log.
tick_report() { # LOG TAG NAME EXPECTED_TICKS
    local log=$1 tag=$2 name=$3 expected=$4 start ticks
    start=$(awk -v tag="$tag" '$1 == tag && $2 == "start" { print $3; exit }' "$log")
    ticks=$(awk -v tag="$tag" '$1 == tag && $2 == "start" { n++ } $1 == tag && $2 == "stop" && n { exit }
                               $1 == tag && $2 == "tick" { print $3 }' "$log")
    local count last
    count=$(grep -c . <<<"$ticks")
    last=$(tail -n 1 <<<"$ticks")
    awk 'NR > 1 { print $1 - previous } { previous = $1 }' <<<"$ticks" | sort -n | awk -v name="$name" '
        { d[NR] = $1 } END { printf "%s: period median %.3f ms, min %.3f ms, max %.3f ms, p1 %.3f ms, p99 %.3f ms\n",
                                    name, d[int((NR + 1) / 2)] / 1000, d[1] / 1000, d[NR] / 1000,
                                    d[int(NR * 0.01) + 1] / 1000, d[int(NR * 0.99)] / 1000 }'
    awk -v name="$name" -v n="$count" -v expected="$expected" -v span="$((last - start))" 'BEGIN {
        printf "%s: %d ticks (expected %d); the last %.4f s after the start, expected %.4f s: off by %+.3f %%\n",
            name, n, expected, span / 1e6, expected * 0.02, (span / 1e6 - expected * 0.02) / (expected * 0.02) * 100 }'
}

# The CPU the program logged for one timer's first run, against its span.
timer_cpu() { # LOG TAG NAME
    awk -v tag="$2" -v name="$3" '$1 == tag && $2 == "start" && !start { start = $3 }
        $1 == tag && $2 == "stop" && start && !stop { stop = $3 }
        $1 == tag && $2 == "cpu" && stop { printf "%s: CPU %.2f %% of a core\n", name, $3 / (stop - start) * 100; exit }' "$1"
}

build_bench_tools() {
    cmake -S "$HERE" -B "$WORK/bench-build" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$WORK/bench-build" >/dev/null
}

# "p99 P ms, max M ms" of the numbers (microseconds) on stdin.
p99_max() { sort -n | awk '{ e[NR] = $1 } END { printf "p99 %.3f ms, max %.3f ms", e[int(NR * 0.99)] / 1000, e[NR] / 1000 }'; }

# Against the 20 ms grid of one timer's first run in a log: ticks, ticks lost
# (deadlines passed with no tick), interval error, and CPU (given, or logged).
limit_report() { # LOG TAG NAME [CPU_PERCENT]
    local run
    run=$(awk -v tag="$2" '$1 == tag && $2 == "start" && !s { s = 1; print; next }
                           s && $1 == tag && $2 == "tick" && !e { print } s && $1 == tag && $2 == "stop" { e = 1 }
                           e && $1 == tag && $2 == "cpu" { print; exit }' "$1")
    local errors summary
    errors=$(awk '$2 == "tick" { if (n++) { e = $3 - last - 20000; print e < 0 ? -e : e } last = $3 }' <<<"$run" | p99_max)
    summary=$(awk -v cpu="${4:-}" '$2 == "start" { start = $3 } $2 == "tick" { n++; last = $3 }
                                 $2 == "cpu" && cpu == "" { cpu = sprintf("%.2f", $3 / (last - start) * 100) }
                                 END { printf "%d ticks, %d lost, CPU %s %% of a core", n, int((last - start) / 20000 + 0.5) - n, cpu }' <<<"$run")
    echo "$3: $summary; interval error $errors"
}
# The intervals between the pointer motions an observer saw, against 20 ms.
# Read by the observer (which waits for its turn on the CPU too), and as the
# server stamped them when it made the event (to the millisecond).
motion_report() { # LOG NAME
    local read server
    read=$(awk '{ if (n++) { d = $3 - last; if (d < 500000) { e = d - 20000; print e < 0 ? -e : e } } last = $3 }' "$1" | p99_max)
    server=$(awk '{ if (n++) { d = ($4 - last) * 1000; if (d < 500000) { e = d - 20000; print e < 0 ? -e : e } } last = $4 }' "$1" | p99_max)
    echo "$2: $(wc -l <"$1") motions; interval error as read $read; as the server stamped them $server"
}
# From each playing tick to the server's stamp on its motion: both read the
# monotonic clock, the server in whole milliseconds, so the figure is too
# (0: in the tick's millisecond).
server_delay() { # TICK_LOG MOTION_LOG NAME
    awk '
        FNR == 1 { file++ }
        file == 1 && $1 == "P" && $2 == "tick" { t[++nt] = int($3 / 1000) }
        file == 2 { while (k < nt && t[k + 1] <= $4) k++; if (k) print $4 - t[k] }
    ' "$1" "$2" | sort -n | awk -v name="$3" '{ d[NR] = $1 }
        END { printf "%s: from tick to the server'"'"'s stamp median %d ms, p99 %d ms, max %d ms\n",
                     name, d[int((NR + 1) / 2)], d[int(NR * 0.99)], d[NR] }'
}
# Replay span over recording span: slots 1..n were sampled on recording ticks
# 2..n+1 and replayed on playback ticks 1..n.
span_ratio() { # RECORD_LOG PLAY_LOG NAME
    awk -v name="$3" '
        FNR == 1 { file++ }
        file == 1 && $1 == "R" && $2 == "tick" { r[++nr] = $3 }
        file == 2 && $1 == "P" && $2 == "tick" { p[++np] = $3 }
        END { printf "%s: replay span / recording span %.5f (%d samples)\n", name, (p[np] - p[1]) / (r[np + 1] - r[2]), np }
    ' "$1" "$2"
}

# One side-by-side run of the program and the plain C loop: recording, then
# playing back, each observed on a server of its own.
limit_round() { # FOLDER
    local L=$1 LOOP=$WORK/bench-build/varnolt_tick_loop
    mkdir -p "$L"
    echo "-- round in $L; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$LOOP" drive &
    local driver=$!
    PIDS+=("$driver")
    start_app "$L" VARNOLT_TICK_LOG="$L/ticks.log"
    # With the window hidden no motion crosses it, and the toolkit has nothing to redraw.
    [ "${VARNOLT_LIMIT_HIDE:-0}" = 1 ] && click_hide
    open_dialog "录制时请勿改变屏幕分辨率" click_record
    dialog "录制时请勿改变屏幕分辨率" type "$SECS"
    xdotool key Return
    quiet_wait 5 state_has recordTimer=1
    # The C loop records beside the program, under the same load.
    "$LOOP" record "$SECS" "$L/loop-record.log"
    quiet_wait 30 state_has recordTimer=0
    kill "$driver"
    dialog "Varnolt" key Return
    wait_until 5 state_has visible=1

    # The C loop plays beside the program too, on a server of its own so
    # that each observer sees the motions of one player only.
    local loop_display
    start_xvfb loop_display || { echo "cannot start a second Xvfb" >&2; exit 2; }
    [ "${VARNOLT_LIMIT_SERVER_SLICES:-0}" = 1 ] && "$LOOP" slices "$SERVER" "${PIDS[-1]}"
    "$LOOP" observe "$L/motion-app.log" >/dev/null &
    local observers=($!)
    DISPLAY=$loop_display "$LOOP" observe "$L/motion-loop.log" >/dev/null &
    observers+=($!)
    PIDS+=("${observers[@]}")
    click_play
    dialog "回放次数设置" key Return
    quiet_wait 5 state_has playTimer=1
    DISPLAY=$loop_display "$LOOP" play "$SECS" "$L/loop-play.log"
    quiet_wait $((SECS + 30)) state_has playTimer=0
    kill "${observers[@]}"
    wait "${observers[@]}" 2>/dev/null
    close_app
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

    limit_report "$L/loop-record.log" R "C loop, recording"
    limit_report "$L/ticks.log" R "program, recording"
    limit_report "$L/loop-play.log" P "C loop, playing"
    limit_report "$L/ticks.log" P "program, playing"
    span_ratio "$L/ticks.log" "$L/ticks.log" "program"
    motion_report "$L/motion-loop.log" "C loop, replayed motions"
    motion_report "$L/motion-app.log" "program, replayed motions"
    server_delay "$L/loop-play.log" "$L/motion-loop.log" "C loop"
    server_delay "$L/ticks.log" "$L/motion-app.log" "program"
}

for item in $WHAT; do
    case $item in
    startup)
        echo "== start-up to window shown"
        build_bench_tools || exit 1
        mkdir -p "$WORK/startup"
        cp "$APP_BIN" "$WORK/startup/varnolt"
        (cd "$WORK/startup" && "$WORK/bench-build/varnolt_bench_startup" 20 ./varnolt) | tail -n 1
        ;;
    command-start)
        # The command line's start: from exec to exit of a play of one sample
        # (its one move, on the first tick), against a bare Xlib program that
        # makes the same move through XTest, taking turns.
        echo "== command start: play of one sample against a bare Xlib move"
        build_bench_tools || exit 1
        printf '"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",1\r\n150,150,#FALSE#,#FALSE#,#FALSE#\r\n' >"$WORK/one.dat"
        for set in 1 2 3; do
            "$WORK/bench-build/varnolt_exec_time" 20 "$WORK/bench-build/varnolt_bare_move"
            "$WORK/bench-build/varnolt_exec_time" 20 "$APP_BIN" play "$WORK/one.dat"
        done
        ;;
    startup-sets)
        # Sets of 10 runs of the bare Xlib window, the bare Qt window with the
        # program's widgets and the program, taking turns run by run: on a
        # shared machine the ratio to the toolkit's floor says more than the
        # figure alone.
        echo "== start-up to window shown: 3 sets of 10 against a bare Xlib and a bare Qt window"
        build_bench_tools || exit 1
        mkdir -p "$WORK/startup"
        cp "$APP_BIN" "$WORK/startup/varnolt"
        for set in 1 2 3; do
            (cd "$WORK/startup" && "$WORK/bench-build/varnolt_bench_startup" 10 "$WORK/bench-build/varnolt_bare_window" \
                "$WORK/bench-build/varnolt_bare_qt_window" ./varnolt) | tail -n 3 |
                sed -E 's/.*median ([0-9.]+) ms.*/\1/' | paste -s -d ' ' |
                awk -v set="$set" '{ printf "set %d: bare Xlib window %.1f ms, bare Qt window %.1f ms, program %.1f ms, program / bare Qt %.2f\n",
                                            set, $1, $2, $3, $3 / $2 }'
        done
        ;;
    ticks)
        echo "== ticks while recording and playing 20 s"
        mkdir -p "$WORK/ticks"
        start_app "$WORK/ticks" VARNOLT_TICK_LOG="$WORK/ticks/ticks.log"
        open_dialog "录制时请勿改变屏幕分辨率" click_record
        dialog "录制时请勿改变屏幕分辨率" type 20
        xdotool key Return
        quiet_wait 5 state_has recordTimer=1
        quiet_wait 30 state_has recordTimer=0
        dialog "Varnolt" key Return
        wait_until 5 state_has visible=1
        click_play
        dialog "回放次数设置" key Return
        quiet_wait 5 state_has playTimer=1
        quiet_wait 30 state_has playTimer=0
        close_app
        tick_report "$WORK/ticks/ticks.log" R recording 1001
        tick_report "$WORK/ticks/ticks.log" P playing 999
        timer_cpu "$WORK/ticks/ticks.log" R recording
        timer_cpu "$WORK/ticks/ticks.log" P playing
        ;;
    memory)
        echo "== memory of long recordings"
        mkdir -p "$WORK/memory"
        start_app "$WORK/memory"
        idle=$(kib VmRSS)
        click_record
        dialog "录制时请勿改变屏幕分辨率" type 3600
        xdotool key Return
        wait_until 5 state_has recordTimer=1
        sleep 60
        rss60=$(kib VmRSS)
        xdotool key Escape
        dialog "Varnolt" key Return
        hwm60=$(kib VmHWM)
        close_app
        echo "recording planned for one hour, after 60 s: VmRSS $rss60 KiB, peak $hwm60 KiB (idle window: $idle KiB)"

        # A one-hour recording, 180,000 samples, loaded and played.
        mkdir -p "$WORK/hour"
        awk 'BEGIN { printf "\"1/1/24 0:00:00\",#FALSE#,\"1280 x 1024\",180000\r\n"
                     for (i = 1; i <= 180000; i++) printf "%d,%d,#FALSE#,#FALSE#,#FALSE#\r\n", 100 + i % 1000, 100 + i % 800 }' \
            >"$WORK/hour/mouseinfo.dat"
        start_app "$WORK/hour"
        click_load
        wait_until 30 state_has play=1 || { echo "the hour did not load" >&2; exit 1; }
        click_play
        dialog "回放次数设置" key Return
        wait_until 5 state_has playTimer=1
        sleep 5
        xdotool key Escape
        wait_until 5 state_has playTimer=0
        echo "one-hour recording loaded and playing: VmRSS $(kib VmRSS) KiB, peak $(kib VmHWM) KiB"
        close_app
        ;;
    limit)
        # VARNOLT_LIMIT_SPINNERS=0 measures a quiet machine; rounds repeat the
        # whole comparison, each with a program and servers of its own.
        SECS=${VARNOLT_LIMIT_SECONDS:-60}
        SPINNERS=${VARNOLT_LIMIT_SPINNERS:-2}
        ROUNDS=${VARNOLT_LIMIT_ROUNDS:-1}
        echo "== $SECS s recorded and played by the program and by a plain C loop side by side, under $SPINNERS spinning shells, $ROUNDS round(s)"
        build_bench_tools || exit 1
        for ((spinner = 0; spinner < SPINNERS; ++spinner)); do
            bash -c 'while :; do :; done' &
            PIDS+=($!)
        done
        for ((round = 1; round <= ROUNDS; ++round)); do
            limit_round "$WORK/limit-$round"
        done
        ;;
    *)
        echo "unknown benchmark $item" >&2
        exit 2
        ;;
    esac
done
