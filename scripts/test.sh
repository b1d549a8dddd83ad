#!/usr/bin/env bash
# Builds Varnolt and runs every test: the engine's tests (plain and under
# AddressSanitizer and UndefinedBehaviorSanitizer), the Linux program end to end
# on Xvfb, and the Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
varnolt_install "${VARNOLT_BUILD_PACKAGES[@]}" "${VARNOLT_TEST_PACKAGES[@]}" "${VARNOLT_PACKAGE_PACKAGES[@]}"
jobs=$(nproc)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOLT_SANITIZE=ON -DVARNOLT_BUILD_APP=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure
