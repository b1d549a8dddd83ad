#!/bin/bash
# Measures the tick period of the Windows program's timer under Wine (by hand;
# no pass or fail).
#
#   bench/win32/run.sh [SOURCE_DIR] [SECONDS]
set -eu

SRC=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
SECONDS_PER_KIND=${2:-20}
BUILD=${VARNOLT_WIN_BUILD:-$SRC/build-win}

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target varnolt_tick_bench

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
wine "$BUILD/bench/win32/varnolt_tick_bench.exe" "$SECONDS_PER_KIND"
