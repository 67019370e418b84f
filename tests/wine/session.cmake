# Watching the user's session: programs that run before the monitor starts, of either machine.
set(session_test_dir ${CMAKE_CURRENT_LIST_DIR}/session)

add_executable(session_launcher ${session_test_dir}/SessionLauncher.cpp)
target_link_libraries(session_launcher PRIVATE psapi advapi32)
# Libraries of a running program's own, named as the monitor's and the probe's, in a folder of their own.
foreach(own_name TAMO1.DLL TamoProbe.dll)
    string(MAKE_C_IDENTIFIER ${own_name} own_target)
    add_library(session_own_${own_target} SHARED ${CMAKE_CURRENT_LIST_DIR}/guard/GuardOwnTamo1.cpp)
    get_filename_component(own_base ${own_name} NAME_WE)
    get_filename_component(own_suffix ${own_name} EXT)
    set_target_properties(session_own_${own_target} PROPERTIES PREFIX "" OUTPUT_NAME ${own_base} SUFFIX ${own_suffix}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/session_own
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/session_own_${own_target})
endforeach()

add_executable(session_tests
    ${session_test_dir}/SessionTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/wine/probe/TestMonitor.cpp
    ${PROJECT_SOURCE_DIR}/tests/wine/probe/ProbeTestSupport.cpp
)
target_include_directories(session_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/wine/probe ${PROJECT_SOURCE_DIR}/program)
target_link_libraries(session_tests PRIVATE tamo_win_test_support tamo_wire tamo1_import tamo_core GTest::gtest_main)
add_dependencies(session_tests tamorun tamo_probe session_launcher probe_spawn session_own_TAMO1_DLL
    session_own_TamoProbe_dll tamojournal)

# A monitor attaches to every program of the session: of its own prefix, as every Wine test has. `*`
# leaves the probe in full in Wine's own programs, which end with that prefix.
add_wine_test(NAME session_Watch COMMAND session_tests --gtest_filter=-*WithAStar* TIMEOUT 1200)
add_wine_test(NAME session_WatchEverything COMMAND session_tests --gtest_filter=*WithAStar* TIMEOUT 900)

# The 64-bit attach alone (tests/wine64 builds it beside the programs here), with a record of its own.
add_wine_test(NAME session_Attach64 COMMAND ${CMAKE_BINARY_DIR}/bin/attach_tests64.exe TIMEOUT 120 MACHINE x64)
