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
    ${release_dir}/VersionTest.cpp
    ${release_dir}/InstallTest.cpp
    ${release_dir}/UnansweredTest.cpp
    ${release_dir}/JournalReaderTest.cpp
)
# A TamoWatch that does not close, for the installer to meet (named as the program, in a folder of its own):
# it holds the monitor's claim and pipe, answers a close request, and stays.
add_executable(release_stuck_monitor WIN32 ${release_dir}/CloseStandIn.cpp)
target_link_libraries(release_stuck_monitor PRIVATE tamo_wire tamo_base)
set_target_properties(release_stuck_monitor PROPERTIES OUTPUT_NAME TamoWatch
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stuck-monitor)
get_property(release_shipped GLOBAL PROPERTY TAMO_SHIPPED_FILES)
string(REPLACE ";" "\\;" release_shipped_escaped "${release_shipped}")
target_compile_definitions(release_tests PRIVATE TAMO_PRODUCT_VERSION="${PROJECT_VERSION}"
                                                 TAMO_SETUP_NAME="${TAMO_SETUP_NAME}"
                                                 TAMO_STUCK_MONITOR_FOLDER="stuck-monitor"
                                                 "TAMO_SHIPPED_FILES=\"${release_shipped_escaped}\"")
target_include_directories(release_tests PRIVATE ${PROJECT_SOURCE_DIR}/program ${release_dir}
                                                 ${CMAKE_CURRENT_LIST_DIR}/shell ${CMAKE_CURRENT_LIST_DIR}/broker
                                                 ${CMAKE_CURRENT_LIST_DIR}/probe)
target_link_libraries(release_tests PRIVATE tamo_win_test_support tamo_wire tamo1_import tamo_core GTest::gtest_main user32 psapi version
                                            shell32)
add_dependencies(release_tests TamoWatch tamo1 shell_fake_tamo1 tamosend tamorun tamojournal tamo_probe probe_actions
                 release_stuck_monitor)
if(TARGET installer)
    add_dependencies(release_tests installer)
endif()

add_wine_test(NAME release_single_monitor COMMAND release_tests --gtest_filter=SingleMonitor.* TIMEOUT 300)
add_wine_test(NAME release_tamorun COMMAND release_tests --gtest_filter=Tamorun.* TIMEOUT 120)
add_wine_test(NAME release_version COMMAND release_tests --gtest_filter=VersionResource.*)
add_wine_test(NAME release_installer COMMAND release_tests --gtest_filter=Installer.* TIMEOUT 400)
add_wine_test(NAME release_unanswered COMMAND release_tests --gtest_filter=Unanswered.* TIMEOUT 120)
# tamorun64 alone, with no monitor (tests/wine64 builds it beside the programs here).
add_wine_test(NAME release_tamorun64 COMMAND ${CMAKE_BINARY_DIR}/bin/tamorun_tests64.exe TIMEOUT 120 MACHINE x64)
# Setup and its uninstaller built for x86-64 from the same scripts, with the monitor's stand-in for the
# close request (tests/wine64 builds them beside the programs here).
add_wine_test(NAME release_setup64 COMMAND ${CMAKE_BINARY_DIR}/bin/setup_tests64.exe TIMEOUT 300 MACHINE x64)
# The demonstration's display (its screen settings, a Wine virtual desktop) draws a second prompt opened
# while the first is open.
add_test(NAME release_second_prompt64
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh release_second_prompt64
                 ${PROJECT_SOURCE_DIR}/tests/wine/display/check_second_prompt.sh ${CMAKE_BINARY_DIR}/bin/two_prompts64.exe)
set_tests_properties(release_second_prompt64 PROPERTIES TIMEOUT 180 LABELS "wine;x64")
add_wine_test(NAME release_journal_reader64 COMMAND ${CMAKE_BINARY_DIR}/bin/journal_reader_tests64.exe TIMEOUT 120
              MACHINE x64)
add_wine_test(NAME release_journal_reader COMMAND release_tests --gtest_filter=JournalReader.*:ToolConventions.*
              TIMEOUT 180)

# The archive holds the product files alone, stripped, each with its version resource.
add_test(NAME release_package
         COMMAND ${release_dir}/check_package.sh ${CMAKE_BINARY_DIR} ${TAMO_PACKAGE_NAME} README.txt ${release_shipped})

# From a build folder of its own: package.sh builds both machines' product files itself, and the
# archive and the installer hold exactly the files README.md lists. The installer runs in a prefix of
# its own. It builds the whole product: it is started first (its cost), beside the others, with a few
# compiler jobs only, so that the Wine tests beside it keep their pace.
add_test(NAME release_package_fresh
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-apart.sh release_package_fresh
                 ${release_dir}/check_fresh_package.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(release_package_fresh PROPERTIES TIMEOUT 900 COST 1000 LABELS wine ENVIRONMENT TAMO_PACKAGE_JOBS=4)
