# The Windows executable's own resources: the manifest (administrator rights, common
# controls 6, Windows 10 and 11, long paths, per-monitor DPI), the icon and the version information, both filled in from the project's name,
# maker and version.

if (NOT WIN32)
    return()
endif()

set (KELVANE_MANIFEST_FILE "${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.manifest")
set (KELVANE_ICON_FILE "${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.ico")
configure_file (app/windows/Kelvane.manifest.in "${KELVANE_MANIFEST_FILE}" @ONLY)
configure_file (app/windows/Kelvane.rc.in "${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.rc" @ONLY)

# The program's icon is drawn at build time by a script of ours (standard Python only).
find_program (KELVANE_PYTHON python3 REQUIRED)
add_custom_command (OUTPUT "${KELVANE_ICON_FILE}"
                    COMMAND "${KELVANE_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/app/windows/make_icon.py" "${KELVANE_ICON_FILE}"
                    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/app/windows/make_icon.py"
                    COMMENT "Drawing the program's icon"
                    VERBATIM)
add_custom_target (kelvane_icon DEPENDS "${KELVANE_ICON_FILE}")
add_dependencies (KelvaneApp kelvane_icon)

# juce_add_gui_app adds a resources.rc of its own with a second version block, whose file
# description is the full application name. Two version blocks with the same id do not
# link, and ours is the one the product names, so JUCE's is left out.
get_target_property (kelvane_app_sources KelvaneApp SOURCES)
list (FILTER kelvane_app_sources EXCLUDE REGEX "(^|/)resources\\.rc$")
set_property (TARGET KelvaneApp PROPERTY SOURCES ${kelvane_app_sources})

# No link time in the PE header, so that two builds of one commit give the same
# executable (the compiler's date macros take SOURCE_DATE_EPOCH, which the packaging sets).
target_link_options (KelvaneApp PRIVATE -Wl,--no-insert-timestamp)

target_sources (KelvaneApp PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.rc")
set_source_files_properties ("${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.rc" PROPERTIES
    OBJECT_DEPENDS "${KELVANE_MANIFEST_FILE};${KELVANE_ICON_FILE}")

#==============================================================================
# For tests that start the program itself under Wine (the end-to-end run):
#   KELVANE_WINDOWS_EXE  the executable (a generator expression, for add_test)
#   KELVANE_WINE_RUN     the command that runs a Windows program under Wine in a prefix of
#                        its own in HOME (tests/common/wine-run, with this build's template
#                        prefix); see that script for --make-prefix, --use-prefix and
#                        --end-prefix, which let a test fill the prefix before the program
#                        starts and read it afterwards.
set (KELVANE_WINDOWS_EXE "$<TARGET_FILE:KelvaneApp>")
set (KELVANE_WINE_TEMPLATE "${CMAKE_BINARY_DIR}/wine-template" CACHE PATH
     "Template Wine prefix from which every test process gets a prefix of its own")
set (KELVANE_WINE_RUN /usr/bin/env "KELVANE_WINE_TEMPLATE=${KELVANE_WINE_TEMPLATE}"
                      "${CMAKE_CURRENT_SOURCE_DIR}/tests/common/wine-run")

#==============================================================================
# Which DLLs the programs import, and how.
#
# Windows resolves an executable's import table when the process starts, before any of
# our code runs, and looks for a DLL that is not a KnownDLL in the program's own folder
# first ("Dynamic-link library search order"). The program runs as administrator from a
# downloads folder, so a planted winmm.dll there would run elevated. Every DLL that the
# JUCE modules bring in and that is not a KnownDLL is therefore delay-loaded: the import
# library is replaced by a delay-import library made here with dlltool, whose calls go
# through the delay-load helper on first use, and the helper asks our hook
# (platform/native/LibrarySearch_windows.cpp), which loads from the system folder only;
# where that folder does not give the DLL, its functions that the program calls fail as
# documented instead of ending the program.
#
# - version, winmm, dxgi: used (version information, the timers, the display list).
# - wininet: only JUCE's URL streams use it, which nothing of ours calls; delay-loaded,
#   it is never loaded at all.
# - wsock32: only the old names of socket functions that ws2_32 (a KnownDLL, already
#   imported) exports too; dropped, so the linker takes them from ws2_32.
#
# Libraries that the C and C++ runtimes need (kernel32, msvcrt, ...) and the other JUCE
# imports are KnownDLLs, loaded from the system's own copies whatever the folder holds.
# The same applies to the tests, which link the same libraries.
set (KELVANE_DELAY_LOADED_DLLS version winmm wininet dxgi)
set (kelvane_delay_dir "${CMAKE_BINARY_DIR}/delay-imports")
file (MAKE_DIRECTORY "${kelvane_delay_dir}")

find_program (KELVANE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
set (kelvane_delay_libs)

foreach (dll IN LISTS KELVANE_DELAY_LOADED_DLLS)
    # The DLL's exports, as the toolchain's import library names them (__imp_<name>).
    find_library (KELVANE_IMPORT_LIB_${dll} NAMES lib${dll}.a ${dll} REQUIRED)
    execute_process (COMMAND "${CMAKE_NM}" -g --defined-only "${KELVANE_IMPORT_LIB_${dll}}"
                     OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE result)

    if (NOT result EQUAL 0)
        message (FATAL_ERROR "cannot list the exports of ${KELVANE_IMPORT_LIB_${dll}}")
    endif()

    string (REGEX MATCHALL " I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
    list (TRANSFORM imports REPLACE " I __imp_" "    ")
    list (REMOVE_DUPLICATES imports)
    list (JOIN imports "\n" exports)
    file (CONFIGURE OUTPUT "${kelvane_delay_dir}/${dll}.def"
          CONTENT "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n" @ONLY)

    set (lib "${kelvane_delay_dir}/libkelvane_delay_${dll}.a")
    add_custom_command (OUTPUT "${lib}"
                        COMMAND "${KELVANE_DLLTOOL}" --input-def "${kelvane_delay_dir}/${dll}.def"
                                --dllname ${dll}.dll --output-delaylib "${lib}"
                        DEPENDS "${kelvane_delay_dir}/${dll}.def"
                        COMMENT "Making the delay-import library of ${dll}.dll"
                        VERBATIM)
    list (APPEND kelvane_delay_libs "${lib}")

    add_library (kelvane_delay_${dll} INTERFACE)
    target_link_libraries (kelvane_delay_${dll} INTERFACE "${lib}")
endforeach()

add_custom_target (kelvane_delay_imports DEPENDS ${kelvane_delay_libs})

foreach (dll IN LISTS KELVANE_DELAY_LOADED_DLLS)
    add_dependencies (kelvane_delay_${dll} kelvane_delay_imports)
endforeach()

# JUCE's modules name their MinGW libraries in their link interface; ours replace them.
foreach (module IN ITEMS juce_core juce_events juce_graphics juce_gui_basics)
    get_target_property (libraries ${module} INTERFACE_LINK_LIBRARIES)

    if (NOT libraries)
        continue()
    endif()

    list (REMOVE_ITEM libraries wsock32)

    foreach (dll IN LISTS KELVANE_DELAY_LOADED_DLLS)
        list (TRANSFORM libraries REPLACE "^${dll}$" kelvane_delay_${dll})
    endforeach()

    set_property (TARGET ${module} PROPERTY INTERFACE_LINK_LIBRARIES "${libraries}")
endforeach()
