#!/usr/bin/env bash
# Cross-builds the Windows x64 program, "ZAVO Kelvane.exe", and the Windows test
# executables with Debian's mingw-w64, into WIN_BUILD_DIR (default: build-win).
#
# Debian's JUCE uses the system's zlib, libpng and libjpeg instead of bundled copies,
# and the zip engine uses libzip. Debian ships a mingw zlib but no mingw libpng, libjpeg
# or libzip, so this script fetches Debian's own source packages of those three (with an
# apt set-up of its own that leaves the system's alone), cross-builds them and GoogleTest
# as static libraries into a prefix under WIN_DEPS_DIR, and builds against that prefix.
# None of those sources belongs to the project; they are fetched into WIN_DEPS_DIR once.
#
# WIN_DEPS_DIR defaults to a cache of the user's, $XDG_CACHE_HOME/kelvane/win-deps (else
# ~/.cache/kelvane/win-deps), so that every checkout and fresh clone reuses one build of
# the libraries; a checkout that has its own build-win-deps/ from before keeps using it.
# Each library's stamp, prefix/.built-NAME, holds a key of what its build depends on
# (its Debian source version, the options here, the toolchain file, the cross compilers'
# and CMake's versions, this recipe): a library whose key differs is built again, one
# whose key is the same is reused, and where all are current nothing in WIN_DEPS_DIR is
# written (a shared folder may be read-only for this user). A stamp from before keys were
# recorded is empty and is taken as current. Builds into the same folder at once wait
# for each other (a lock file in it).
#
# Extra arguments go to the project's cmake configure step; WIN_BUILD_TARGET names one
# target to build instead of all.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$root/build-win}
if [ -n "${WIN_DEPS_DIR:-}" ]; then
    deps=$WIN_DEPS_DIR
elif [ -d "$root/build-win-deps/prefix" ]; then
    deps=$root/build-win-deps
else
    deps=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/win-deps
fi
prefix=$deps/prefix
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
juce_dir=${JUCE_DIR:-/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5}
jobs=${KELVANE_JOBS:-$(nproc)}

log() { echo "build-windows: $*" >&2; }

. "$root/scripts/stages.sh"

#==============================================================================
# Debian packages: the project's own build and test tools, then the cross tools and Wine.
"$root/scripts/install-deps.sh" windows


#==============================================================================
# Debian's source packages of libpng, libjpeg-turbo and libzip, from the archive that the
# system's own apt set-up uses, for the release this machine runs. apt gets a source list
# and a state folder of its own here, so the system's lists and sources stay as they are.
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

archive_uri()
{
    local uri=""

    # deb822 .sources files: the URIs of a stanza whose Suites hold the release itself.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk -v suite="$codename" '
            BEGIN { RS = ""; FS = "\n" }
            {
                uris = ""; ok = 0
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^URIs:/)   { sub (/^URIs:[ \t]*/, "", $i); split ($i, u, /[ \t]+/); uris = u[1] }
                    if ($i ~ /^Suites:/) { n = split ($i, s, /[ \t]+/); for (j = 2; j <= n; j++) if (s[j] == suite) ok = 1 }
                }
                if (ok && uris != "") { print uris; exit }
            }' "$f")
        [ -n "$uri" ] && break
    done

    # One-line sources.list entries.
    if [ -z "$uri" ]; then
        uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
              | awk -v suite="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ ) { if ($(i+1) == suite) { print $i; exit } break } }')
    fi

    echo "$uri"
}

source_packages=(libpng1.6 libjpeg-turbo libzip)

