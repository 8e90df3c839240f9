# The Windows executable's own resources: the manifest (administrator rights, common
# controls 6) and the version information, both filled in from the project's name,
# maker and version.

if (NOT WIN32)
    return()
endif()

set (KELVANE_MANIFEST_FILE "${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.manifest")
configure_file (app/windows/Kelvane.manifest.in "${KELVANE_MANIFEST_FILE}" @ONLY)
configure_file (app/windows/Kelvane.rc.in "${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.rc" @ONLY)

# juce_add_gui_app adds a resources.rc of its own with a second version block, whose file
# description is the full application name. Two version blocks with the same id do not
# link, and ours is the one the product names, so JUCE's is left out.
get_target_property (kelvane_app_sources KelvaneApp SOURCES)
list (FILTER kelvane_app_sources EXCLUDE REGEX "(^|/)resources\\.rc$")
set_property (TARGET KelvaneApp PROPERTY SOURCES ${kelvane_app_sources})

target_sources (KelvaneApp PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.rc")
set_source_files_properties ("${CMAKE_CURRENT_BINARY_DIR}/generated/Kelvane.rc" PROPERTIES
    OBJECT_DEPENDS "${KELVANE_MANIFEST_FILE}")

# The path of the executable, for scripts and for the Windows tests that inspect it.
set (KELVANE_WINDOWS_EXE "$<TARGET_FILE:KelvaneApp>")
