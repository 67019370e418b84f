# Watched programs that attack the monitor: its prompt answered from outside, its class registration
# rewritten, texts that would pass for other lines. The real program, the real broker, tamorun.
set(guard_dir ${CMAKE_CURRENT_LIST_DIR}/guard)

add_executable(guard_watched ${guard_dir}/GuardWatched.cpp)
target_link_libraries(guard_watched PRIVATE ole32 uuid user32)

add_executable(guard_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell/ShellHarness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/BrokerTestSupport.cpp
    ${guard_dir}/GuardTest.cpp
)
target_include_directories(guard_tests PRIVATE ${PROJECT_SOURCE_DIR}/program)
target_link_libraries(guard_tests PRIVATE tamo_client tamo_core GTest::gtest_main user32 psapi)
add_dependencies(guard_tests TamoWatch tamo1 shell_fake_tamo1 tamorun tamo_probe guard_watched)

add_wine_test(NAME guard_prompt COMMAND guard_tests --gtest_filter=*/GuardPrompt.* TIMEOUT 180)
add_wine_test(NAME guard_registration COMMAND guard_tests --gtest_filter=*/GuardRegistration.* TIMEOUT 180)
add_wine_test(NAME guard_text COMMAND guard_tests --gtest_filter=GuardText.* TIMEOUT 120)
# The real broker owns the one pipe; the prompt takes the focus from the shell tests; the class
# registration of the file-system object is rewritten for a moment.
set_tests_properties(guard_prompt guard_registration guard_text PROPERTIES RESOURCE_LOCK "TamoWatchPipe;TamoWatchDesktop")
set_property(TEST guard_registration APPEND PROPERTY RESOURCE_LOCK FsoRegistration)
