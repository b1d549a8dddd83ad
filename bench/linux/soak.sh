#!/usr/bin/env bash
# Soak test of the Linux program on a virtual X server of its own: a long
# recording of a hand that never stops moving, with a click now and then,
# played back several passes. Samples the program's memory every few seconds
# and checks from its tick log that no tick was lost. Run by hand, not in CI:
# the defaults take about an hour (10 minutes of recording, five passes of it).
#
#   bench/linux/soak.sh BUILD_DIR [RECORD_SECONDS [PASSES]]
#
# Needs Xvfb, xdotool and xwininfo, and the program built in BUILD_DIR (with the
# end-to-end probe, to close the window as a user would and keep the file).
# VARNOLT_SOAK_KEEP=1 keeps the working folder: memory log, tick log, script file.
set -u

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR [RECORD_SECONDS [PASSES]]" >&2
    exit 2
fi
BUILD=$(cd "$1" && pwd) || exit 2
SECONDS_TO_RECORD=${2:-600}
PASSES=${3:-5}
APP_BIN=$BUILD/linux/varnolt
PROBE=$BUILD/tests/e2e_linux/varnolt_probe
[ -x "$APP_BIN" ] || { echo "$APP_BIN is missing: build the project first" >&2; exit 2; }
[ -x "$PROBE" ] || { echo "$PROBE is missing: build the project with its tests" >&2; exit 2; }
PERIOD_S=5 # between two memory samples

. "$(dirname "$0")/../../tests/e2e_linux/x_session.sh"
x_session_begin soak VARNOLT_SOAK_KEEP

die() {
    echo "soak: $*" >&2
    exit 1
}

start_xvfb DISPLAY || die "cannot start Xvfb"
export DISPLAY

DIR=$WORK/app
mkdir -p "$DIR"
copy_program "$APP_BIN" "$DIR"
TICKS=$DIR/ticks.log
(cd "$DIR" && exec env VARNOLT_TEST_STATE_FILE="$DIR/state" VARNOLT_TICK_LOG="$TICKS" ./varnolt \
    >"$DIR/app.log" 2>&1) &
APP_PID=$!
PIDS+=("$APP_PID")
find_main() { xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Varnolt v2\.0$' | head -n 1 | grep .; }
wait_until 10 find_main || die "no window"
MAIN=$(find_main)

state_has() {
    local s
    s=$(cat "$DIR/state" 2>/dev/null)
    for word in "$@"; do [[ " $s " == *" $word "* ]] || return 1; done
}
focused_is() { [ "$(xdotool getwindowname "$(xdotool getwindowfocus)" 2>/dev/null)" = "$1" ]; }
dialog() { # TITLE SECONDS XDOTOOL-ARGS...: waits for the dialog to have the focus, types into it
    local title=$1 seconds=$2
    shift 2
    wait_until "$seconds" focused_is "$title" || die "no dialog '$title'; state $(cat "$DIR/state")"
    xdotool "$@"
}
click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; }
count() { grep -c "^$1 $2 " "$TICKS"; } # TAG WHAT

# Memory every PERIOD_S seconds: milliseconds, phase, VmRSS and VmHWM in KiB.
MEMORY=$WORK/memory.log
T0=$(now_ms)
(
    while kill -0 "$APP_PID" 2>/dev/null; do
        phase=idle
        state_has recordTimer=1 && phase=record
        state_has playTimer=1 && phase=play
        awk -v t="$(($(now_ms) - T0))" -v phase="$phase" '
            $1 == "VmRSS:" { rss = $2 } $1 == "VmHWM:" { hwm = $2 }
            END { if (rss) print t, phase, rss, hwm }' "/proc/$APP_PID/status" 2>/dev/null
        sleep "$PERIOD_S"
    done
) >"$MEMORY" &
PIDS+=($!)

# The hand: a figure of eight over the left of the screen, away from the
# window and the boxes in the middle, a step every 10 ms, and a click in each
# round of about 5 s, left and right in turn. Short rounds let it stop soon
# after the recording.
for button in 1 3; do
    awk -v button="$button" 'BEGIN {
        pi = atan2(0, -1)
        for (i = 0; i < 500; i++) {
            printf "mousemove %d %d\nsleep 0.01\n", 210 + 180 * sin(i * 2 * pi / 500), 510 + 470 * sin(i * 4 * pi / 500)
            if (i == 250) print "click " button
        }
    }' >"$WORK/hand$button.xdo"
done

echo "== recording ${SECONDS_TO_RECORD} s of continuous motion, then ${PASSES} passes of it"
echo "   (about $(((SECONDS_TO_RECORD * (PASSES + 1) + 59) / 60)) minutes; a memory sample every ${PERIOD_S} s)"
click 58 40
dialog "录制时请勿改变屏幕分辨率" 10 type "$SECONDS_TO_RECORD"
xdotool mousemove 210 510 key Return
wait_until 5 state_has recordTimer=1 || die "the recording did not start"
(while state_has recordTimer=1; do xdotool "$WORK/hand1.xdo" && state_has recordTimer=1 && xdotool "$WORK/hand3.xdo"; done) &
HAND_PID=$!
PIDS+=("$HAND_PID")
wait_until $((SECONDS_TO_RECORD * 2 + 60)) state_has recordTimer=0 || die "the recording does not end"
wait "$HAND_PID"
dialog "Varnolt" 10 key Return
wait_until 10 state_has visible=1 play=1 || die "no playback possible after the recording"
RECORD_TICKS=$(count R tick)

