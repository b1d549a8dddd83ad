# A fresh Wine prefix on a private Xvfb, for the Windows packages' tests.
# Sourced, with SRC set to the source folder; sets WORK (removed at exit,
# kept with VARNOLT_E2E_KEEP=1), WINEPREFIX and DISPLAY.

. "$SRC/tests/e2e_linux/x_session.sh"

wine_session_end() {
    wineserver -k >/dev/null 2>&1
    x_session_end
}

# wine_session_begin NAME
wine_session_begin() {
    x_session_begin "$1" VARNOLT_E2E_KEEP
    trap wine_session_end EXIT
    export WINEPREFIX=$WORK/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset WINESERVER
    start_xvfb DISPLAY || { echo "cannot start Xvfb" >&2; exit 2; }
    export DISPLAY
    . "$SRC/tests/wine/prefix.sh"
    wine_prefix_setup "$WORK/wineboot.log"
}
