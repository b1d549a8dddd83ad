#!/usr/bin/env bash
# Builds Varnolt and runs its tests, all of them or one part:
#
#   bash scripts/test.sh            everything
#   bash scripts/test.sh unit       the engine's tests, plain and under AddressSanitizer
#                                   and UndefinedBehaviorSanitizer
#   bash scripts/test.sh e2e        the Linux program end to end on Xvfb
#   bash scripts/test.sh wine       the Windows program, cross-built, under Wine
#   bash scripts/test.sh hardening  hostile files (a short fuzz run), killed saves, full disks
#   bash scripts/test.sh package    the .deb and the zip, built and run as a user gets them
#   bash scripts/test.sh wayland    the Linux program on weston through XWayland
set -euo pipefail
cd "$(dirname "$0")/.."
part=${1:-all}
case $part in
    all | unit | e2e | wine | hardening | package | wayland) ;;
    *)
        echo "usage: bash scripts/test.sh [unit|e2e|wine|hardening|package|wayland]" >&2
        exit 2
        ;;
esac
source scripts/deps.sh
varnolt_install "${VARNOLT_BUILD_PACKAGES[@]}" "${VARNOLT_TEST_PACKAGES[@]}" "${VARNOLT_PACKAGE_PACKAGES[@]}"
jobs=$(nproc)

if [ "$part" = all ] || [ "$part" = unit ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOLT_SANITIZE=ON -DVARNOLT_BUILD_APP=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
case $part in
    all) ctest --test-dir build --output-on-failure ;;
    unit) ctest --test-dir build -L '^unit$' --output-on-failure -j "$jobs" ;;
    e2e) ctest --test-dir build -L '^e2e$' --output-on-failure ;;
    wine) ctest --test-dir build -L '^wine$' --output-on-failure ;;
    hardening) ctest --test-dir build -L '^(hardening|fuzz)$' --output-on-failure ;;
    package) ctest --test-dir build -L '^package$' --output-on-failure ;;
    wayland) ctest --test-dir build -L '^wayland$' --output-on-failure ;;
esac
