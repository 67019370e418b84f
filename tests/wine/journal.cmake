# The library's journal and its forwarder, under Wine, through the real broker.
add_executable(journal_tests
    journal/JournalTest.cpp
    journal/JournalTestSupport.cpp
    broker/BrokerTestSupport.cpp
    broker/TestWindow.cpp
)
target_include_directories(journal_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/broker ${PROJECT_SOURCE_DIR}/program)
target_link_libraries(journal_tests PRIVATE tamo1_import tamo_client GTest::gtest_main)
add_dependencies(journal_tests tamosend)
add_wine_test(NAME journal_lines COMMAND journal_tests --gtest_filter=JournalTest.*)
# The journal's settings live in this user's registry, and every test here installs the monitor.
set_tests_properties(journal_lines PROPERTIES RESOURCE_LOCK TamoWatchPipe)
