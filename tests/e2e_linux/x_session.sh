# A virtual X session for the shell scripts that drive a program on Xvfb (the
# benchmarks, the zip under Wine): a work folder, a private runtime folder,
# Xvfb servers on free displays, and every process they start ended at exit.
# Sourced, not run.

# x_session_begin NAME KEEP_VARIABLE: KEEP_VARIABLE=1 in the environment keeps
# the work folder for a look afterwards.
x_session_begin() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-$1.XXXXXX")
    X_SESSION_KEEP=${!2:-0}
    mkdir -m 700 "$WORK/xdg"
    export XDG_RUNTIME_DIR=$WORK/xdg LC_ALL=C.UTF-8
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
    PIDS=()
    trap x_session_end EXIT
}

x_session_end() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    if [ "$X_SESSION_KEEP" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}

now_ms() { date +%s%3N; }

# copy_program PROGRAM FOLDER: the program as FOLDER/varnolt, with its
# window's module beside it, taken from beside PROGRAM or from where the
# install puts it (linux/posix_launch.h); a program that has none (a build
# from before the module) is copied alone.
copy_program() {
    local from module
    from=$(dirname "$1")
    cp "$1" "$2/varnolt" || return 1
    for module in "$from/varnolt-window.so" "$from"/../lib/*/varnolt/varnolt-window.so \
        "$from/../lib/varnolt/varnolt-window.so"; do
        if [ -f "$module" ]; then
            cp "$module" "$2/varnolt-window.so"
            return
        fi
    done
}

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_until() {
    local limit=$(($(now_ms) + ${1%.*} * 1000))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(now_ms)" -ge "$limit" ] && return 1
        sleep 0.02
    done
}

x_server_up() { DISPLAY=$1 xdotool getmouselocation >/dev/null 2>&1; }

# start_xvfb DISPLAY_VARIABLE [extra Xvfb options]: a server on a free display.
start_xvfb() {
    local var=$1 n
    shift
    for n in $(seq 91 299); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp "$@" >"$WORK/xvfb$n.log" 2>&1 &
        PIDS+=($!)
        if wait_until 10 x_server_up ":$n"; then
            printf -v "$var" ':%s' "$n"
            return 0
        fi
    done
    return 1
}
