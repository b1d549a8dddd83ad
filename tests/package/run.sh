#!/usr/bin/env bash
# The packages as a user, a distribution and a Windows administrator get them.
# Builds them with scripts/package.sh, then:
# - the .deb passes lintian with no error or warning, its AppStream metadata
#   and desktop entry validate with nothing to report, its copyright file
#   carries the project's licence; unpacked with dpkg -x and run from its
#   read-only folder the program keeps its script in XDG_DATA_HOME;
# - the zip holds varnolt.exe, its console companion varnolt.com, its readme
#   and its licence, and that program,
#   run under Wine from a read-only folder, keeps its script in LOCALAPPDATA;
# - the MSI installs, upgrades and uninstalls under Wine (msi_wine.sh);
# - the packages built again from a clone in another folder, later, are the
#   same byte for byte.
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
MSI=$SRC/out/varnolt-$version-windows-x64.msi
PACKAGES=("$DEB" "$ZIP" "$MSI")

# --- the Debian package ------------------------------------------------------
if lintian --fail-on error,warning "$DEB" >"$WORK/lintian.log" 2>&1; then
    pass "lintian finds no error or warning in $(basename "$DEB")"
else
    fail "lintian finds no error or warning" "$(grep -E '^[EW]:' "$WORK/lintian.log")"
fi
deps=$(dpkg-deb -f "$DEB" Depends)
if [[ $deps == *libqt6widgets6* && $deps == *libxtst6* && $deps == *libxi6* ]]; then
    pass "its dependencies come from the program's libraries"
else
    fail "its dependencies come from the program's libraries" "$deps"
fi
recommends=$(dpkg-deb -f "$DEB" Recommends)
if [[ $recommends == *qt6-translations-l10n* && $deps != *qt6-translations-l10n* ]]; then
    pass "it recommends Qt's translations, which the boxes' buttons speak Chinese with"
else
    fail "it recommends Qt's translations" "Depends: $deps; Recommends: $recommends"
fi
listing=$(dpkg-deb -c "$DEB")
missing=
APP_ID=org.varnolt.varnolt
for file in usr/bin/varnolt usr/share/applications/$APP_ID.desktop usr/share/metainfo/$APP_ID.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/varnolt.png usr/share/icons/hicolor/scalable/apps/varnolt.svg \
    usr/share/doc/varnolt/copyright usr/share/man/man1/varnolt.1.gz usr/share/bash-completion/completions/varnolt; do
    [[ $listing == *"./$file"* ]] || missing+=" $file"
done
if [ -z "$missing" ]; then
    pass "it holds the program, its desktop entry, metadata, icons, manual page and bash completion"
else
    fail "it lacks" "$missing"
fi
# The window's module, which the program loads only to open its window.
module=$(grep -E ' \./usr/lib/[^/]+/varnolt/varnolt-window\.so$' <<<"$listing")
if [[ $module == -rw-r--r--* ]]; then
    pass "it holds the window's module in a private folder of the library directory"
else
    fail "it holds the window's module in a private folder of the library directory" "${module:-none}"
fi

ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
# Each validator must have nothing at all to say: no error, warning, info or
# pedantic note. validate-tree also checks that the metadata's launchable is
# the desktop entry the package holds.
validators=(
    "appstreamcli validate --no-net --pedantic $ROOT/usr/share/metainfo/$APP_ID.metainfo.xml"
    "appstreamcli validate-tree --no-net --pedantic $ROOT"
    "desktop-file-validate $ROOT/usr/share/applications/$APP_ID.desktop"
)
for validator in "${validators[@]}"; do
    name=${validator%% "$ROOT"*}
    report=$($validator 2>&1)
    status=$?
    report=$(grep -vE '^(.*Validation was successful\.)?$' <<<"$report")
    if [ "$status" = 0 ] && [ -z "$report" ]; then
        pass "$name reports nothing"
    else
        fail "$name reports nothing" "status $status: $report"
    fi
done
metainfo_version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$ROOT/usr/share/metainfo/$APP_ID.metainfo.xml")
if [ "$metainfo_version" = "$version" ]; then
    pass "the metadata's release is $version"
else
    fail "the metadata's release is $version" "$metainfo_version"
fi

