#!/bin/bash
# Builds the Windows program and its tests with MinGW-w64 and runs them under
# Wine on a private X server: the unit tests, then the end-to-end scenarios.
#
#   tests/wine/run.sh [SOURCE_DIR]
#
# Environment: VARNOLT_WIN_BUILD (build folder, default SOURCE_DIR/build-win),
# VARNOLT_SCREENSHOT (save a picture of the window there, and beside it, named
# PATH-what.png, in English, at 144 and 192 DPI, in a high-contrast theme and
# with larger text),
# VARNOLT_KEEP_PREFIX=1 (leave the Wine prefix for a look afterwards),
# VARNOLT_E2E_ARGS (more arguments for e2e.py, e.g. "--only record --repeat 20").
# Needs: g++-mingw-w64-x86-64-posix, cmake, ninja-build, googletest, wine64,
# xvfb, xdotool, fonts-wqy-microhei, python3, locales (the scenarios compile
# the Chinese and English locales they run the program in); imagemagick for
# the screenshots.
set -u

SRC=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
BUILD=${VARNOLT_WIN_BUILD:-$SRC/build-win}
passed=0
failed=0

note() { printf '%s\n' "$*"; }
pass() { passed=$((passed + $1)); }
fail() { failed=$((failed + $1)); }
finish() {
    note "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
    exit $?
}

# --- 1. build ---------------------------------------------------------------
# GoogleTest for the target comes from its sources; a package config that
# builds it lets find_package(GTest) succeed in a cross build.
mkdir -p "$BUILD/gtest-config"
printf 'include("%s/cmake/GTestFromSource.cmake")\n' "$SRC" >"$BUILD/gtest-config/GTestConfig.cmake"
if ! cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=ON -DGTest_DIR="$BUILD/gtest-config" >"$BUILD/configure.log" 2>&1; then
    tail -30 "$BUILD/configure.log"
    note "configure failed"
    fail 1
    finish
fi
if ! cmake --build "$BUILD" -j2 --target varnolt varnolt_probe varnolt_win32_tests; then
    note "build of the Windows program failed"
    fail 1
    finish
fi
# The program and its console companion start on every system the manifest
# names: nothing newer than Windows 7 among their imports.
for program in varnolt.exe varnolt.com; do
    if python3 "$SRC/tests/wine/imports.py" "$BUILD/windows/$program"; then pass 1; else fail 1; fi
done
unit_exes=("$BUILD/tests/wine/varnolt_win32_tests.exe")
if cmake --build "$BUILD" -j2 --target varnolt_tests; then
    unit_exes=("$BUILD/tests/varnolt_tests.exe" "${unit_exes[@]}")
else
    note "FAIL build of varnolt_tests"
    fail 1
fi

# --- 2. a fresh Wine prefix and 3. a private X server ------------------------
WORK=$(mktemp -d /tmp/varnolt-wine.XXXXXX)
XVFB_PID=
cleanup() {
    wineserver -k >/dev/null 2>&1
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    if [ "${VARNOLT_KEEP_PREFIX:-0}" = 1 ]; then note "prefix kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

export WINEPREFIX=$WORK/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINESERVER

display=
for n in $(seq 90 160); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { note "no free X display"; fail 1; finish; }
Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

note "creating the Wine prefix"
. "$SRC/tests/wine/prefix.sh"
wine_prefix_setup "$WORK/wineboot.log"

# --- 4. unit tests ----------------------------------------------------------
for exe in "${unit_exes[@]}"; do
    name=$(basename "$exe")
    note "running $name"
    # From a copy in the prefix, so files the tests make stay inside it.
    mkdir -p "$WINEPREFIX/drive_c/unit"
    cp "$exe" "$WINEPREFIX/drive_c/unit/"
    (cd "$WINEPREFIX/drive_c/unit" && timeout 300 wine "./$name" --gtest_brief=1) >"$WORK/$name.log" 2>&1
    status=$?
    grep -E '^\[  (FAILED|PASSED) |^\[  FAILED  \]|Failure|error' "$WORK/$name.log" | head -40
    ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$WORK/$name.log" | tail -1)
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$WORK/$name.log" | tail -1)
    pass "${ok:-0}"
    fail "${bad:-0}"
    if [ -z "$ok" ] && [ -z "$bad" ] || { [ "$status" -ne 0 ] && [ -z "$bad" ]; }; then
        tail -20 "$WORK/$name.log"
        note "FAIL $name ended with status $status"
        fail 1
    fi
done

# --- 5. end to end ------------------------------------------------------------
# The program lives in a folder with a Chinese name: paths must survive the trip.
folder="$WINEPREFIX/drive_c/e2e/录制"
shot=()
[ -n "${VARNOLT_SCREENSHOT:-}" ] && shot=(--screenshot "$VARNOLT_SCREENSHOT")
timeout 900 python3 "$SRC/tests/wine/e2e.py" --exe "$BUILD/windows/varnolt.exe" \
    --probe "$BUILD/tests/wine/varnolt_probe.exe" --folder "$folder" "${shot[@]}" ${VARNOLT_E2E_ARGS:-} | tee "$WORK/e2e.log"
ok=$(sed -n 's/^e2e: \([0-9]*\) passed, \([0-9]*\) failed$/\1/p' "$WORK/e2e.log")
bad=$(sed -n 's/^e2e: \([0-9]*\) passed, \([0-9]*\) failed$/\2/p' "$WORK/e2e.log")
if [ -z "$ok" ]; then
    note "FAIL the end-to-end run ended early"
    fail 1
else
    pass "$ok"
    fail "$bad"
fi

# --- 6. done ------------------------------------------------------------------
wineserver -k >/dev/null 2>&1
finish