fetch_sources()
{
    local wanted=()
    local p
    for p in "${source_packages[@]}"; do
        [ -f "$deps/src/.fetched-$p" ] || wanted+=("$p")
    done
    [ ${#wanted[@]} -eq 0 ] && return 0

    local uri
    uri=$(archive_uri)
    [ -n "$uri" ] || { log "no Debian archive for $codename in the system's apt sources"; exit 1; }

    local apt_dir=$deps/apt
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$deps/src"

    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$uri" "$codename" > "$apt_dir/sources.list"

    local opts=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache::Archives=$apt_dir/archives"
        -o "Dir::Cache::pkgcache="
        -o "Dir::Cache::srcpkgcache="
        -o "APT::Sandbox::User=root"
    )

    log "fetching Debian's sources for $codename: ${wanted[*]}"
    apt-get "${opts[@]}" -qq update

    for p in "${wanted[@]}"; do
        local dir=$deps/src/$p.download
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && apt-get "${opts[@]}" -qq source --download-only "$p" > /dev/null)
        find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$p-*" -exec rm -rf {} +
        (cd "$deps/src" && dpkg-source --no-check -x "$dir"/*.dsc > /dev/null)
        rm -rf "$dir"
        touch "$deps/src/.fetched-$p"
    done
}

# The one unpacked source folder of a package ("libpng1.6-1.6.39" and the like).
source_dir()
{
    local dir
    dir=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
    [ -n "$dir" ] || { log "no unpacked source of $1"; exit 1; }
    echo "$dir"
}

# What every library's build depends on besides its own source and options; "recipe"
# counts changes to the steps of this script that the key would not see otherwise.
deps_recipe=1
toolchain_id=$(
    echo "recipe $deps_recipe"
    sha256sum < "$toolchain"
    x86_64-w64-mingw32-gcc-posix --version 2>&1 | head -n 1
    x86_64-w64-mingw32-g++-posix --version 2>&1 | head -n 1
    dpkg-query -W -f='mingw-w64-x86-64-dev ${Version}\n' mingw-w64-x86-64-dev 2>/dev/null
    cmake --version | head -n 1
)

# The version of an unpacked Debian source: the first line of its changelog, else the
# version of the Debian package that installed it.
source_version()
{
    if [ -f "$1/debian/changelog" ]; then
        head -n 1 "$1/debian/changelog"
    else
        dpkg-query -S "$1" 2>/dev/null | head -n 1 | cut -d: -f1 | xargs -r dpkg-query -W -f='${Package} ${Version}\n'
    fi
}

# library_key NAME SOURCE_DIR [cmake options...]
library_key()
{
    local name=$1 src=$2
    shift 2
    { echo "$name"; source_version "$src"; printf '%s\n' "$@"; echo "$toolchain_id"; } | sha256sum | cut -d' ' -f1
}

# library_current NAME SOURCE_DIR [cmake options...]: the stamp is there and its key is
# this build's (or it is a stamp from before keys were recorded).
library_current()
{
    local stamp=$prefix/.built-$1
    [ -f "$stamp" ] || return 1
    local had
    had=$(cat "$stamp")
    [ -z "$had" ] || [ "$had" = "$(library_key "$@")" ]
}

# cross_cmake NAME SOURCE_DIR [cmake options...]: builds and installs a static library.
cross_cmake()
{
    local name=$1 src=$2
    shift 2
    local stamp=$prefix/.built-$name
    library_current "$name" "$src" "$@" && return 0
    [ -f "$stamp" ] && log "$name: what its build depends on has changed"

    log "cross-building $name"
    local bdir=$deps/build-$name
    rm -rf "$bdir"
    cmake -S "$src" -B "$bdir" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        "$@" > "$bdir.configure.log" 2>&1 || { cat "$bdir.configure.log" >&2; exit 1; }
    cmake --build "$bdir" -j "$jobs" > "$bdir.build.log" 2>&1 || { tail -n 60 "$bdir.build.log" >&2; exit 1; }
    cmake --install "$bdir" > /dev/null
    library_key "$name" "$src" "$@" > "$stamp"
}

png_options=(-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF
             -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON)
jpeg_options=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF)
zip_options=(-DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
             -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
             -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF)
gtest_options=(-DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON)

jconfig=$prefix/include/jconfig.h
libzip_pc=$prefix/lib/pkgconfig/libzip.pc

# True when every source is fetched, every library's stamp is current and the fix-ups
# below are made: then nothing needs to be written.
libraries_current()
{
    local p
    for p in "${source_packages[@]}"; do
        [ -f "$deps/src/.fetched-$p" ] || return 1
    done
    library_current libpng "$(source_dir libpng1.6)" "${png_options[@]}" &&
        library_current libjpeg-turbo "$(source_dir libjpeg-turbo)" "${jpeg_options[@]}" &&
        library_current libzip "$(source_dir libzip)" "${zip_options[@]}" &&
        library_current googletest /usr/src/googletest "${gtest_options[@]}" &&
        grep -q "defined (__cplusplus)" "$jconfig" &&
        cmp -s "$(source_dir libjpeg-turbo)/jpegint.h" "$prefix/include/jpegint.h" &&
        grep -q -- "-DZIP_STATIC" "$libzip_pc"
}

build_libraries()
{
    fetch_sources

    cross_cmake libpng "$(source_dir libpng1.6)" "${png_options[@]}"

    local jpeg_src
    jpeg_src=$(source_dir libjpeg-turbo)
    cross_cmake libjpeg-turbo "$jpeg_src" "${jpeg_options[@]}"

    # libjpeg-turbo's Windows jconfig.h leaves out its "boolean" typedef once rpcndr.h (which
    # <windows.h> pulls in) has been read, while JUCE includes jpeglib.h inside a namespace of
    # its own after <windows.h> and then names that namespace's boolean. C++ allows the same
    # typedef twice, so C++ always gets it; C keeps the original guard.
    if ! grep -q "defined (__cplusplus)" "$jconfig"; then
        sed -i 's|^#ifndef __RPCNDR_H__\(.*\)$|#if ! defined (__RPCNDR_H__) \|\| defined (__cplusplus)\1|' "$jconfig"
        grep -q "defined (__cplusplus)" "$jconfig" || { log "unexpected jconfig.h: no rpcndr.h guard found"; exit 1; }
    fi

    # JUCE defines JPEG_INTERNALS, with which jpeglib.h includes jpegint.h; the library does
    # not install that header. Copied only when it differs: a new time on it would make
    # every build that reads it compile JUCE's graphics module again.
    cmp -s "$jpeg_src/jpegint.h" "$prefix/include/jpegint.h" || cp "$jpeg_src/jpegint.h" "$prefix/include/"

    cross_cmake libzip "$(source_dir libzip)" "${zip_options[@]}"

    # A static libzip wants ZIP_STATIC wherever zip.h is read, or its functions are declared
    # as imports from a DLL; the pkg-config file that the project reads does not say so.
    if ! grep -q -- "-DZIP_STATIC" "$libzip_pc"; then
        sed -i 's|^Cflags:\(.*\)$|Cflags:\1 -DZIP_STATIC|' "$libzip_pc"
    fi

    cross_cmake googletest /usr/src/googletest "${gtest_options[@]}"
}

export KELVANE_WINDOWS_PREFIX=$prefix

# build_unless_current CURRENT BUILD WHAT STAGE: runs BUILD as the stage STAGE unless
# CURRENT says that WHAT in the prefix is current. One build at a time into the folder;
# the next one finds what it built current.
build_unless_current()
{
    local current=$1 build=$2 what=$3 title=$4

    if "$current" 2> /dev/null; then
        log "$what in $prefix: current"
        return 0
    fi

    mkdir -p "$deps" "$prefix"
    exec 9>> "$deps/.lock"
    flock 9
    stage "$title" "$build"
    exec 9>&-
}

build_unless_current libraries_current build_libraries "the Windows libraries" "Windows libraries (fetch and cross-build)"

#==============================================================================
# ISA-L, the zip engine's fast deflate and CRC-32, from Debian's source package libisal,
# cross-built with its own makefile for mingw (its assembly needs nasm) into the same
# prefix, with a pkg-config file of its own as the project finds it. Fetched, keyed,
# stamped and locked as the libraries above are.
isal_options=(arch=mingw host_cpu=x86_64 CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-gcc-ar-posix
              AS=nasm DEBUG= DEBUG_nasm=)
isal_pc=$prefix/lib/pkgconfig/libisal.pc

isal_current()
{
    [ -f "$deps/src/.fetched-libisal" ] &&
        library_current isa-l "$(source_dir libisal)" "${isal_options[@]}" "$(nasm -v)" &&
        [ -f "$isal_pc" ] && [ -f "$prefix/lib/libisal.a" ]
}

build_isal()
{
    local source_packages=(libisal)
    fetch_sources

    local src
    src=$(source_dir libisal)
    library_current isa-l "$src" "${isal_options[@]}" "$(nasm -v)" && [ -f "$isal_pc" ] && return 0

    log "cross-building isa-l"
    local bdir=$deps/build-isa-l
    rm -rf "$bdir"
    cp -a "$src" "$bdir"
    make -C "$bdir" -f Makefile.unx -j "$jobs" "${isal_options[@]}" lib > "$bdir.build.log" 2>&1 \
        || { tail -n 60 "$bdir.build.log" >&2; exit 1; }

    mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/isa-l"
    cp "$bdir/bin/isa-l.a" "$prefix/lib/libisal.a"
    cp "$bdir"/include/*.h "$prefix/include/isa-l/"
    local version
    version=$(sed -n 's/^version *?= *//p' "$bdir/make.inc" | head -n 1)
    printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
        'Name: libisal' 'Description: Intel(R) Intelligent Storage Acceleration Library' "Version: ${version:-2}" \
        'Libs: -L${libdir} -lisal' 'Cflags: -I${includedir}' > "$isal_pc"
    library_key isa-l "$src" "${isal_options[@]}" "$(nasm -v)" > "$prefix/.built-isa-l"
}

build_unless_current isal_current build_isal "ISA-L" "ISA-L (fetch and cross-build)"

#==============================================================================
# The project itself. Each test runs under the sandbox launcher (a fresh HOME) and then
# under Wine, through the wrapper that gives it a Wine prefix of its own, made from the
# template prefix kept in this build folder. Every test executable builds for Windows;
# KELVANE_TESTS_NOT_ON_WINDOWS can still name some to leave out.
tests_not_on_windows=${KELVANE_TESTS_NOT_ON_WINDOWS-}
log "configuring $build"
cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DJUCE_DIR="$juce_dir" \
    -DKELVANE_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DGTest_DIR="$prefix/lib/cmake/GTest" \
    -DKELVANE_BUILD_BENCHMARKS=OFF \
    -DKELVANE_WINE_TEMPLATE="$build/wine-template" \
    -DKELVANE_TEST_LAUNCHER="$root/tests/common/sandbox-run;/usr/bin/env;KELVANE_WINE_TEMPLATE=$build/wine-template;$root/tests/common/wine-run" \
    -DKELVANE_TESTS_NOT_ON_WINDOWS="$tests_not_on_windows" \
    "$@"

# WIN_BUILD_TARGET builds one target only: scripts/test.sh builds the program and what its
# own Wine tests need (kelvane_program_checks) first, to run those beside the rest.
if [ -n "${WIN_BUILD_TARGET:-}" ]; then
    stage "Windows target $WIN_BUILD_TARGET" cmake --build "$build" -j "$jobs" --target "$WIN_BUILD_TARGET"
else
    stage "Windows program and tests" cmake --build "$build" -j "$jobs"
fi

exe="$build/KelvaneApp_artefacts/Release/ZAVO Kelvane.exe"
[ -f "$exe" ] || { log "no executable at $exe"; exit 1; }
log "built $exe"
