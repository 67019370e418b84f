# The log pane under Wine: through its messages, keystrokes and mouse clicks, beside a real edit control.
add_executable(logpane_tests logpane/LogPaneTest.cpp logpane/TestWindow.cpp)
target_link_libraries(logpane_tests PRIVATE tamo_win32 gtest)
add_wine_test(NAME logpane COMMAND logpane_tests TIMEOUT 120)
# Keystrokes go to the foreground window: of its own display, as every Wine test has.
