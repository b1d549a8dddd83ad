#!/usr/bin/env bash
# Builds the packages into out/: the Debian package of the Linux program and
# a zip of the Windows program with a short readme.
#
#   bash scripts/package.sh [deb|zip]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
varnolt_install "${VARNOLT_BUILD_PACKAGES[@]}" "${VARNOLT_PACKAGE_PACKAGES[@]}"
mkdir -p out
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip)
version=$(sed -n 's/^project(Varnolt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

for kind in "${kinds[@]}"; do
    case $kind in
    deb)
        cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF >/dev/null
        cmake --build build-package -j2
        (cd build-package && cpack -G DEB -B "$PWD/cpack" >/dev/null)
        cp build-package/cpack/varnolt_"$version"_*.deb out/
        ls out/varnolt_"$version"_*.deb
        ;;
    zip)
        cmake -S . -B build-package-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
            -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF >/dev/null
        cmake --build build-package-win -j2 --target varnolt
        stage=$(mktemp -d)
        trap 'rm -rf "$stage"' EXIT
        mkdir "$stage/Varnolt"
        cp build-package-win/windows/varnolt.exe "$stage/Varnolt/"
        # Notepad of older Windows wants CR LF.
        sed 's/$/\r/' windows/README.txt >"$stage/Varnolt/README.txt"
        zip_file=$PWD/out/varnolt-$version-windows-x64.zip
        rm -f "$zip_file"
        (cd "$stage" && zip -qX -r "$zip_file" Varnolt)
        ls "$zip_file"
        ;;
    *)
        echo "usage: $0 [deb|zip]..." >&2
        exit 2
        ;;
    esac
done
