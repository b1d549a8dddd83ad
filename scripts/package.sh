#!/usr/bin/env bash
# Builds the packages into out/: the Debian package of the Linux program, and
# the Windows program as a zip with a short readme and as an installer (MSI).
#
#   bash scripts/package.sh [deb|zip|msi]...   (all three when none is named)
#
# The packages of one commit come out byte for byte the same wherever and
# whenever they are built: every time stamp in them is the commit's
# (SOURCE_DATE_EPOCH, when not set already), and no build path reaches them.
# Environment: VARNOLT_VERSION builds them as another version than the
# project's, for the installer's upgrade test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
varnolt_install "${VARNOLT_BUILD_PACKAGES[@]}" "${VARNOLT_PACKAGE_PACKAGES[@]}"
mkdir -p out
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip msi)
project_version=$(sed -n 's/^project(Varnolt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=${VARNOLT_VERSION:-$project_version}
override=
[ "$version" = "$project_version" ] || override=$version

# Outside a git checkout of its own (an unpacked source archive) the time is
# a fixed one.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=1767225600 # 2026-01-01
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
        SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    fi
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Every file and folder under $1 dated by the commit.
clamp_times() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

windows_program() {
    [ -z "${windows_built:-}" ] || return 0
    cmake -S . -B build-package-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_VERSION_OVERRIDE="$override" >/dev/null
    cmake --build build-package-win -j2 --target varnolt varnolt_console
    windows_built=1
}

# Where a signing step goes. Windows shows SmartScreen's "Windows protected
# your PC" for an unsigned download; the project has no code-signing
# certificate, so this is off unless VARNOLT_SIGN_PKCS12 names one (a .pfx or
# .p12) and VARNOLT_SIGN_PASSWORD_FILE a file that holds its password, which
# so never stands on a command line. A signed file carries the time it was
# signed: the packages then no longer build byte for byte the same.
sign_windows() { # FILE
    [ -n "${VARNOLT_SIGN_PKCS12:-}" ] || return 0
    command -v osslsigncode >/dev/null || { echo "signing needs osslsigncode" >&2; exit 1; }
    osslsigncode sign -pkcs12 "$VARNOLT_SIGN_PKCS12" -readpass "${VARNOLT_SIGN_PASSWORD_FILE:?}" -h sha256 \
        -n Varnolt -in "$1" -out "$1.signed" >/dev/null
    mv "$1.signed" "$1"
}

# The Windows program's folder as a user gets it: the program, its console
# companion (varnolt.com, which a console runs for "varnolt ..."), and the
# readme and the licence with CR LF, which Notepad of older Windows wants.
windows_folder() { # DIR
    mkdir -p "$1"
    cp build-package-win/windows/varnolt.exe build-package-win/windows/varnolt.com "$1/"
    sign_windows "$1/varnolt.exe"
    sign_windows "$1/varnolt.com"
    sed 's/$/\r/' windows/README.txt >"$1/README.txt"
    sed 's/$/\r/' LICENSE >"$1/LICENSE.txt"
    chmod 755 "$1"
    chmod 644 "$1"/*
}

# A name-based GUID: the same inputs give the same one.
guid() { python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1])).upper())' "$1"; }

for kind in "${kinds[@]}"; do
    case $kind in
    deb)
        # Configured for /usr, where the package installs: the window's module
        # then goes to the multiarch library folder (/usr/lib/<triplet>/varnolt).
        cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF \
            -DCMAKE_INSTALL_PREFIX=/usr -DVARNOLT_VERSION_OVERRIDE="$override" >/dev/null
        cmake --build build-package -j2
        rm -rf build-package/cpack
        (cd build-package && cpack -G DEB -B "$PWD/cpack" >/dev/null)
        cp build-package/cpack/varnolt_"$version"_*.deb out/
        ls out/varnolt_"$version"_*.deb
        ;;
    zip)
        windows_program
        rm -rf "$stage/zip"
        windows_folder "$stage/zip/Varnolt"
        clamp_times "$stage/zip"
        zip_file=$PWD/out/varnolt-$version-windows-x64.zip
        rm -f "$zip_file"
        # Named in a fixed order, with no extra attributes (owners, times beyond the DOS one).
        (cd "$stage/zip" && find Varnolt | sort | zip -qX "$zip_file" -@)
        ls "$zip_file"
        ;;
    msi)
        windows_program
        rm -rf "$stage/msi"
        windows_folder "$stage/msi"
        cp assets/varnolt.ico "$stage/msi/"
        clamp_times "$stage/msi"
        msi_file=$PWD/out/varnolt-$version-windows-x64.msi
        rm -f "$msi_file"
        # Each version is a product of its own, so that a later one replaces
        # it; the package code names these very bytes.
        payload=$(cat "$stage"/msi/{varnolt.exe,varnolt.com,README.txt,LICENSE.txt,varnolt.ico} windows/varnolt.wxs |
            sha256sum)
        product_code=$(guid "varnolt:product:$version")
        package_code=$(guid "varnolt:package:$version:$SOURCE_DATE_EPOCH:${payload%% *}")
        # wixl writes no text beyond code page 1252: it builds from a copy of
        # the source with stand-ins for the Chinese texts, which take their
        # places after (scripts/msi_texts.py).
        # Nor does it know the Environment element (the user's PATH): its
        # rows go in after too (scripts/msi_environment.py).
        wxs=$stage/varnolt.wxs
        python3 scripts/msi_texts.py stand-ins windows/varnolt.wxs "$stage/texts.wxs" "$stage/msi-texts.json"
        python3 scripts/msi_environment.py take "$stage/texts.wxs" "$wxs" "$stage/msi-environment.json"
        # wixl finds the files named in the source relative to its folder.
        (cd "$stage/msi" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" \
            -D PackageCode="$package_code" -D Exe=varnolt.exe -D Companion=varnolt.com -D ReadMe=README.txt \
            -D Licence=LICENSE.txt \
            -D Icon=varnolt.ico -o "$msi_file" "$wxs")
        python3 scripts/msi_environment.py add "$msi_file" "$stage/msi-environment.json"
        python3 scripts/msi_texts.py restore "$msi_file" "$stage/msi-texts.json"
        # wixl stamps the time it ran and a random package code.
        python3 scripts/msi_summary.py "$msi_file" "$package_code"
        sign_windows "$msi_file"
        ls "$msi_file"
        ;;
    *)
        echo "usage: $0 [deb|zip|msi]..." >&2
        exit 2
        ;;
    esac
done
