#!/usr/bin/env bash
# The zip's program under Wine, unpacked into "Program Files" and run from
# there with the folder read-only: it keeps its script in LOCALAPPDATA.
#
#   tests/package/zip_wine.sh SOURCE_DIR ZIP PROBE_EXE
#
# Prints e2e.py's lines, "e2e: N passed, N failed" last.
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 SOURCE_DIR ZIP PROBE_EXE" >&2
    exit 2
fi
SRC=$1
ZIP=$2
PROBE_EXE=$3

# The read-only bind mount the scenario makes for root stays in a namespace
# of this run's own, whatever becomes of the run.
if [ "$(id -u)" = 0 ] && [ -z "${VARNOLT_PRIVATE_MOUNTS:-}" ] && unshare -m --propagation private true 2>/dev/null; then
    exec env VARNOLT_PRIVATE_MOUNTS=1 unshare -m --propagation private bash "$0" "$@"
fi

. "$SRC/tests/package/wine_session.sh"
wine_session_begin zip-wine

programs="$WINEPREFIX/drive_c/Program Files"
unzip -q "$ZIP" -d "$programs"
timeout 300 python3 "$SRC/tests/wine/e2e.py" --exe "$programs/Varnolt/varnolt.exe" --probe "$PROBE_EXE" \
    --folder "$WINEPREFIX/drive_c/e2e" --installed "$programs/Varnolt" --only "read-only"
