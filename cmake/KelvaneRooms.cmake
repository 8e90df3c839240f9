# Our own code but the entry point: a static library for each room (the layout table in
# README.md), which the app, the tests and the benchmarks link, so that they all run the
# same code. Each room's folder lists its own sources and links the rooms below it that it
# uses, and nothing above.
#
# A room's headers are included by the room's name ("ui/StatusLog.h"). No target has the
# project's own folder among its include folders: a room's library gives itself, and what
# links it, a folder of the build that holds one entry only, a link named after the room to
# the room's own folder (build/rooms/ui/ui -> ui/). So "app/MainComponent.h" is found only
# where the app's library is linked, and an include that runs upward does not build
# (tests/layout checks it for every room).
function (kelvane_room target room)
    set (dir "${CMAKE_BINARY_DIR}/rooms/${room}")
    file (MAKE_DIRECTORY "${dir}")
    file (CREATE_LINK "${CMAKE_SOURCE_DIR}/${room}" "${dir}/${room}" SYMBOLIC)
    target_include_directories (${target} PUBLIC "${dir}")
endfunction()

# From the bottom up.
add_subdirectory (zip)
add_subdirectory (platform)
add_subdirectory (product)
add_subdirectory (ui)
add_subdirectory (lifetime)
add_subdirectory (logging)
add_subdirectory (reset)
add_subdirectory (app)
