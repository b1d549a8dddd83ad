#!/usr/bin/env bash
# Builds the script reader's fuzz target with clang and fuzzes it over the seeds
# and past findings. Exits non-zero when an input breaks a rule; the input is
# then kept in <build-dir>/fuzz-findings/ (copy it to regressions/).
#
#   tests/fuzz/run.sh [build-dir]     default build-dir: build-fuzz
#   VARNOLT_FUZZ_SECONDS (60)  VARNOLT_FUZZ_JOBS (build jobs, 2)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$repo/build-fuzz}")
seconds=${VARNOLT_FUZZ_SECONDS:-60}

# libFuzzer comes with clang's runtime libraries.
source "$repo/scripts/deps.sh"
varnolt_install clang libclang-rt-dev

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNOLT_BUILD_APP=OFF -DVARNOLT_FUZZ=ON >/dev/null
cmake --build "$build" --target script_reader_fuzz -j "${VARNOLT_FUZZ_JOBS:-2}"
fuzzer=$(find "$build" -type f -name script_reader_fuzz -perm -u+x | head -n 1)

# New inputs go to a scratch folder, so the checked-in seeds stay as they are;
# the target's own files too, so that even a crash leaves nothing behind.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus"
findings="$build/fuzz-findings"
mkdir -p "$findings"
inputs=("$here/corpus")
[ -d "$here/regressions" ] && inputs+=("$here/regressions")
status=0
TMPDIR="$scratch" "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict="$here/script.dict" -artifact_prefix="$findings/" "$scratch/corpus" "${inputs[@]}" || status=$?
if [ "$status" -ne 0 ]; then
    echo "The fuzzer found an input that breaks a rule (exit $status); kept in $findings:" >&2
    ls -l "$findings" >&2
fi
exit "$status"
