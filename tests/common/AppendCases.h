#pragma once
// The memo's append rule as cases shared by the model's tests and the real control's.
namespace tamo::testing {

struct AppendCase {
    const char* name;
    const char* before;
    const char* after;  // after appending "L"
};

inline constexpr AppendCase kAppendCases[] = {
    {"empty pane", "", "L\r\n"},
    {"text ending in a line break", "a\r\n", "a\r\nL\r\n"},
    {"text typed without a line break", "a\r\nb", "a\r\nb\r\nL"},
    {"only typed text", "typed", "typed\r\nL"},
    {"text ending in an empty line after a break", "a\r\n\r\n", "a\r\n\r\nL\r\n"},
};

}  // namespace tamo::testing
