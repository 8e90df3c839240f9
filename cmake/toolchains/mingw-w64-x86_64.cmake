# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). The C and C++ runtimes and winpthread are linked
# statically, so that the executable imports nothing but the DLLs that Windows itself has.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
#
# scripts/build-windows.sh does all of this, including the image libraries.

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (KELVANE_MINGW_TRIPLE x86_64-w64-mingw32)

set (CMAKE_C_COMPILER   ${KELVANE_MINGW_TRIPLE}-gcc-posix)
set (CMAKE_CXX_COMPILER ${KELVANE_MINGW_TRIPLE}-g++-posix)
set (CMAKE_RC_COMPILER  ${KELVANE_MINGW_TRIPLE}-windres)
set (CMAKE_AR           ${KELVANE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set (CMAKE_RANLIB       ${KELVANE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers and libraries come from the mingw sysroot and from the prefix that holds the
# cross-built image libraries; programs (juceaide, the shell tools) from the build host.
set (CMAKE_FIND_ROOT_PATH /usr/${KELVANE_MINGW_TRIPLE})

if (DEFINED ENV{KELVANE_WINDOWS_PREFIX})
    list (APPEND CMAKE_FIND_ROOT_PATH "$ENV{KELVANE_WINDOWS_PREFIX}")
endif()

if (KELVANE_WINDOWS_PREFIX)
    list (APPEND CMAKE_FIND_ROOT_PATH "${KELVANE_WINDOWS_PREFIX}")
endif()

# pkg-config is a host program; it must read the Windows libraries' .pc files only.
set (kelvane_pkg_config_path "/usr/${KELVANE_MINGW_TRIPLE}/lib/pkgconfig")

foreach (kelvane_prefix IN ITEMS "$ENV{KELVANE_WINDOWS_PREFIX}" "${KELVANE_WINDOWS_PREFIX}")
    if (kelvane_prefix)
        set (kelvane_pkg_config_path "${kelvane_prefix}/lib/pkgconfig:${kelvane_pkg_config_path}")
    endif()
endforeach()

set (ENV{PKG_CONFIG_LIBDIR} "${kelvane_pkg_config_path}")
set (ENV{PKG_CONFIG_PATH} "")
set (ENV{PKG_CONFIG_SYSROOT_DIR} "")

set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The sysroot has zlib's import library beside the static one; the import library would
# make the program need zlib1.dll beside it.
set (ZLIB_USE_STATIC_LIBS ON)

set (CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
