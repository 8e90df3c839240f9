# Everything of ours but the entry point, so that the tests and the benchmarks run
# the same code as the app. Each folder lists its own sources.

configure_file (app/ProjectInfo.h.in "${CMAKE_CURRENT_BINARY_DIR}/generated/ProjectInfo.h" @ONLY)

add_library (kelvane_core STATIC)

target_include_directories (kelvane_core PUBLIC
    "${CMAKE_CURRENT_SOURCE_DIR}"
    "${CMAKE_CURRENT_BINARY_DIR}/generated")

target_link_libraries (kelvane_core PUBLIC kelvane_juce kelvane_zip)

add_subdirectory (zip)
add_subdirectory (platform)
add_subdirectory (app)
add_subdirectory (logging)
add_subdirectory (reset)
