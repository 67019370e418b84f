# Hostile input, floods and faults: the real program and the real broker under malformed
# notifications, floods from several processes, nested prompts, closing under load, hostile pipe
# clients and a watched program of many threads.
set(harden_dir ${CMAKE_CURRENT_LIST_DIR}/harden)

add_executable(harden_sender ${harden_dir}/HardenSender.cpp)
target_link_libraries(harden_sender PRIVATE tamo_client tamo_core user32)
add_executable(harden_receiver WIN32 ${harden_dir}/CopyDataReceiver.cpp)
target_link_libraries(harden_receiver PRIVATE user32)

add_executable(harden_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell/ShellHarness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/BrokerTestSupport.cpp
    ${harden_dir}/MalformedTest.cpp
    ${harden_dir}/SoakTest.cpp
)
target_include_directories(harden_tests PRIVATE ${PROJECT_SOURCE_DIR}/program ${harden_dir})
target_link_libraries(harden_tests PRIVATE tamo_client tamo1_import tamo_core GTest::gtest_main user32 psapi)
add_dependencies(harden_tests TamoWatch tamo1 shell_fake_tamo1 tamosend harden_sender harden_receiver)

# Through the window alone, with the recording library: no pipe.
add_wine_test(NAME harden_malformed COMMAND harden_tests --gtest_filter=Malformed.* TIMEOUT 120)
# The real broker: one at a time with every other test that installs it.
add_wine_test(NAME harden_soak COMMAND harden_tests --gtest_filter=Soak.* TIMEOUT 300)
set_tests_properties(harden_soak PROPERTIES RESOURCE_LOCK TamoWatchPipe)
