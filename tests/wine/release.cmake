# What a user gets: the single monitor, tamorun's command line, the version resources and the
# installer, with the real programs under Wine.
set(release_dir ${CMAKE_CURRENT_LIST_DIR}/release)
add_executable(release_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell/ShellHarness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/BrokerTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe/TestMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe/ProbeTestSupport.cpp
    ${release_dir}/ReleaseTestSupport.cpp
    ${release_dir}/MonitorClaimTest.cpp
    ${release_dir}/TamorunTest.cpp
)
target_include_directories(release_tests PRIVATE ${PROJECT_SOURCE_DIR}/program ${release_dir}
                                                 ${CMAKE_CURRENT_LIST_DIR}/shell ${CMAKE_CURRENT_LIST_DIR}/broker
                                                 ${CMAKE_CURRENT_LIST_DIR}/probe)
target_link_libraries(release_tests PRIVATE tamo_client tamo1_import tamo_core GTest::gtest_main user32 psapi)
add_dependencies(release_tests TamoWatch tamo1 shell_fake_tamo1 tamosend tamorun tamo_probe probe_actions)

add_wine_test(NAME release_single_monitor COMMAND release_tests --gtest_filter=SingleMonitor.* TIMEOUT 240)
add_wine_test(NAME release_tamorun COMMAND release_tests --gtest_filter=Tamorun.* TIMEOUT 120)
# Both run real monitors and show the program's windows.
set_tests_properties(release_single_monitor release_tamorun PROPERTIES RESOURCE_LOCK "TamoWatchPipe;TamoWatchDesktop")
