# The library's journal and its forwarder, under Wine, through the real broker.
add_executable(journal_tests
    journal/ForwardTest.cpp
    journal/FullDiskTest.cpp
    journal/JournalTest.cpp
    journal/JournalTestSupport.cpp
    broker/BrokerTestSupport.cpp
    broker/TestWindow.cpp
)
target_include_directories(journal_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/broker ${PROJECT_SOURCE_DIR}/program)
target_link_libraries(journal_tests PRIVATE tamo_win_test_support tamo1_import tamo_wire ws2_32 GTest::gtest_main)
add_dependencies(journal_tests tamosend tamojournal)
add_wine_test(NAME journal_lines COMMAND journal_tests --gtest_filter=JournalTest.*)

# Forwarding to a real rsyslogd that the script starts (and stops and starts again) on the loopback
# address, with a configuration, port and folders of its own; in a prefix of its own, as every Wine test.
add_test(NAME journal_forward
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh journal_forward
                 ${CMAKE_CURRENT_LIST_DIR}/journal/forward_test.sh $<TARGET_FILE:journal_tests> ForwardTest.*
         WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set_tests_properties(journal_forward PROPERTIES TIMEOUT 180 LABELS wine)

# A full disk: a small volume that the script mounts for the run.
add_test(NAME journal_full_disk
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh journal_full_disk
                 ${CMAKE_CURRENT_LIST_DIR}/journal/full_disk_test.sh $<TARGET_FILE:journal_tests> FullDiskTest.*
         WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set_tests_properties(journal_full_disk PROPERTIES TIMEOUT 180 LABELS wine)

# The same forwarding over TLS (rsyslog's gtls driver), with collectors beside it whose certificates
# must be refused: certificates made by the script with certtool, each collector behind a relay that
# keeps what was sent to it.
add_test(NAME journal_forward_tls
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh journal_forward_tls
                 ${CMAKE_CURRENT_LIST_DIR}/journal/forward_test.sh $<TARGET_FILE:journal_tests> ForwardTest.* tls
         WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set_tests_properties(journal_forward_tls PROPERTIES TIMEOUT 240 LABELS wine)

# The forwarder's connection itself, in a 64-bit process of its own (tests/wine64), against the same
# collectors: plain TCP, and TLS with the collectors to refuse. It needs no 32-bit code on the host
# (labelled x64, as add_wine_test's MACHINE x64 does).
add_test(NAME journal_forwarder64
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh journal_forwarder64
                 ${CMAKE_CURRENT_LIST_DIR}/journal/forward_test.sh ${CMAKE_BINARY_DIR}/bin/forwarder_tests64.exe *)
add_test(NAME journal_forwarder64_tls
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh journal_forwarder64_tls
                 ${CMAKE_CURRENT_LIST_DIR}/journal/forward_test.sh ${CMAKE_BINARY_DIR}/bin/forwarder_tests64.exe * tls)
set_tests_properties(journal_forwarder64 journal_forwarder64_tls PROPERTIES TIMEOUT 480 LABELS "wine;x64"
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The monitor's process facts and the journal's records in the files rotation leaves, in a 64-bit
# process of their own.
add_wine_test(NAME journal_ProcessRecordsX64 COMMAND ${CMAKE_BINARY_DIR}/bin/process_records_tests64.exe TIMEOUT 120
              MACHINE x64)
