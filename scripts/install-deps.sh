#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing need and this machine
# lacks. Runs apt-get as root, or through sudo. "app" installs what the app needs;
# "test" (the default) adds the test tools; "windows" adds the cross tools and Wine
# for the Windows build and its tests; "soak" adds the CPU burner of scripts/soak.sh to
# the Windows set.
set -euo pipefail

what=${1:-test}

packages=(
    build-essential cmake pkg-config
    juce-modules-source
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libpng-dev libjpeg-dev zlib1g-dev
    libzip-dev libisal-dev
    fonts-dejavu-core
)

if [ "$what" = test ] || [ "$what" = windows ] || [ "$what" = soak ]; then
    packages+=(
        googletest libgtest-dev
        xvfb xauth xdotool x11-utils imagemagick
        python3 unzip zip p7zip-full pigz
        tesseract-ocr tesseract-ocr-eng
        libfuse3-dev fuse3
    )
fi

if [ "$what" = windows ] || [ "$what" = soak ]; then
    packages+=(
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        mingw-w64-x86-64-dev libz-mingw-w64-dev
        dpkg-dev
        nasm            # ISA-L's assembly, cross-built for Windows
        wine wine64
        libwine-dev     # Wine's UI Automation headers, for the screen-reader probe
        locales
        openssl osslsigncode
        patch           # our fix to a JUCE file (cmake/juce-patches/)
        git             # the release package takes its time stamp from the last commit
    )
fi

if [ "$what" = soak ]; then
    packages+=( stress-ng )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
# Another apt-get on the machine (a second build) holds the lock for a while: wait for it.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
