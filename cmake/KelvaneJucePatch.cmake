# Makes a patched copy of one JUCE module file: cmake -DSOURCE=<module file> -DPATCH=<patch>
# -DOUTPUT=<copy> -P KelvaneJucePatch.cmake. JUCE's sources have CRLF line ends and the
# patches LF ones, so the copy's line ends are made LF before GNU patch applies the patch,
# with no fuzz: a patch that does not apply exactly (another JUCE) stops the build.
foreach (variable IN ITEMS SOURCE PATCH OUTPUT)
    if (NOT DEFINED ${variable})
        message (FATAL_ERROR "KelvaneJucePatch.cmake wants -D${variable}=...")
    endif()
endforeach()

find_program (KELVANE_PATCH patch REQUIRED)

file (READ "${SOURCE}" text)
string (REPLACE "\r\n" "\n" text "${text}")
file (WRITE "${OUTPUT}.unpatched" "${text}")

execute_process (COMMAND "${KELVANE_PATCH}" --batch --forward --fuzz=0 --reject-file=- --no-backup-if-mismatch
                         --input "${PATCH}" --output "${OUTPUT}.new" "${OUTPUT}.unpatched"
                 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file (REMOVE "${OUTPUT}.unpatched")

if (NOT result EQUAL 0)
    file (REMOVE "${OUTPUT}.new")
    message (FATAL_ERROR "${PATCH} does not apply to ${SOURCE}:\n${output}")
endif()

file (RENAME "${OUTPUT}.new" "${OUTPUT}")
