// Notifications sent to the running program: the lines in its log and the replies.
#include "ShellHarness.h"

namespace shell {
namespace {

struct TCase {
    TNotification notification;
    const char* line;  // null: the notification leaves no trace
};

const TCase kCases[] = {
    {{0, 1 | 0x2000, "proc.exe", "ctx", "target.exe"}, "ON_EVENT_QCHECKPROCESS(proc.exe:target.exe)"},
    {{0, 10, "runner.exe", "user", "C:\\run me.exe"}, "runner.exe/user:ON_EVENT_EXECUTE(C:\\run me.exe)"},
    {{0, 13 | 0x1000, "a.exe", "c", "C:\\f.txt"}, "a.exe/c:ON_EVENT_FILE(Read/Open:C:\\f.txt)"},
    {{0, 14 | 0x3000, "a.exe", "c", "HKLM\\Key"}, "a.exe/c:ON_EVENT_REGKEY(:HKLM\\Key)"},
    {{0, 15 | 0x4000 | 0xFFF00000u, "a.exe", "c", "Value"}, "a.exe/c:ON_EVENT_REGVALUE(Enum:Value)"},
    {{0, 11, "b.exe", "c", "{no-such-class}"}, "b.exe/c:ON_EVENT_CREATEOBJECT({no-such-class})"},
    {{0, 10, "100% sure", "%s", "%d"}, "100% sure/%s:ON_EVENT_EXECUTE(%d)"},
    {{1, 10, "ignored", "c", "t"}, nullptr},
    {{0xFFFFFFFFu, 10, "ignored", "c", "t"}, nullptr},
    {{0, 0x1000, "ignored", "c", "t"}, nullptr},
    {{0, 12, "ignored", "c", "t"}, nullptr},
    {{0, 16, "ignored", "c", "t"}, nullptr},
    {{0, 4095, "ignored", "c", "t"}, nullptr},
};

TEST(Notifications, EachHandledOneLogsOneLineAndEveryReplyIsZero) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    EXPECT_EQ(program.LogText(), "");
    std::vector<std::string> expected;
    int index = 0;
    for (const TCase& c : kCases) {
        SCOPED_TRACE("case " + std::to_string(index++) + ": " + c.notification.subject);
        EXPECT_EQ(program.Send(c.notification), 0);
        if (c.line != nullptr)
            expected.push_back(c.line);
        EXPECT_EQ(program.LogText(), Lines(expected));
    }
    EXPECT_TRUE(program.Boxes("Warning").empty());
}

TEST(Notifications, SentFromAnotherThreadWhileTheUserTypedStillEndUpAsLastLines) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    // What the user typed, without a line break at its end.
    ::SendMessageTimeoutA(program.Log(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("typed"), SMTO_NORMAL, kWait, nullptr);
    EXPECT_EQ(program.Send({0, 10, "s", "c", "t"}), 0);
    // The line break goes before the line when the text does not end with one.
    EXPECT_EQ(program.LogText(), "typed\r\ns/c:ON_EVENT_EXECUTE(t)");
}

}  // namespace
}  // namespace shell
