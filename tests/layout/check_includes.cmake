# Runs the include cases that CMakeLists.txt beside this file lists (see there), then looks
# through the rooms' sources for includes by a relative path. Prints every case and ends
# with an error when any went the wrong way.
#
#   cmake -DCOMPILER=c++ -DCASES=include_cases.cmake -DSOURCE_DIR=<project> -DWORK_DIR=<folder>
#         -DROOMS=<room;...> -P check_includes.cmake
set (failures 0)
set (count 0)

function (check_include target header expected includes definitions)
    math (EXPR n "${count} + 1")
    set (count ${n} PARENT_SCOPE)

    # A case that names a header we do not have would pass as "missing" for the wrong reason.
    if (NOT EXISTS "${SOURCE_DIR}/${header}")
        message ("FAIL ${target}: ${header} is no header of ours")
        math (EXPR f "${failures} + 1")
        set (failures ${f} PARENT_SCOPE)
        return()
    endif()

    # A folder of its own, with nothing in it that a quoted include could find beside the probe.
    set (dir "${WORK_DIR}/${n}")
    file (REMOVE_RECURSE "${dir}")
    file (MAKE_DIRECTORY "${dir}")
    file (WRITE "${dir}/probe.cpp" "#include \"${header}\"\n")

    set (arguments -std=c++17 -E -o "${dir}/probe.ii")

    # The properties' lists may hold empty entries (a library that adds none).
    list (REMOVE_ITEM includes "")
    list (REMOVE_ITEM definitions "")

    foreach (folder IN LISTS includes)
        list (APPEND arguments "-I${folder}")
    endforeach()

    foreach (definition IN LISTS definitions)
        list (APPEND arguments "-D${definition}")
    endforeach()

    # The compiler's messages in English, whatever the machine's language.
    execute_process (COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C LANGUAGE=C
                             "${COMPILER}" ${arguments} "${dir}/probe.cpp"
                     RESULT_VARIABLE status
                     OUTPUT_VARIABLE output
                     ERROR_VARIABLE output)

    string (REPLACE "." "\\." pattern "${header}")
    set (notFound FALSE)

    # GCC: "fatal error: app/X.h: No such file or directory"; Clang: "'app/X.h' file not found".
    if (NOT status EQUAL 0 AND (output MATCHES "${pattern}: No such file" OR output MATCHES "'${pattern}' file not found"))
        set (notFound TRUE)
    endif()

    if (expected STREQUAL "found" AND status EQUAL 0)
        message ("ok   ${target}: ${header} is found")
    elseif (expected STREQUAL "missing" AND notFound)
        message ("ok   ${target}: ${header} is not found")
    else()
        message ("FAIL ${target}: ${header} should be ${expected}; the compiler said (status ${status}):\n${output}")
        math (EXPR f "${failures} + 1")
        set (failures ${f} PARENT_SCOPE)
    endif()
endfunction()

include ("${CASES}")

if (count EQUAL 0)
    message (FATAL_ERROR "no include cases ran")
endif()

# An include by a relative path finds a header beside the including file, whatever the
# include folders are.
foreach (room IN LISTS ROOMS)
    file (GLOB_RECURSE sources "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.cpp")

    foreach (source IN LISTS sources)
        file (STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.[/\\\\]")

        foreach (line IN LISTS lines)
            file (RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
            message ("FAIL ${name} includes by a relative path: ${line}")
            math (EXPR failures "${failures} + 1")
        endforeach()
    endforeach()
endforeach()

if (failures GREATER 0)
    message (FATAL_ERROR "${failures} of the rooms' include checks failed")
endif()

message ("all ${count} include cases went as expected, and no source of the rooms includes by a relative path")
