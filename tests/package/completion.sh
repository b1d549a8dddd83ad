#!/usr/bin/env bash
# The bash completion as a user gets it: installed by cmake --install into a
# folder of its own, loaded by bash-completion's own loader from
# DATADIR/bash-completion/completions the first time "varnolt" is
# completed, and asked for each command line of the table below in a folder
# of recordings.
#
#   tests/package/completion.sh BUILD_DIR
#
# Prints one line per check, "completion: N passed, N failed" last.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
BUILD=$1
BASH_COMPLETION=/usr/share/bash-completion/bash_completion
if [ ! -r "$BASH_COMPLETION" ]; then
    echo "FAIL bash-completion is installed ($BASH_COMPLETION)"
    echo "completion: 0 passed, 1 failed"
    exit 1
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-completion.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
if ! cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" 2>&1; then
    cat "$WORK/install.log"
    echo "FAIL cmake --install"
    echo "completion: 0 passed, 1 failed"
    exit 1
fi

mkdir -p "$WORK/files/sub/deeper"
touch "$WORK/files/"{morning.dat,EVENING.DAT,notes.txt,-x.dat} "$WORK/files/sub/inner.dat"

# What is typed, the cursor at its end | what is offered, sorted (a folder's
# name comes without its slash, which readline adds).
CASES='
varnolt |--help --version play record
varnolt r|record
varnolt --v|--version
varnolt --version |
varnolt play |-x.dat EVENING.DAT morning.dat sub
varnolt play sub/|sub/deeper sub/inner.dat
varnolt play -|--loop --passes --speed --yes
varnolt play --loop -|--speed --yes
varnolt play -n 3 --yes --|--speed
varnolt play --passes |
varnolt play --speed=|
varnolt play --speed=200 m|morning.dat
varnolt play --speed 200 |-x.dat EVENING.DAT morning.dat sub
varnolt play morning.dat |
varnolt play morning.dat -|--loop --passes --speed --yes
varnolt play -- -|-x.dat
varnolt record |
varnolt record 10 |-x.dat EVENING.DAT morning.dat sub
varnolt record 10 morning.dat |
'

cd "$WORK/files" || exit 1
HOME=$WORK XDG_DATA_DIRS=$WORK/prefix/share BASH_COMPLETION_USER_DIR=$WORK/none LC_ALL=C \
    bash --norc --noprofile -s "$BASH_COMPLETION" "$CASES" <<'EOF'
. "$1"
PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok   $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $1${2:+: $2}"; }

# The default completion, bash-completion's loader, finds the file.
read -ra default <<<"$(complete -p -D)"
"${default[2]}" varnolt '' varnolt
loaded=$(complete -p varnolt 2>&1)
if [ "$loaded" = "complete -F _varnolt varnolt" ]; then
    pass "bash-completion loads the installed completion: $loaded"
else
    fail "bash-completion loads the installed completion" "$loaded"
fi

# The words as readline gives them: "=" is a word of its own.
while IFS='|' read -r typed expected; do
    [ -n "$typed" ] || continue
    COMP_LINE=$typed
    COMP_POINT=${#typed}
    COMP_WORDS=()
    read -ra parts <<<"$typed"
    for part in "${parts[@]}"; do
        while [[ $part == *=* ]]; do
            [ -z "${part%%=*}" ] || COMP_WORDS+=("${part%%=*}")
            COMP_WORDS+=("=")
            part=${part#*=}
        done
        [ -z "$part" ] || COMP_WORDS+=("$part")
    done
    [[ $typed == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _varnolt varnolt "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    got=${got# }
    if [ "$got" = "$expected" ]; then
        pass "'$typed' offers '$expected'"
    else
        fail "'$typed' offers '$expected'" "it offers '$got'"
    fi
done <<<"$2"
echo "completion: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
EOF
