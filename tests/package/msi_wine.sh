#!/usr/bin/env bash
# The installer under Wine, as a user runs it: installed quietly, it puts the
# program in LOCALAPPDATA\Programs\Varnolt, its folder at the end of the
# user's PATH, a shortcut in the Start menu and an entry among the installed
# programs; the program runs from there and keeps its recording beside itself,
# and "varnolt" typed in a new console anywhere runs it. A later version's
# installer takes its place and keeps the recording, an earlier one's is
# refused, and the uninstall takes away all the installer put there and
# leaves the recording.
#
#   tests/package/msi_wine.sh SOURCE_DIR MSI LATER_MSI PROBE_EXE
#
# Prints one line per check and e2e.py's lines, "msi: N passed, N failed" last.
set -u

if [ $# -ne 4 ]; then
    echo "usage: $0 SOURCE_DIR MSI LATER_MSI PROBE_EXE" >&2
    exit 2
fi
SRC=$1
MSI=$2
LATER=$3
PROBE_EXE=$4
PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok   $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $1${2:+: $2}"; }
check() { # NAME COMMAND...
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
VERSION=$(property "$MSI" ProductVersion)
CODE=$(property "$MSI" ProductCode)
LATER_VERSION=$(property "$LATER" ProductVersion)
LATER_CODE=$(property "$LATER" ProductCode)

. "$SRC/tests/package/wine_session.sh"
wine_session_begin msi-wine

user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
FOLDER=$user_dir/AppData/Local/Programs/Varnolt
SHORTCUT="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Varnolt.lnk"
SCRIPT=$FOLDER/mouseinfo.dat
INSTALLED_FILES=(varnolt.exe varnolt.com README.txt LICENSE.txt)

msiexec() { # /i|/x MSI NAME: quiet, with a log beside the others
    wine msiexec "$1" "$(winepath -w "$2")" /qn /l*v "$(winepath -w "$WORK/$3.log")" >/dev/null 2>&1
}
reg_value() { # KEY NAME
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# The entry in the list of installed programs, looked for under HKCU and
# HKLM: Wine 8 writes it to HKLM whatever the scope. That the product is the
# user's is told by its registration (registered_for), checked apart.
uninstall_key() { # PRODUCT_CODE
    local hive
    for hive in HKCU HKLM; do
        local key="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"
        if wine reg query "$key" >/dev/null 2>&1; then
            echo "$key"
            return 0
        fi
    done
    return 1
}
registered_for() { # HIVE_KEY: a product named Varnolt is registered there
    wine reg query "$1" /s 2>/dev/null | tr -d '\r' | grep -qE '^ *ProductName +REG_SZ +Varnolt$'
}
file_version() { strings -el "$1" | sed -n '/^FileVersion$/{n;p;q}'; }
all_installed() {
    local f
    for f in "${INSTALLED_FILES[@]}"; do [ -f "$FOLDER/$f" ] || return 1; done
}
none_installed() {
    local f
    for f in "${INSTALLED_FILES[@]}"; do [ ! -e "$FOLDER/$f" ] || return 1; done
}
entry_shows() { # PRODUCT_CODE VERSION: the installed programs' entry and what it shows
    local key
    key=$(uninstall_key "$1") || { echo "  no entry for $1"; return 1; }
    local name version location
    name=$(reg_value "$key" DisplayName)
    version=$(reg_value "$key" DisplayVersion)
    location=$(reg_value "$key" InstallLocation)
    [ "$name" = Varnolt ] && [ "$version" = "$2" ] && [ "$location" = "$(winepath -w "$FOLDER")\\" ] ||
        { echo "  entry $key: name '$name', version '$version', location '$location'"; return 1; }
}
product_icon_exists() {
    local icon
    icon=$(wine reg query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *ProductIcon *REG_SZ *//p' | head -n 1)
    [ -n "$icon" ] && [ -s "$(winepath -u "$icon")" ]
}
shortcut_names_program() {
    [ -f "$SHORTCUT" ] && strings -a "$SHORTCUT" | grep -qxF "$(winepath -w "$FOLDER")\\varnolt.exe"
}
licence_matches() { cmp -s "$FOLDER/LICENSE.txt" <(sed 's/$/\r/' "$SRC/LICENSE"); }
# "varnolt --version" typed in cmd in the program's folder runs the console
# companion, which prints the program's version and ends with its status.
companion_answers() {
    local said
    said=$(cd "$FOLDER" && timeout 60 wine cmd /c varnolt --version 2>/dev/null | tr -d '\r') &&
        [ "$said" = "Varnolt $VERSION" ] || { echo "  it said '$said'"; return 1; }
}
# The user's PATH, HKCU\Environment's value: "TYPE VALUE", empty when absent.
user_path() {
    wine reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/Ip'
}
# Its entries, one a line. Empty ones are left out: Wine's msi leaves the
# separator of an entry it takes out, and Windows passes over an empty entry
# when it looks a program up.
path_entries() { tr ';' '\n' | sed '/^$/d'; }
# "varnolt --version" typed in a new console in another folder: found on PATH.
found_on_path() {
    local said status
    said=$(set -o pipefail && cd "$WORK" && timeout 60 wine cmd /c varnolt --version 2>/dev/null | tr -d '\r')
    status=$?
    [ "$status" = 0 ] && [ "$said" = "Varnolt $1" ] || { echo "  status $status, it said '$said'"; return 1; }
}
# The user's PATH holds the installed folder N times, and beside it what it
# held before the install: the same type, the same entries in their order.
path_holds_folder() { # N
    local now entry count
    now=$(user_path)
    entry=$(winepath -w "$FOLDER")\\
    count=$(path_entries <<<"${now#* }" | grep -cixF "$entry")
    [ "$count" = "$1" ] && [ "${now%% *}" = "${PATH_BEFORE%% *}" ] &&
        [ "$(path_entries <<<"${now#* }" | grep -vixF "$entry")" = "$(path_entries <<<"${PATH_BEFORE#* }")" ] ||
        { echo "  the folder $count times in '$now'"; return 1; }
}

# What Windows shows of the program, in both of its languages.
DESCRIPTION="Records what the mouse does and plays it back / 录制鼠标动作并回放"
holds_utf16() { # FILE TEXT: the file holds TEXT as Windows writes text, in UTF-16
    python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$1" "$2"
}
entry_comments() { # PRODUCT_CODE
    local key
    key=$(uninstall_key "$1") || return 1
    wine reg export "$key" "$(winepath -w "$WORK/entry.reg")" /y >/dev/null 2>&1 &&
        holds_utf16 "$WORK/entry.reg" "\"Comments\"=\"$DESCRIPTION\""
}

# --- the package itself --------------------------------------------------------
# No administrator: the summary's word count marks that elevation is not
# needed, and ALLUSERS is not set.
word_count=$(msiinfo suminfo "$MSI" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
check "the package asks for no elevation (word count $word_count)" test $((${word_count:-0} & 8)) = 8
check "the package leaves ALLUSERS unset" test -z "$(property "$MSI" ALLUSERS)"
check "the later package is a product of its own" test "$CODE" != "$LATER_CODE"

# --- install -------------------------------------------------------------------
# The user's PATH as Windows 10 and 11 start it, with a variable in it.
wine reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d '%USERPROFILE%\AppData\Local\Microsoft\WindowsApps' \
    /f >/dev/null 2>&1
PATH_BEFORE=$(user_path)
echo "  HKCU\Environment PATH before: $PATH_BEFORE"
check "before the install, varnolt is not found from another folder" eval '! found_on_path "$VERSION" >/dev/null'
check "msiexec /i /qn installs $VERSION" msiexec /i "$MSI" install
echo "  HKCU\Environment PATH installed: $(user_path)"
check "the installed folder is on the user's PATH, once, after what it held" path_holds_folder 1
check "varnolt --version in a new console in another folder runs the installed program" found_on_path "$VERSION"
check "the program, its companion, readme and licence are in LOCALAPPDATA\\Programs\\Varnolt" all_installed
check "the licence is the project's" licence_matches
check "the program's file version is $VERSION" test "$(file_version "$FOLDER/varnolt.exe")" = "$VERSION"
check "the Start menu shortcut names the installed program" shortcut_names_program
check "varnolt --version in cmd runs the installed companion" companion_answers
check "the shortcut describes the program in English and Chinese" holds_utf16 "$SHORTCUT" "$DESCRIPTION"
check "the installed programs' entry comments in English and Chinese" entry_comments "$CODE"
check "the installed programs list Varnolt $VERSION with its folder" entry_shows "$CODE" "$VERSION"
check "it is registered for this user, with its icon" registered_for 'HKCU\Software\Microsoft\Installer\Products'
check "the icon of the entry exists" product_icon_exists
check "it is not registered for the machine" eval '! registered_for "HKLM\Software\Classes\Installer\Products"'

# --- the installed program ------------------------------------------------------
timeout 300 python3 "$SRC/tests/wine/e2e.py" --program-folder "$FOLDER" --probe "$PROBE_EXE" \
    --folder "$WORK/e2e" --only "close with Yes" >"$WORK/e2e.log" 2>&1
cat "$WORK/e2e.log"
counts=$(grep -oE '[0-9]+ passed, [0-9]+ failed$' "$WORK/e2e.log" | tail -n 1 | awk '{ print $1, $3 }')
if [ -n "$counts" ]; then
    PASSED=$((PASSED + ${counts% *}))
    FAILED=$((FAILED + ${counts#* }))
else
    fail "e2e.py ran to its end"
fi
if [ -s "$SCRIPT" ]; then
    pass "the installed program saved its recording beside itself"
else
    fail "the installed program saved its recording beside itself"
    printf 'a recording\r\n' >"$SCRIPT" # so that the steps below still tell
fi
cp "$SCRIPT" "$WORK/recording"

# --- upgrade and downgrade -------------------------------------------------------
check "msiexec /i of $LATER_VERSION upgrades" msiexec /i "$LATER" upgrade
check "the installed programs list $LATER_VERSION" entry_shows "$LATER_CODE" "$LATER_VERSION"
check "and no longer $VERSION" eval '! uninstall_key "$CODE" >/dev/null'
check "the program is replaced by $LATER_VERSION's" test "$(file_version "$FOLDER/varnolt.exe")" = "$LATER_VERSION"
check "the recording is kept through the upgrade" cmp -s "$SCRIPT" "$WORK/recording"
check "the shortcut is still there" shortcut_names_program
echo "  HKCU\Environment PATH upgraded: $(user_path)"
# No new console looks it up here: the earlier version's uninstall leaves an
# empty entry under Wine (see path_entries), and Wine's cmd ends its search
# of PATH at an empty entry, where Windows' goes on.
check "the folder is on the user's PATH once after the upgrade" path_holds_folder 1
check "msiexec /i of $VERSION over $LATER_VERSION is refused" eval '! msiexec /i "$MSI" downgrade'
check "and $LATER_VERSION stays" test "$(file_version "$FOLDER/varnolt.exe")" = "$LATER_VERSION"

# --- uninstall -------------------------------------------------------------------
check "msiexec /x uninstalls" msiexec /x "$LATER" uninstall
check "the program, its readme and licence are gone" none_installed
check "the shortcut is gone" test ! -e "$SHORTCUT"
echo "  HKCU\Environment PATH uninstalled: $(user_path)"
check "the folder is out of the user's PATH, which holds what it held before" path_holds_folder 0
check "the installed programs no longer list it" eval '! uninstall_key "$LATER_CODE" >/dev/null'
check "its own registry key is gone" eval '! wine reg query "HKCU\Software\Varnolt" >/dev/null 2>&1'
check "it is no longer registered for this user" eval '! registered_for "HKCU\Software\Microsoft\Installer\Products"'
check "the recording is left where it was" cmp -s "$SCRIPT" "$WORK/recording"

echo "msi: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
