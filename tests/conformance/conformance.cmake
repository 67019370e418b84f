# Wine's conformance tests of what the probe hooks, built for the machine of this build
# (cmake/WineConformance.cmake); tests/conformance/conformance.py runs them plain and watched and compares.
include(${PROJECT_SOURCE_DIR}/cmake/WineConformance.cmake)
tamo_wine_conformance(kernel32 FILES file.c path.c directory.c process.c IMPORTS user32 advapi32)
tamo_wine_conformance(advapi32 FILES registry.c IMPORTS ole32 advapi32)
tamo_wine_conformance(ntdll FILES file.c reg.c IMPORTS user32 advapi32)
tamo_wine_conformance(scrrun FILES filesystem.c IMPORTS ole32 shlwapi uuid oleaut32 user32 IDLS scrrun.idl)
tamo_wine_conformance(user32 FILES msg.c win.c IMPORTS user32 gdi32 advapi32 imm32 RESOURCES resource.rc)
tamo_wine_conformance(ole32 FILES compobj.c moniker.c storage32.c IMPORTS oleaut32 ole32 user32 uuid gdi32 advapi32)

# Run from the 32-bit build, which has both machines' programs and runners side by side (each machine's
# tests under its own tamorun; the 32-bit set only where it was built).
if(NOT TAMO_X64)
    # kernel32's process.c is built but not run here: watched, a debugger sees the probe's modules load
    # (more debug events); a watched program may not write into a child that the probe holds, so the
    # test that runs code in its suspended child (process.c:3393, 3429) fails and then waits for that
    # child for good; and a grandchild started with PROC_THREAD_ATTRIBUTE_PARENT_PROCESS and inherited
    # handles had its checks go unseen (process.c:4115-4127). ole32's compobj.c neither: how
    # often its message filter is asked about a pending call (compobj.c:974) follows the calls' speed,
    # and watched it was once fewer. user32's need a virtual desktop.
    set(conformance_files kernel32:file.c,path.c,directory.c advapi32:registry.c ntdll:file.c,reg.c
                          ole32:moniker.c,storage32.c scrrun:filesystem.c)
    string(REPLACE ".c" "" conformance_files "${conformance_files}")
    find_package(Python3 COMPONENTS Interpreter)
    foreach(machine x86 x64)
        if(machine STREQUAL x64)
            set(suffix 64)
        else()
            set(suffix "")
        endif()
        # Wine's tests use the user's temporary folder, registry keys and windows of their own names: each
        # library's run takes a prefix, a wineserver and a display of its own (scripts/wine-apart.sh), and
        # runs beside the others and every other test; the longest start first.
        set(labels wine)
        if(machine STREQUAL x64)
            list(APPEND labels x64)  # needs no 32-bit program
        endif()
        foreach(entry IN LISTS conformance_files)
            string(REGEX REPLACE ":.*" "" dll "${entry}")
            set(name conformance_${machine}_${dll})
            add_test(NAME ${name}
                     COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh ${name}
                             ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/conformance.py
                             --bin ${CMAKE_BINARY_DIR}/bin/conformance --suffix "${suffix}"
                             --runner ${CMAKE_BINARY_DIR}/bin/tamorun${suffix}.exe
                             --folder ${CMAKE_BINARY_DIR}/conformance-${machine}-${dll} ${entry}
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
            file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/conformance-${machine}-${dll})
            set_tests_properties(${name} PROPERTIES TIMEOUT 1200 LABELS "${labels}" COST 500)
        endforeach()
    endforeach()
endif()
