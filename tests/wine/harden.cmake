# Hostile input, floods and faults: the real program and the real broker under malformed
# notifications, floods from several processes, nested prompts, closing under load, hostile pipe
# clients and a watched program of many threads.
set(harden_dir ${CMAKE_CURRENT_LIST_DIR}/harden)

add_executable(harden_sender ${harden_dir}/HardenSender.cpp)
target_link_libraries(harden_sender PRIVATE tamo_wire tamo_core user32)
add_executable(harden_receiver WIN32 ${harden_dir}/CopyDataReceiver.cpp)
target_link_libraries(harden_receiver PRIVATE user32)

add_executable(harden_stream ${harden_dir}/StreamSender.cpp)
target_include_directories(harden_stream PRIVATE ${harden_dir})
target_link_libraries(harden_stream PRIVATE tamo_wire tamo_core)

add_executable(harden_watched ${harden_dir}/HardenWatched.cpp)
target_link_libraries(harden_watched PRIVATE tamo_wire ole32 uuid)

# The shell's harness (the program started and driven from here), the broker tests' helpers (raw pipe
# clients, child programs, thread and handle counts) and the probe tests' monitor, shared as they are.
add_executable(harden_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell/ShellHarness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/BrokerTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/TestWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe/TestMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe/ProbeTestSupport.cpp
    ${harden_dir}/MalformedTest.cpp
    ${harden_dir}/SoakTest.cpp
    ${harden_dir}/NestingTest.cpp
    ${harden_dir}/ShutdownTest.cpp
    ${harden_dir}/HostileClientTest.cpp
    ${harden_dir}/WatchedThreadsTest.cpp
    ${harden_dir}/StreamTest.cpp
    ${harden_dir}/QuestionTest.cpp
)
target_include_directories(harden_tests PRIVATE ${PROJECT_SOURCE_DIR}/program ${harden_dir}
                                                ${CMAKE_CURRENT_LIST_DIR}/probe)
target_link_libraries(harden_tests PRIVATE tamo_win_test_support tamo_wire tamo1_import tamo_core GTest::gtest_main user32 psapi)
add_dependencies(harden_tests TamoWatch tamo1 shell_fake_tamo1 tamosend tamorun tamo_probe harden_sender
                 harden_receiver harden_watched harden_stream)

# Through the window alone, with the recording library: no pipe.
add_wine_test(NAME harden_malformed COMMAND harden_tests --gtest_filter=Malformed.* TIMEOUT 120)
add_wine_test(NAME harden_shutdown_direct COMMAND harden_tests --gtest_filter=*/Shutdown.* TIMEOUT 120)
# The real broker.
add_wine_test(NAME harden_soak COMMAND harden_tests --gtest_filter=Soak.* TIMEOUT 300)
add_wine_test(NAME harden_nesting COMMAND harden_tests --gtest_filter=Nesting.* TIMEOUT 480)
add_wine_test(NAME harden_shutdown_broker COMMAND harden_tests --gtest_filter=ShutdownBroker.*:*ShutdownWatched.* TIMEOUT 180)
add_wine_test(NAME harden_hostile COMMAND harden_tests --gtest_filter=HostileClients.* TIMEOUT 180)
add_wine_test(NAME harden_watched COMMAND harden_tests --gtest_filter=WatchedThreads.* TIMEOUT 180)
add_wine_test(NAME harden_stream COMMAND harden_tests --gtest_filter=Stream.* TIMEOUT 180)
add_wine_test(NAME harden_question COMMAND harden_tests --gtest_filter=*Question*.*-*SixteenThreads* TIMEOUT 300)
add_wine_test(NAME harden_fairness COMMAND harden_tests --gtest_filter=*SixteenThreads* TIMEOUT 240)
# A program watched while no monitor runs reports to the 64-bit stand-in monitor once that starts.
add_wine_test(NAME harden_monitor_later64 COMMAND ${CMAKE_BINARY_DIR}/bin/monitor_later_tests64.exe TIMEOUT 420
              MACHINE x64)
