# add_wine_test(NAME <name> COMMAND <target-or-exe> [args...] [TIMEOUT s])
# Registers a test that runs a Windows program under Wine, in a prefix of its own (a copy of the run's,
# which scripts/with-display.sh boots) with a wineserver and an X display of its own
# (scripts/wine-apart.sh): its monitor, pipe, registry and windows are its own, so tests run side by
# side.
function(add_wine_test)
    # MACHINE x64: the command is a 64-bit program that needs no 32-bit one (labelled x64 as well, so
    # that a machine without 32-bit user code still runs it).
    cmake_parse_arguments(WT "" "NAME;TIMEOUT;MACHINE" "COMMAND" ${ARGN})
    if(NOT WT_TIMEOUT)
        set(WT_TIMEOUT 120)
    endif()
    list(GET WT_COMMAND 0 exe)
    list(REMOVE_AT WT_COMMAND 0)
    if(TARGET ${exe})
        set(exe $<TARGET_FILE:${exe}>)
    endif()
    add_test(NAME ${WT_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh ${WT_NAME} ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
                     ${exe} ${WT_COMMAND}
             WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    set(labels wine)
    if(WT_MACHINE STREQUAL "x64")
        list(APPEND labels x64)
    endif()
    set_tests_properties(${WT_NAME} PROPERTIES TIMEOUT ${WT_TIMEOUT} LABELS "${labels}")
endfunction()
