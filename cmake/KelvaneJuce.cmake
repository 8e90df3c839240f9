# The JUCE modules that the program uses, built into one static library. JUCE's CMake
# notes warn against linking its modules into more than one target, so everything
# else links this library and receives the modules' include folders and settings.

add_library (kelvane_juce STATIC)

target_link_libraries (kelvane_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The project is GPL-3.0, which lets the build leave JUCE's splash screen out.
target_compile_definitions (kelvane_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

target_compile_definitions (kelvane_juce INTERFACE $<TARGET_PROPERTY:kelvane_juce,COMPILE_DEFINITIONS>)
target_include_directories (kelvane_juce INTERFACE $<TARGET_PROPERTY:kelvane_juce,INCLUDE_DIRECTORIES>)

# Debian's JUCE uses the system's zlib, libpng and libjpeg instead of bundled copies.
find_package (ZLIB REQUIRED)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
target_link_libraries (kelvane_juce PUBLIC ZLIB::ZLIB PNG::PNG JPEG::JPEG Threads::Threads)

set_target_properties (kelvane_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

#==============================================================================
# Fixes of ours to JUCE's own code, each a patch in cmake/juce-patches/ that says why at its
# top. Debian's JUCE stays the source: the build copies the module file, applies the patch
# to the copy (cmake/KelvaneJucePatch.cmake) and compiles that copy instead. A module's
# .cpp includes its parts by paths relative to itself, and a compiler looks for those beside
# the including file first, so the module's .cpp is copied too, beside the patched part,
# and compiled with the module's own folder as the place for every other quoted include:
# the headers and all other parts are still Debian's own files.
#
# - juce_win32_Windowing.cpp: the vertical-blank dispatcher checks that CreateDXGIFactory
#   made a factory before it lists adapters (Windows only, where that file is compiled).
if (WIN32)
    get_target_property (kelvane_juce_modules juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
    set (module_dir "${kelvane_juce_modules}/juce_gui_basics")
    set (patched_dir "${CMAKE_CURRENT_BINARY_DIR}/juce-patched/juce_gui_basics")
    set (patch "${CMAKE_CURRENT_SOURCE_DIR}/cmake/juce-patches/juce_win32_Windowing-dxgi-factory.patch")
    set (patched_part "${patched_dir}/native/juce_win32_Windowing.cpp")

    file (MAKE_DIRECTORY "${patched_dir}/native")
    add_custom_command (OUTPUT "${patched_part}"
                        COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${module_dir}/native/juce_win32_Windowing.cpp"
                                "-DPATCH=${patch}" "-DOUTPUT=${patched_part}"
                                -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/KelvaneJucePatch.cmake"
                        DEPENDS "${module_dir}/native/juce_win32_Windowing.cpp" "${patch}"
                                "${CMAKE_CURRENT_SOURCE_DIR}/cmake/KelvaneJucePatch.cmake"
                        COMMENT "Patching a copy of JUCE's juce_win32_Windowing.cpp"
                        VERBATIM)
    configure_file ("${module_dir}/juce_gui_basics.cpp" "${patched_dir}/juce_gui_basics.cpp" COPYONLY)

    get_target_property (module_sources juce_gui_basics INTERFACE_SOURCES)

    if (NOT "${module_dir}/juce_gui_basics.cpp" IN_LIST module_sources)
        message (FATAL_ERROR "juce_gui_basics does not compile ${module_dir}/juce_gui_basics.cpp: cannot put the patched copy in its place")
    endif()

    list (REMOVE_ITEM module_sources "${module_dir}/juce_gui_basics.cpp")
    set_property (TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES "${module_sources}")

    target_sources (kelvane_juce PRIVATE "${patched_dir}/juce_gui_basics.cpp" "${patched_part}")
    set_source_files_properties ("${patched_part}" PROPERTIES HEADER_FILE_ONLY ON)
    set_source_files_properties ("${patched_dir}/juce_gui_basics.cpp" PROPERTIES
        OBJECT_DEPENDS "${patched_part}"
        COMPILE_OPTIONS "-iquote;${module_dir}")
endif()
