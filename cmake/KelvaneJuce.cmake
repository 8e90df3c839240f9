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
