#!/usr/bin/env bash
# Builds Varnolt and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
varnolt_install "${VARNOLT_BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOLT_BUILD_TESTS=OFF >/dev/null
cmake --build build --target varnolt
exec ./build/linux/varnolt "$@"
