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