click 254 40
dialog "回放次数设置" 10 type "$PASSES"
xdotool key Return
wait_until 5 state_has playTimer=1 || die "the playback did not start"
# Passes follow each other within a tick: the last one has ended when every
# pass has logged its stop and no timer runs.
played() { [ "$(count P stop)" -ge "$PASSES" ] && state_has playTimer=0; }
wait_until $((SECONDS_TO_RECORD * PASSES * 2 + 60)) played || die "the playback does not end"
sleep "$PERIOD_S"
FINAL=$(awk '$1 == "VmRSS:" { rss = $2 } $1 == "VmHWM:" { hwm = $2 } END { print rss, hwm }' "/proc/$APP_PID/status")

"$PROBE" close "$MAIN"
dialog "Varnolt" 10 key Return
wait_until 60 bash -c "! kill -0 $APP_PID 2>/dev/null" || die "the program does not end after saving"
wait "$APP_PID"
EXIT_CODE=$?

# ------------------------------------------------------------------ report --

echo
echo "== memory (KiB)"
echo "peak VmHWM ${FINAL#* }, VmRSS after the playback ${FINAL% *}, exit code $EXIT_CODE"
phase_report() { # PHASE: VmRSS at the start, middle and end of the phase, and its slope
    awk -v phase="$1" '$2 == phase { t[n] = $1; r[n] = $3; n++ }
        END {
            if (n < 3) { printf "%s: too few samples\n", phase; exit }
            # The first sample after the start, once the phase has settled.
            printf "%-7s VmRSS start %d, middle %d, end %d (%+d KiB over %.0f s; %+.1f KiB a minute after the first minute)\n",
                phase ":", r[1], r[int(n / 2)], r[n - 1], r[n - 1] - r[1], (t[n - 1] - t[1]) / 1000,
                slope()
        }
        function slope(   i, k, st, sr, stt, str, x) {
            for (i = 0; i < n; i++) if (t[i] - t[0] >= 60000) { x = t[i] / 60000; st += x; sr += r[i]; stt += x * x; str += x * r[i]; k++ }
            return k > 1 ? (k * str - st * sr) / (k * stt - st * st) : 0
        }' "$MEMORY"
}
phase_report record
phase_report play
echo "VmRSS each minute (phase, KiB):"
awk '{ m = int($1 / 60000); if (!(m in seen)) { seen[m] = 1; printf "  %3d min %-6s %6d\n", m, $2, $3 } }' "$MEMORY" |
    paste - - - - | sed 's/^/ /'

echo
echo "== ticks"
# Span of the first run of a timer's ticks and the deadlines it missed: every
# tick is due 20 ms after the previous deadline, so a span longer than the
# ticks account for means ticks that never came.
awk -v planned="$((SECONDS_TO_RECORD * 50))" '
    $1 == "R" && $2 == "start" { start = $3 }
    $1 == "R" && $2 == "tick" { n++; if (last) { gap = $3 - last; if (gap > maxgap) maxgap = gap; if (gap > 30000) late++ } last = $3 }
    END {
        span = (last - start) / 1e6
        printf "recording: %d ticks (expected %d: 50 a second, and one more); the last %.3f s after the start, expected %.3f s\n",
            n, planned + 1, span, (planned + 1) * 0.02
        printf "recording: %d deadlines missed, longest gap between ticks %.1f ms, ticks spaced more than 30 ms: %d\n",
            int(span / 0.02 + 0.5) - n, maxgap / 1000, late
    }' "$TICKS"
awk '
    $1 == "P" && $2 == "start" { start = $3; ticks = 0; last = 0 }
    $1 == "P" && $2 == "tick" { ticks++; total++; if (last && $3 - last > maxgap) maxgap = $3 - last; last = $3 }
    $1 == "P" && $2 == "stop" { pass++; span = (last - start) / 1e6; missed += int(span / 0.02 + 0.5) - ticks
        printf "pass %d: %d ticks in %.3f s (%.3f s expected)\n", pass, ticks, span, ticks * 0.02 }
    END { printf "playback: %d ticks in %d passes, %d deadlines missed, longest gap between ticks %.1f ms\n",
              total, pass, missed, maxgap / 1000 }' "$TICKS"

FILE=$DIR/mouseinfo.dat
if [ -f "$FILE" ]; then
    header=$(head -n 1 "$FILE" | tr -d '\r')
    samples=${header##*,}
    echo "saved file: header \"$header\", $(($(wc -l <"$FILE") - 1)) sample lines;" \
        "$samples samples for $RECORD_TICKS ticks (a full recording keeps all ticks but two)"
    awk -v s="$samples" '$1 == "R" && $2 == "start" { start = $3 } $1 == "R" && $2 == "tick" { last = $3 }
        END { printf "samples a second of recording: %.3f (50 expected)\n", s / ((last - start) / 1e6) }' "$TICKS"
    if [ "$samples" != $((RECORD_TICKS - 2)) ] || [ "$samples" != $((SECONDS_TO_RECORD * 50 - 1)) ]; then
        echo "soak: the sample count is off" >&2
        exit 1
    fi
else
    echo "soak: no mouseinfo.dat after closing with Yes" >&2
    exit 1
fi
if [ -s "$DIR/app.log" ]; then
    echo "program output:"
    sed 's/^/  | /' "$DIR/app.log" | tail -n 20
fi
[ "$EXIT_CODE" = 0 ]
