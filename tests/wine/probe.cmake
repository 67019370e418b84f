# The probe and tamorun: real programs watched through the real broker, and the hook engine alone.
set(probe_test_dir ${CMAKE_CURRENT_LIST_DIR}/probe)

add_executable(probe_actions ${probe_test_dir}/ProbeActions.cpp)
target_link_libraries(probe_actions PRIVATE ole32 uuid)

add_executable(probe_spawn ${probe_test_dir}/ProbeSpawn.cpp)
add_executable(probe_hostile ${probe_test_dir}/ProbeHostile.cpp)
target_link_libraries(probe_hostile PRIVATE advapi32 user32)
add_executable(probe_tls ${probe_test_dir}/ProbeTlsStart.cpp)
target_link_libraries(probe_tls PRIVATE ole32 uuid)
add_library(probe_library SHARED ${probe_test_dir}/ProbeLibrary.cpp)
set_target_properties(probe_library PROPERTIES PREFIX "" SUFFIX ".dll")

add_executable(probe_tests
    ${probe_test_dir}/TestMonitor.cpp
    ${probe_test_dir}/ProbeTestSupport.cpp
    ${probe_test_dir}/ProbeScriptTest.cpp
    ${probe_test_dir}/ProbeActionsTest.cpp
    ${probe_test_dir}/ProbeBitnessTest.cpp
    ${probe_test_dir}/ProbeStartTest.cpp
    ${probe_test_dir}/HookEngineTest.cpp
)
target_include_directories(probe_tests PRIVATE ${PROJECT_SOURCE_DIR}/program ${PROJECT_SOURCE_DIR}/probe)
target_link_libraries(probe_tests PRIVATE tamo_win_test_support tamo_probe_hooks tamo_wire tamo1_import tamo_core
                      GTest::gtest_main)
add_dependencies(probe_tests tamorun tamo_probe probe_actions probe_spawn probe_tls probe_library)

# Each monitor owns the one pipe of this user and session: every Wine test has a prefix of its own.
foreach(suite ProbeScript ProbeActions HookEngine)
    add_wine_test(NAME probe_${suite} COMMAND probe_tests --gtest_filter=${suite}.* TIMEOUT 180)
endforeach()
add_wine_test(NAME probe_ProbeBitness COMMAND probe_tests --gtest_filter=Machines/ProbeBitness.*:Machines/ObjectCreation.*
              TIMEOUT 180)
add_wine_test(NAME probe_ProbeStart COMMAND probe_tests --gtest_filter=Runners/ProbeStart.* TIMEOUT 180)

# Hostile arguments to the hooked calls, watched and plain, and a server loaded again, each machine's
# program by its own machine's test (tests/wine64 builds the 64-bit one). No monitor is needed: the
# probe reads the arguments and keeps its seal all the same.
add_executable(hostile_tests ${probe_test_dir}/ProbeHostileTest.cpp)
target_link_libraries(hostile_tests PRIVATE tamo_win_test_support GTest::gtest_main)
add_dependencies(hostile_tests tamorun tamo_probe probe_hostile guard_watched guard_reload)
add_wine_test(NAME probe_Hostile COMMAND hostile_tests TIMEOUT 120)
add_wine_test(NAME probe_HostileX64 COMMAND ${CMAKE_BINARY_DIR}/bin/hostile_tests64.exe TIMEOUT 120 MACHINE x64)
set_tests_properties(probe_Hostile probe_HostileX64 PROPERTIES RESOURCE_LOCK TamoWatchPipe)

# The engine in a 64-bit process (tests/wine64 builds it beside the programs here).
add_wine_test(NAME probe_HookEngineX64 COMMAND ${CMAKE_BINARY_DIR}/bin/hook_tests64.exe TIMEOUT 60 MACHINE x64)
# What each `Watch` level hooks, in a 64-bit process.
add_wine_test(NAME probe_WatchLevelX64 COMMAND ${CMAKE_BINARY_DIR}/bin/level_tests64.exe TIMEOUT 240 MACHINE x64)
