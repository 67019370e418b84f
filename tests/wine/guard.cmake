# Watched programs that attack the monitor: its prompt answered from outside, its class registration
# rewritten, texts that would pass for other lines. The real program, the real broker, tamorun.
set(guard_dir ${CMAKE_CURRENT_LIST_DIR}/guard)

add_executable(guard_watched ${guard_dir}/GuardWatched.cpp ${guard_dir}/GuardGround.cpp)
target_link_libraries(guard_watched PRIVATE ole32 uuid user32 advapi32 psapi)
add_library(guard_server SHARED ${guard_dir}/GuardServer.cpp)
set_target_properties(guard_server PROPERTIES PREFIX "" OUTPUT_NAME guard_server)
target_link_options(guard_server PRIVATE -Wl,--kill-at)
# A server that imports a module of its own, loaded, freed and loaded again by the watched program.
add_library(guard_reload_helper SHARED ${guard_dir}/GuardReloadHelper.cpp)
set_target_properties(guard_reload_helper PROPERTIES PREFIX "" OUTPUT_NAME guard_reload_helper)
add_library(guard_reload SHARED ${guard_dir}/GuardReload.cpp)
set_target_properties(guard_reload PROPERTIES PREFIX "" OUTPUT_NAME guard_reload)
target_link_options(guard_reload PRIVATE -Wl,--kill-at)
target_link_libraries(guard_reload PRIVATE guard_reload_helper)

# A program that is not TamoWatch's, ending 0, for the place of a helper.
add_executable(guard_stand_in ${guard_dir}/GuardStandIn.cpp)

# A watched program beside a TAMO1.DLL of its own, in a folder of their own.
add_library(guard_own_tamo1 SHARED ${guard_dir}/GuardOwnTamo1.cpp)
set_target_properties(guard_own_tamo1 PROPERTIES PREFIX "" OUTPUT_NAME TAMO1 SUFFIX ".DLL"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/guard_own ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/guard_own)
add_executable(guard_own_monitor ${guard_dir}/GuardWatched.cpp ${guard_dir}/GuardGround.cpp)
target_compile_definitions(guard_own_monitor PRIVATE TAMO_OWN_MONITOR_LIBRARY)
set_target_properties(guard_own_monitor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/guard_own)
target_link_libraries(guard_own_monitor PRIVATE guard_own_tamo1 ole32 uuid user32 psapi)

add_executable(guard_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell/ShellHarness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/BrokerTestSupport.cpp
    ${guard_dir}/GuardTest.cpp
)
target_include_directories(guard_tests PRIVATE ${PROJECT_SOURCE_DIR}/program)
target_link_libraries(guard_tests PRIVATE tamo_win_test_support tamo_wire tamo_core GTest::gtest_main user32 psapi shell32 advapi32)
add_dependencies(guard_tests TamoWatch tamo1 shell_fake_tamo1 tamorun tamo_probe guard_watched guard_server guard_reload
                 guard_own_monitor guard_stand_in)
# guard_watched64, guard_server64, guard_reload64, guard_stand_in64 and tamorun64 come from the x86-64 build
# (tests/wine64).

add_wine_test(NAME guard_prompt COMMAND guard_tests --gtest_filter=*/GuardPrompt.* TIMEOUT 180)
add_wine_test(NAME guard_hold COMMAND guard_tests --gtest_filter=*/GuardHold.* TIMEOUT 180)
add_wine_test(NAME guard_child COMMAND guard_tests --gtest_filter=*/GuardChild.* TIMEOUT 180)
add_wine_test(NAME guard_creation COMMAND guard_tests --gtest_filter=*/GuardCreation.* TIMEOUT 240)
add_wine_test(NAME guard_own_library COMMAND guard_tests --gtest_filter=GuardOwnLibrary.* TIMEOUT 120)
add_wine_test(NAME guard_registration COMMAND guard_tests --gtest_filter=*/GuardRegistration.* TIMEOUT 180)
add_wine_test(NAME guard_text COMMAND guard_tests --gtest_filter=GuardText.* TIMEOUT 120)
add_wine_test(NAME guard_ground COMMAND guard_tests --gtest_filter=*/GuardGround.*:GuardHeld.* TIMEOUT 240)
add_wine_test(NAME guard_ground64 COMMAND ${CMAKE_BINARY_DIR}/bin/guard_tests64.exe TIMEOUT 180 MACHINE x64)
# The monitor's names, children and identity from 64-bit watched programs alone, this program playing
# the monitor's part.
add_wine_test(NAME guard_own_ground_x64 COMMAND ${CMAKE_BINARY_DIR}/bin/own_ground_tests64.exe TIMEOUT 300 MACHINE x64)
add_wine_test(NAME guard_foreign COMMAND guard_tests --gtest_filter=*/GuardForeign.*:*/GuardSwapped.* TIMEOUT 240)
