# The shell tests: the real TamoWatch.exe, driven from another process, beside a TAMO1.DLL that records
# its calls.
set(shell_fake_dir ${CMAKE_BINARY_DIR}/shell-fake)
add_library(shell_fake_tamo1 SHARED shell/FakeTamo1.cpp ${PROJECT_SOURCE_DIR}/tamo1/TAMO1.def)
target_link_libraries(shell_fake_tamo1 PRIVATE tamo_core)
set_target_properties(shell_fake_tamo1 PROPERTIES OUTPUT_NAME TAMO1 PREFIX "" SUFFIX ".DLL"
    RUNTIME_OUTPUT_DIRECTORY ${shell_fake_dir} LIBRARY_OUTPUT_DIRECTORY ${shell_fake_dir})

add_executable(shell_tests
    shell/ShellHarness.cpp
    shell/NotificationTest.cpp
    shell/PromptTest.cpp
    shell/CloseTest.cpp
    shell/LayoutTest.cpp
    shell/ForeignWindowTest.cpp
)
target_link_libraries(shell_tests PRIVATE tamo_base tamo_core GTest::gtest_main user32 gdi32 advapi32 psapi)
add_dependencies(shell_tests TamoWatch shell_fake_tamo1)
# Focus and activation are checked here: on a display of its own, as every Wine test has.
add_wine_test(NAME shell COMMAND shell_tests --gtest_filter=-Dpi120.* TIMEOUT 300)

# The same program at 120 pixels per inch, in a prefix of its own set to that density.
add_test(NAME shell_dpi120
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh shell_dpi120 ${CMAKE_CURRENT_SOURCE_DIR}/shell/dpi120.sh
            $<TARGET_FILE:shell_tests>
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(shell_dpi120 PROPERTIES TIMEOUT 300 LABELS wine)

# Sends one notification straight to the window: the demonstration's feed without a broker.
add_executable(shell_send shell/ShellSend.cpp)
target_link_libraries(shell_send PRIVATE tamo_core user32)

# The program may use memory above 2 GB, where 64-bit Windows gives a 32-bit process 4 GB.
add_test(NAME tamowatch_large_address_aware
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/check_large_address_aware.sh $<TARGET_FILE:TamoWatch>)
