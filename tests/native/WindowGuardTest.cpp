#include <gtest/gtest.h>

#include "tamo/WindowGuard.h"

namespace tamo {
namespace {

const TMonitorWindow kPrompt{"#32770", "Warning", 1234};

TEST(WindowGuardText, NamesTheCallTheMessageAndTheMonitorsWindow) {
    EXPECT_EQ(RefusedMessageText("PostMessageA", 0x0111, 6, 0, kPrompt),
              "refused PostMessageA(WM_COMMAND, 0x6, 0x0) to #32770 \"Warning\" of the monitor (process 1234)");
    EXPECT_EQ(RefusedMessageText("SendMessageW", 0x0401, 0xFFFFFFFF, 0x1234ABCD, {"TamoLogPane", "", 7}),
              "refused SendMessageW(0x0401, 0xFFFFFFFF, 0x1234ABCD) to TamoLogPane \"\" of the monitor (process 7)");
    EXPECT_EQ(RefusedWindowCallText("ShowWindow", kPrompt),
              "refused ShowWindow to #32770 \"Warning\" of the monitor (process 1234)");
    EXPECT_EQ(RefusedInputText("SendInput", kPrompt),
              "refused SendInput while the monitor shows #32770 \"Warning\" (process 1234)");
    EXPECT_EQ(RefusedThreadText("PostThreadMessageA", 0x0012, 0, 0, 99),
              "refused PostThreadMessageA(WM_QUIT, 0x0, 0x0) to a thread of the monitor (process 99)");
}

TEST(WindowGuardText, MessageNames) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x0010, "WM_CLOSE"}, {0x00F5, "BM_CLICK"}, {0x0012, "WM_QUIT"}, {0x00C5, "EM_LIMITTEXT"},
        {0x8001, "WM_APP+1"}, {0x0401, "0x0401"},   {0x0003, "0x0003"},  {0x12345, "0x12345"},
    };
    for (const auto& [message, name] : cases) EXPECT_EQ(MessageName(message), name) << message;
}

TEST(BroadcastMayReachMonitor, NotificationsAndRegisteredMessagesOnly) {
    for (std::uint32_t message : {0x001Au, 0x001Du, 0x007Eu, 0x0219u, 0xC000u, 0xC123u, 0xFFFFu})
        EXPECT_TRUE(BroadcastMayReachMonitor(message)) << message;
    // Anything that could answer, close, hide or type into a window: WM_COMMAND, WM_CLOSE, WM_SYSCOMMAND,
    // WM_KEYDOWN, WM_CHAR, BM_CLICK, WM_QUIT, WM_COPYDATA, WM_USER and WM_APP ranges, past the 16 bits.
    for (std::uint32_t message : {0x0111u, 0x0010u, 0x0112u, 0x0100u, 0x0102u, 0x00F5u, 0x0012u, 0x004Au, 0x0400u,
                                  0x7FFFu, 0x8001u, 0xBFFFu, 0x10000u, 0x1001Au})
        EXPECT_FALSE(BroadcastMayReachMonitor(message)) << message;
}

}  // namespace
}  // namespace tamo
