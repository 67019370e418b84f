# The memo's append rule and the registry lookup over the real Win32 calls.
add_executable(memo_wine_tests core/MemoWineTest.cpp core/Memo.cpp)
target_link_libraries(memo_wine_tests PRIVATE tamo_win32 gtest_main)
add_wine_test(NAME wine.memo COMMAND memo_wine_tests)

add_executable(registry_wine_tests core/RegistryWineTest.cpp)
target_link_libraries(registry_wine_tests PRIVATE tamo_win32 gtest_main)
add_wine_test(NAME wine.registry COMMAND registry_wine_tests)

# The platform layer: window binding, the form's controls, creation failures.
add_executable(platform_wine_tests core/PlatformWineTest.cpp)
target_link_libraries(platform_wine_tests PRIVATE tamo_win32 gtest_main)
add_wine_test(NAME wine.platform COMMAND platform_wine_tests)
add_wine_test(NAME wine.owners64 COMMAND ${CMAKE_BINARY_DIR}/bin/owner_tests64.exe MACHINE x64)