# The licence: its text in the machine-readable copyright file is LICENSE's,
# word for word, and the Windows packages ship LICENSE itself.
copyright=$ROOT/usr/share/doc/varnolt/copyright
# The text is the stanza's indented lines, " ." standing for an empty one.
expat=$(awk '/^License: Expat$/ { text = ""; inside = 1; next }
    inside && /^ / { line = substr($0, 2); if (line == ".") line = ""; text = text line "\n"; next }
    { inside = 0 }
    END { printf "%s", text }' "$copyright")
if head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
    grep -qx 'Files: \*' "$copyright" && [ -n "$expat" ] &&
    [ "$expat" = "$(sed -n '/^Permission is hereby granted/,$p' "$SRC/LICENSE")" ]; then
    pass "the copyright file is machine-readable and carries LICENSE's terms"
else
    fail "the copyright file is machine-readable and carries LICENSE's terms"
fi
python3 "$SRC/tests/e2e_linux/scenarios.py" --build "$BUILD" --only read_only_folder --program-folder "$ROOT/usr/bin" \
    >"$WORK/deb.log" 2>&1
status=$?
sed 's/^/deb: /' "$WORK/deb.log"
tally "$WORK/deb.log" "$status"

# --- the Windows zip -----------------------------------------------------------
zip_files="Varnolt/ Varnolt/LICENSE.txt Varnolt/README.txt Varnolt/varnolt.com Varnolt/varnolt.exe "
if [ "$(unzip -Z1 "$ZIP" | LC_ALL=C sort | tr '\n' ' ')" = "$zip_files" ]; then
    pass "the zip holds Varnolt/varnolt.exe, varnolt.com, its readme and its licence"
else
    fail "the zip holds Varnolt/varnolt.exe, varnolt.com, its readme and its licence" "$(unzip -Z1 "$ZIP" | tr '\n' ' ')"
fi
if cmp -s <(unzip -p "$ZIP" Varnolt/LICENSE.txt) <(sed 's/$/\r/' "$SRC/LICENSE"); then
    pass "the zip's licence is LICENSE, with CR LF"
else
    fail "the zip's licence is LICENSE, with CR LF"
fi
# Beside them there is nothing: every DLL they import comes with Windows.
for program in varnolt.exe varnolt.com; do
    imports=$(unzip -p "$ZIP" "Varnolt/$program" >"$WORK/$program" &&
        x86_64-w64-mingw32-objdump -p "$WORK/$program" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z')
    foreign=$(grep -vxE 'ADVAPI32.DLL|COMCTL32.DLL|GDI32.DLL|KERNEL32.DLL|MSVCRT.DLL|OLE32.DLL|SHELL32.DLL|USER32.DLL|WINMM.DLL' \
        <<<"$imports")
    if [ -n "$imports" ] && [ -z "$foreign" ]; then
        pass "$program needs only the system's DLLs"
    else
        fail "$program needs only the system's DLLs" "${foreign:-no imports read}"
    fi
done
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

# --- built again -----------------------------------------------------------------
# From a clone in another folder, a little later: the same bytes. A working
# tree with changes lends them to the clone, which is then built from what
# the tests see; sources that are no git checkout are copied without their
# builds.
AGAIN=$WORK/again
if git -C "$SRC" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git clone -q "$SRC" "$AGAIN"
    (
        cd "$SRC" || exit
        { git diff -z --name-only --diff-filter=d HEAD; git ls-files -z -o --exclude-standard; } |
            xargs -0 -r cp --parents -t "$AGAIN"
        git diff -z --name-only --diff-filter=D HEAD | (cd "$AGAIN" && xargs -0 -r rm -f)
    )
else
    mkdir "$AGAIN"
    tar -C "$SRC" --exclude='./build*' --exclude=./out -cf - . | tar -C "$AGAIN" -xf -
fi
sleep 2
if ! bash "$AGAIN/scripts/package.sh" >"$WORK/again.log" 2>&1; then
    tail -n 30 "$WORK/again.log"
    fail "scripts/package.sh builds the packages again in a clone"
fi
for file in "${PACKAGES[@]}" "$SRC/build-package-win/windows/varnolt.exe" "$SRC/build-package-win/windows/varnolt.com"; do
    name=${file#"$SRC"/}
    if difference=$(cmp "$file" "$AGAIN/$name" 2>&1); then
        pass "$name is the same built again"
    else
        fail "$name is the same built again" "$difference"
    fi
done

# --- the installer -----------------------------------------------------------------
# The clone, now built, stands in for the next release: the same sources
# with the version one higher.
later=${version%.*}.$((${version##*.} + 1))
if VARNOLT_VERSION=$later bash "$AGAIN/scripts/package.sh" msi >"$WORK/later.log" 2>&1; then
    bash "$HERE/msi_wine.sh" "$SRC" "$MSI" "$AGAIN/out/varnolt-$later-windows-x64.msi" \
        "$WIN_BUILD/tests/wine/varnolt_probe.exe" >"$WORK/msi.log" 2>&1
    status=$?
    sed 's/^/msi: /' "$WORK/msi.log"
    tally "$WORK/msi.log" "$status"
else
    tail -n 30 "$WORK/later.log"
    fail "scripts/package.sh builds the installer as version $later"
fi

finish
