#!/usr/bin/env bash
# Benchmarks of the Linux program on a virtual X server of their own: start-up
# time, tick period and CPU while recording and playing, memory of a long
# recording, and the ticks against a plain C loop under load. Run by hand;
# takes about three minutes, and four more for limit (whose end, the
# command's playback at 200 % and 400 % against the C loop on the same
# period, limit-command runs alone).
#
#   bench/linux/run.sh BUILD_DIR [startup|startup-sets|launch|command-start|command-first-move|ticks|memory|limit|limit-command]...
#
# launch reads VARNOLT_LAUNCH_SETS (3), VARNOLT_LAUNCH_RUNS (10),
# VARNOLT_LAUNCH_REALTIME (0; 1 runs the X server, the client and the programs
# it starts under real-time scheduling, which keeps other work on a shared
# machine from stretching the figures; needs the right to, as root has) and
# VARNOLT_LAUNCH_EARLIER (a program file of another build, with the window's
# module beside it where that build has one, timed in the same turns: a
# before and after that one load meets alike).
#
# limit and limit-command read VARNOLT_LIMIT_SECONDS (60), VARNOLT_LIMIT_SPINNERS (2: busy
# shells beside it; 0 for a quiet machine), VARNOLT_LIMIT_ROUNDS (1) and
# VARNOLT_LIMIT_HIDE (0; 1 hides the window while it records and plays) and
# VARNOLT_LIMIT_SERVER_SLICES (0; 1 has both X servers ask short time slices
# for the playing, as the program's engine does).
#
# Needs Xvfb, xdotool and xwininfo, and the program built in BUILD_DIR.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [startup|startup-sets|launch|command-start|command-first-move|ticks|memory|limit|limit-command]..." >&2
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
    copy_program "$APP_BIN" "$APP_DIR"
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

# "median D ms, p99 P ms, max M ms" of the numbers (microseconds) on stdin.
p99_max() {
    sort -n | awk '{ e[NR] = $1 } END { printf "median %.3f ms, p99 %.3f ms, max %.3f ms", e[int((NR + 1) / 2)] / 1000,
                                               e[int(NR * 0.99)] / 1000, e[NR] / 1000 }'
}

