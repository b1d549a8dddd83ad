#!/bin/bash
# Measures the Windows program under Wine (by hand; no pass or fail): the
# tick period of its timer (tick, the default), the cost of one played tick
# with SendInput against SetCursorPos (input), or (start) a bare program
# ticking as a command's playback does, RUNS times in a row (SECONDS is RUNS
# there, default 6) from a fresh wineserver's start, at 10 ms and 5 ms (200 %
# and 400 %), first on the timer alone, then with a played sample's calls.
#
#   bench/win32/run.sh [SOURCE_DIR] [SECONDS] [tick|input|start]
set -eu

SRC=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
BENCH=${3:-tick}
case "$BENCH" in
    tick) SECONDS_PER_KIND=${2:-20} ;;
    input) SECONDS_PER_KIND=${2:-10} ;;
    start) RUNS=${2:-6} ;;
    *) echo "no benchmark named $BENCH (tick, input or start)" >&2; exit 2 ;;
esac
BUILD=${VARNOLT_WIN_BUILD:-$SRC/build-win}

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target "varnolt_${BENCH}_bench"

WORK=$(mktemp -d /tmp/varnolt-bench.XXXXXX)
XVFB_PID=
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
export WINEPREFIX=$WORK/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

for n in $(seq 90 160); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then break; fi
done
Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=":$n"
wineboot -i >/dev/null 2>&1
wineserver -w
if [ "$BENCH" != start ]; then
    wine "$BUILD/bench/win32/varnolt_${BENCH}_bench.exe" "$SECONDS_PER_KIND"
    exit 0
fi
for kind in timer tick; do
    for period in 10000 5000; do
        wineserver -k 2>/dev/null || true
        wineserver -w
        started=$(date +%s%N)
        for _ in $(seq "$RUNS"); do
            printf '%5.1f s after the start: ' "$(( ($(date +%s%N) - started) / 100000000 ))e-1"
            wine "$BUILD/bench/win32/varnolt_start_bench.exe" "$period" 200 "$kind"
        done
    done
done
