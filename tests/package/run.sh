#!/usr/bin/env bash
# The packages as a user gets them. Builds them with scripts/package.sh, then:
# the .deb passes lintian with no error; unpacked with dpkg -x and run from
# its read-only folder the program keeps its script in XDG_DATA_HOME; the
# zip holds varnolt.exe and its readme, and that program, run under Wine from
# a read-only folder, keeps its script in LOCALAPPDATA.
#
#   tests/package/run.sh SOURCE_DIR BUILD_DIR
#
# BUILD_DIR is the Linux build whose end-to-end probe drives the program.
# Environment: VARNOLT_WIN_BUILD (the Windows build with the Wine probe,
# default SOURCE_DIR/build-win; built here when missing).
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
    exit 2
fi
SRC=$(cd "$1" && pwd) || exit 2
BUILD=$(cd "$2" && pwd) || exit 2
WIN_BUILD=${VARNOLT_WIN_BUILD:-$SRC/build-win}
HERE=$SRC/tests/package
PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok   $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $1${2:+: $2}"; }
finish() {
    echo "package: $PASSED passed, $FAILED failed"
    [ "$FAILED" -eq 0 ]
    exit $?
}
# Adds the counts of a sub-run's last "N passed, N failed" line.
tally() { # LOG STATUS
    local counts
    counts=$(grep -oE '[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n 1 | awk '{ print $1, $3 }')
    if [ "$2" = 77 ]; then echo "(skipped)"; return; fi
    [ -n "$counts" ] || { fail "$(basename "$1" .log) ran to its end" "status $2"; return; }
    PASSED=$((PASSED + ${counts% *}))
    FAILED=$((FAILED + ${counts#* }))
    [ "$2" = 0 ] || [ "${counts#* }" != 0 ] || fail "$(basename "$1" .log) ended with status $2"
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if ! bash "$SRC/scripts/package.sh" >"$WORK/package.log" 2>&1; then
    tail -n 30 "$WORK/package.log"
    fail "scripts/package.sh builds both packages"
    finish
fi
version=$(sed -n 's/^project(Varnolt VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
DEB=$(ls "$SRC"/out/varnolt_"$version"_*.deb)
ZIP=$SRC/out/varnolt-$version-windows-x64.zip

# --- the Debian package ------------------------------------------------------
if lintian --fail-on error "$DEB" >"$WORK/lintian.log" 2>&1; then
    pass "lintian finds no error in $(basename "$DEB")"
else
    fail "lintian finds no error" "$(grep '^E:' "$WORK/lintian.log")"
fi
deps=$(dpkg-deb -f "$DEB" Depends)
if [[ $deps == *libqt6widgets6* && $deps == *libxtst6* && $deps == *libxi6* ]]; then
    pass "its dependencies come from the program's libraries"
else
    fail "its dependencies come from the program's libraries" "$deps"
fi
listing=$(dpkg-deb -c "$DEB")
missing=
for file in usr/bin/varnolt usr/share/applications/varnolt.desktop usr/share/icons/hicolor/48x48/apps/varnolt.png \
    usr/share/icons/hicolor/scalable/apps/varnolt.svg usr/share/doc/varnolt/copyright usr/share/man/man1/varnolt.1.gz; do
    [[ $listing == *"./$file"* ]] || missing+=" $file"
done
if [ -z "$missing" ]; then pass "it holds the program, its desktop entry, icons and manual page"; else fail "it lacks" "$missing"; fi

ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
python3 "$SRC/tests/e2e_linux/scenarios.py" --build "$BUILD" --only read_only_folder --program-folder "$ROOT/usr/bin" \
    >"$WORK/deb.log" 2>&1
status=$?
sed 's/^/deb: /' "$WORK/deb.log"
tally "$WORK/deb.log" "$status"

# --- the Windows zip -----------------------------------------------------------
if [ "$(unzip -Z1 "$ZIP" | sort | tr '\n' ' ')" = "Varnolt/ Varnolt/README.txt Varnolt/varnolt.exe " ]; then
    pass "the zip holds Varnolt/varnolt.exe and its readme"
else
    fail "the zip holds Varnolt/varnolt.exe and its readme" "$(unzip -Z1 "$ZIP" | tr '\n' ' ')"
fi
# Beside it there is nothing: every DLL it imports comes with Windows.
imports=$(unzip -p "$ZIP" Varnolt/varnolt.exe >"$WORK/varnolt.exe" &&
    x86_64-w64-mingw32-objdump -p "$WORK/varnolt.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z')
foreign=$(grep -vxE 'COMCTL32.DLL|GDI32.DLL|KERNEL32.DLL|MSVCRT.DLL|OLE32.DLL|SHELL32.DLL|USER32.DLL|WINMM.DLL' \
    <<<"$imports")
if [ -n "$imports" ] && [ -z "$foreign" ]; then
    pass "varnolt.exe needs only the system's DLLs"
else
    fail "varnolt.exe needs only the system's DLLs" "${foreign:-no imports read}"
fi
if [ ! -x "$WIN_BUILD/tests/wine/varnolt_probe.exe" ]; then
    cmake -S "$SRC" -B "$WORK/probe-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$WORK/probe-build" -j2 --target varnolt_probe >/dev/null
    WIN_BUILD=$WORK/probe-build
fi
bash "$HERE/zip_wine.sh" "$SRC" "$ZIP" "$WIN_BUILD/tests/wine/varnolt_probe.exe" >"$WORK/zip.log" 2>&1
status=$?
sed 's/^/zip: /' "$WORK/zip.log"
tally "$WORK/zip.log" "$status"

finish
