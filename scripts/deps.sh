# Installs the Debian/Ubuntu packages that building and testing need, when missing.
# Sourced by run.sh and test.sh.

varnolt_install() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

VARNOLT_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libx11-dev libxtst-dev libxi-dev
    libxrandr-dev libxss-dev fonts-wqy-microhei)
VARNOLT_TEST_PACKAGES=(libgtest-dev googletest libbenchmark-dev xvfb xauth xdotool x11-utils
    g++-mingw-w64-x86-64-posix wine wine64 python3 clang libclang-rt-dev weston xwayland openbox
    libsm-dev libice-dev dbus-daemon at-spi2-core python3-pyatspi locales python3-dbus python3-gi xterm xclip
    qt6-translations-l10n bash-completion)
# Building the packages and checking them.
VARNOLT_PACKAGE_PACKAGES=(dpkg-dev file g++-mingw-w64-x86-64-posix zip unzip lintian wixl msitools appstream
    desktop-file-utils git)