# Against the grid (20 ms, or PERIOD microseconds) of one timer's first run in
# a log: ticks, ticks lost (deadlines passed with no tick), interval error, and
# CPU (given, or logged).
limit_report() { # LOG TAG NAME [CPU_PERCENT [PERIOD]]
    local period=${5:-20000}
    local run
    run=$(awk -v tag="$2" '$1 == tag && $2 == "start" && !s { s = 1; print; next }
                           s && $1 == tag && $2 == "tick" && !e { print } s && $1 == tag && $2 == "stop" { e = 1 }
                           e && $1 == tag && $2 == "cpu" { print; exit }' "$1")
    local errors summary
    errors=$(awk -v p="$period" '$2 == "tick" { if (n++) { e = $3 - last - p; print e < 0 ? -e : e } last = $3 }' <<<"$run" | p99_max)
    summary=$(awk -v cpu="${4:-}" -v p="$period" '$2 == "start" { start = $3 } $2 == "tick" { n++; last = $3 }
                                 $2 == "cpu" && cpu == "" { cpu = sprintf("%.2f", $3 / (last - start) * 100) }
                                 END { printf "%d ticks, %d lost, CPU %s %% of a core", n, int((last - start) / p + 0.5) - n, cpu }' <<<"$run")
    echo "$3: $summary; interval error $errors"
}
# The intervals between the pointer motions an observer saw, against 20 ms
# (or PERIOD microseconds). Read by the observer (which waits for its turn on
# the CPU too), and as the server stamped them when it made the event (to the
# millisecond). Then the span from the first motion to the last against the
# grid's, as the server stamped them.
motion_report() { # LOG NAME [PERIOD]
    local period=${3:-20000} read server span
    read=$(awk -v p="$period" '{ if (n++) { d = $3 - last; if (d < 500000) { e = d - p; print e < 0 ? -e : e } } last = $3 }' "$1" | p99_max)
    server=$(awk -v p="$period" '{ if (n++) { d = ($4 - last) * 1000; if (d < 500000) { e = d - p; print e < 0 ? -e : e } } last = $4 }' "$1" | p99_max)
    span=$(awk -v p="$period" 'NR == 1 { first = $4 } { last = $4; n++ }
                               END { if (n > 1) printf "span %d ms against %.1f ms", last - first, (n - 1) * p / 1000 }' "$1")
    echo "$2: $(wc -l <"$1") motions; interval error as read $read; as the server stamped them $server; $span"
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

all_ready() { # FILE...: whether each observer has said it is ready
    local file line
    for file; do
        { read -r line <"$file"; } 2>/dev/null && [ "$line" = ready ] || return 1
    done
}
# The command's playback of SECS s of samples at each speed on the display,
# beside the plain C loop on the same period on a server of its own, each
# watched by an observer, under the same load.
limit_command() { # FOLDER
    local L=$1 LOOP=$WORK/bench-build/varnolt_tick_loop loop_display speed
    mkdir -p "$L"
    # A new place every sample, so that every tick makes a motion.
    awk -v n="$((SECS * 50))" 'BEGIN { printf "\"1/1/24 0:00:00\",#FALSE#,\"1280 x 1024\",%d\r\n", n
        for (k = 0; k < n; k++) printf "%d,%d,#FALSE#,#FALSE#,#FALSE#\r\n", 640 + int(300 * cos(k * 0.05)), 512 + int(300 * sin(k * 0.07)) }' >"$L/path.dat"
    start_xvfb loop_display || { echo "cannot start a second Xvfb" >&2; exit 2; }
    for speed in 200 400; do
        local period=$((20000 * 100 / speed)) seconds=$((SECS * 100 / speed))
        echo "-- the command at --speed $speed ($((period / 1000)) ms) against the C loop on the same period; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
        "$LOOP" observe "$L/motion-command-$speed.log" >"$L/observer-command-$speed" &
        local observers=($!)
        DISPLAY=$loop_display "$LOOP" observe "$L/motion-loop-$speed.log" >"$L/observer-loop-$speed" &
        observers+=($!)
        PIDS+=("${observers[@]}")
        quiet_wait 10 all_ready "$L/observer-command-$speed" "$L/observer-loop-$speed"
        /usr/bin/time -f "%U %S" -o "$L/command-cpu-$speed" "$APP_BIN" play "$L/path.dat" --speed "$speed" --yes &
        local command=$!
        DISPLAY=$loop_display "$LOOP" play "$seconds" "$L/loop-play-$speed.log" "$period"
        wait "$command" || echo "the command ended with status $?"
        kill "${observers[@]}"
        wait "${observers[@]}" 2>/dev/null
        limit_report "$L/loop-play-$speed.log" P "C loop, $speed %" "" "$period"
        motion_report "$L/motion-loop-$speed.log" "C loop, $speed %, replayed motions" "$period"
        motion_report "$L/motion-command-$speed.log" "command, $speed %, replayed motions" "$period"
        awk -v s="$seconds" -v name="command, $speed %" '{ printf "%s: CPU %.2f %% of a core over the planned %d s\n", name, ($1 + $2) / s * 100, s }' "$L/command-cpu-$speed"
    done
}

for item in $WHAT; do
    case $item in
    startup)
        echo "== start-up to window shown"
        build_bench_tools || exit 1
        mkdir -p "$WORK/startup"
        copy_program "$APP_BIN" "$WORK/startup"
        (cd "$WORK/startup" && "$WORK/bench-build/varnolt_bench_startup" 20 ./varnolt) | tail -n 1
        ;;
    command-start)
        # The command line's start: from exec to the first pointer move of a
        # play of one sample, against a bare Xlib program that makes the same
        # move through XTest, and the same bare program with the toolkit's
        # libraries loaded (what any command of a program that links them
        # pays), taking turns; then to exit, and the CPU each used.
        echo "== command start: play of one sample against a bare Xlib move"
        build_bench_tools || exit 1
        printf '"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",1\r\n150,150,#FALSE#,#FALSE#,#FALSE#\r\n' >"$WORK/one.dat"
        for set in 1 2 3; do
            echo "-- set $set; load average $(cut -d' ' -f1 /proc/loadavg)"
            for program in "$WORK/bench-build/varnolt_bare_move" "$WORK/bench-build/varnolt_bare_move_qt" \
                "$APP_BIN play $WORK/one.dat"; do
                # shellcheck disable=SC2086 # the command's words
                "$WORK/bench-build/varnolt_exec_time" --move 20 $program | grep -v 'as read'
            done
        done
        ;;
    command-first-move)
        # The command's start as a user sees it, and as the side-by-side
        # measure takes it: from just before the fork to the first motion a
        # full-screen window receives, for a play of one sample, xdotool
        # mousemove and the bare Xlib mover to the same place, taking turns
        # run by run, on a Chinese desktop's locale as a launcher gives it.
        # The aim: the command within 1.2 times xdotool.
        echo "== command's first move as a window receives it: 3 sets of 20 against xdotool and a bare Xlib move"
        build_bench_tools || exit 1
        command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 2; }
        printf '"2024/1/2 3:04:05",#TRUE#,"1280 x 1024",1\r\n150,150,#FALSE#,#FALSE#,#FALSE#\r\n' >"$WORK/one.dat"
        mkdir -p "$WORK/first-move"
        copy_program "$APP_BIN" "$WORK/first-move"
        : >"$WORK/first-move.txt"
        for set in 1 2 3; do
            echo "-- set $set; load average $(cut -d' ' -f1 /proc/loadavg)"
            (cd "$WORK/first-move" && env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=zh_CN.UTF-8 \
                "$WORK/bench-build/varnolt_first_move" 20 150 150 "$WORK/bench-build/varnolt_bare_move" \
                "xdotool mousemove 150 150" "$WORK/first-move/varnolt play $WORK/one.dat") >"$WORK/first-move-$set.txt" ||
                { cat "$WORK/first-move-$set.txt"; exit 1; }
            tail -n 3 "$WORK/first-move-$set.txt" | paste -s -d ' ' >>"$WORK/first-move.txt"
        done
        awk '{ printf "set %d: bare Xlib move %.2f ms, xdotool %.2f ms, command %.2f ms (%.2f of xdotool)\n", NR, $1, $2, $3, $3 / $2
               for (k = 1; k <= 3; ++k) v[k, NR] = $k }
             function median(k,   i, j, t, b) {
                 for (i = 1; i <= NR; ++i) b[i] = v[k, i]
                 for (i = 1; i <= NR; ++i) for (j = i + 1; j <= NR; ++j) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
                 return NR % 2 ? b[(NR + 1) / 2] : (b[NR / 2] + b[NR / 2 + 1]) / 2 }
             END { printf "median of %d sets: bare Xlib move %.2f ms, xdotool %.2f ms, command %.2f ms (%.2f of xdotool)\n",
                          NR, median(1), median(2), median(3), median(3) / median(2) }' "$WORK/first-move.txt"
        ;;
    startup-sets)
        # Sets of 10 runs of the bare Xlib window, the bare Qt window with the
        # program's widgets and the program, taking turns run by run: on a
        # shared machine the ratio to the toolkit's floor says more than the
        # figure alone.
        echo "== start-up to window shown: 3 sets of 10 against a bare Xlib and a bare Qt window"
        build_bench_tools || exit 1
        mkdir -p "$WORK/startup"
        copy_program "$APP_BIN" "$WORK/startup"
        for set in 1 2 3; do
            (cd "$WORK/startup" && "$WORK/bench-build/varnolt_bench_startup" 10 "$WORK/bench-build/varnolt_bare_window" \
                "$WORK/bench-build/varnolt_bare_qt_window" ./varnolt) | tail -n 3 |
                sed -E 's/.*median ([0-9.]+) ms.*/\1/' | paste -s -d ' ' |
                awk -v set="$set" '{ printf "set %d: bare Xlib window %.1f ms, bare Qt window %.1f ms, program %.1f ms, program / bare Qt %.2f\n",
                                            set, $1, $2, $3, $3 / $2 }'
        done
        ;;
    launch)
        # As a launcher sees it: from the fork to the map of the window, read
        # by an X client of its own, with no session bus, a Chinese LANG and
        # no data of the user's; each program copied into a fresh folder for
        # each set, run there in turns with the bare windows, closed as a
        # window manager closes it.
        SETS=${VARNOLT_LAUNCH_SETS:-3}
        RUNS=${VARNOLT_LAUNCH_RUNS:-10}
        NAMES=("bare Xlib window" "bare Qt window" "program")
        [ -n "${VARNOLT_LAUNCH_EARLIER:-}" ] && NAMES+=("earlier program")
        echo "== start-up as a launcher sees it: $SETS sets of $RUNS against a bare Xlib and a bare Qt window"
        build_bench_tools || exit 1
        REALTIME=()
        if [ "${VARNOLT_LAUNCH_REALTIME:-0}" = 1 ]; then
            chrt -f -p 10 "$SERVER" || exit 1
            REALTIME=(chrt -f 10)
        fi
        : >"$WORK/launch.txt"
        for ((set = 1; set <= SETS; ++set)); do
            L=$WORK/launch-$set
            mkdir -p "$L/xlib" "$L/qt" "$L/program" "$L/earlier" "$L/data"
            cp "$WORK/bench-build/varnolt_bare_window" "$L/xlib/"
            cp "$WORK/bench-build/varnolt_bare_qt_window" "$L/qt/"
            copy_program "$APP_BIN" "$L/program"
            programs=("$L/xlib/varnolt_bare_window" "$L/qt/varnolt_bare_qt_window" "$L/program/varnolt")
            if [ -n "${VARNOLT_LAUNCH_EARLIER:-}" ]; then
                copy_program "$VARNOLT_LAUNCH_EARLIER" "$L/earlier"
                programs+=("$L/earlier/varnolt")
            fi
            "${REALTIME[@]}" "$WORK/bench-build/varnolt_bench_launch" "$RUNS" "Varnolt v2.0" "$L/data" "${programs[@]}" \
                >"$L/runs.txt" || { cat "$L/runs.txt"; exit 1; }
            [ -z "$(ls -A "$L/data")" ] || echo "set $set: the data folder did not stay empty" >&2
            # One line per set: each program's median, in the order above.
            tail -n "${#programs[@]}" "$L/runs.txt" | paste -s -d ' ' >>"$WORK/launch.txt"
        done
        [ ${#REALTIME[@]} -eq 0 ] || chrt -o -p 0 "$SERVER"
        # Each set, then the median of the sets' medians with their range; each
        # against the bare Qt window, the toolkit's floor.
        (IFS=';' && echo "${NAMES[*]}") | awk -F';' -v file="$WORK/launch.txt" '
            function median(a, n,   i, j, t, b) {
                for (i = 1; i <= n; ++i) b[i] = a[i]
                for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
                return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2 }
            { for (k = 1; k <= NF; ++k) name[k] = $k; count = NF }
            END {
                while ((getline line < file) > 0) {
                    ++sets
                    split(line, m, " ")
                    text = sprintf("set %d:", sets)
                    for (k = 1; k <= count; ++k) {
                        t[k, sets] = m[k]
                        text = text sprintf(" %s %.1f ms%s", name[k], m[k], k > 2 ? sprintf(" (%.2f)", m[k] / m[2]) : "")
                        text = text (k < count ? "," : "")
                    }
                    print text
                }
                text = sprintf("median of %d sets:", sets)
                for (k = 1; k <= count; ++k) {
                    lo = hi = t[k, 1]
                    for (i = 1; i <= sets; ++i) { v[i] = t[k, i]; if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }
                    med[k] = median(v, sets)
                    text = text sprintf(" %s %.1f ms (%.1f-%.1f)%s", name[k], med[k], lo, hi,
                                        k > 2 ? sprintf(", %.2f of the bare Qt window", med[k] / med[2]) : "")
                    text = text (k < count ? ";" : "")
                }
                print text
            }'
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
    limit | limit-command)
        # VARNOLT_LIMIT_SPINNERS=0 measures a quiet machine; rounds repeat the
        # whole comparison, each with a program and servers of its own.
        SECS=${VARNOLT_LIMIT_SECONDS:-60}
        SPINNERS=${VARNOLT_LIMIT_SPINNERS:-2}
        ROUNDS=${VARNOLT_LIMIT_ROUNDS:-1}
        if [ "$item" = limit ]; then
            echo "== $SECS s recorded and played by the program and by a plain C loop side by side, then played by the command at 200 % and 400 % beside the C loop on 10 ms and 5 ms, under $SPINNERS spinning shells, $ROUNDS round(s)"
        else
            echo "== $SECS s of samples played by the command at 200 % and 400 % beside the C loop on 10 ms and 5 ms, under $SPINNERS spinning shells, $ROUNDS round(s)"
        fi
        build_bench_tools || exit 1
        for ((spinner = 0; spinner < SPINNERS; ++spinner)); do
            bash -c 'while :; do :; done' &
            PIDS+=($!)
        done
        for ((round = 1; round <= ROUNDS; ++round)); do
            [ "$item" = limit ] && limit_round "$WORK/limit-$round"
            limit_command "$WORK/limit-command-$round"
        done
        ;;
    *)
        echo "unknown benchmark $item" >&2
        exit 2
        ;;
    esac
done
