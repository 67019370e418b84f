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

// As the system's own broadcast (and Wine's tests of it) has it.
TEST(BroadcastRules, PrivateMessagesReachNoWindowAndChildStyledWindowsAreLeftOut) {
    const struct {
        std::uint32_t message;
        bool expected;
    } messages[] = {{0x0000, true},  {0x0010, true},  {0x03FF, true}, {0x0400, false}, {0x0401, false},
                    {0x8000, false}, {0xBFFF, false}, {0xC000, true}, {0xFFFF, true}};
    for (const auto& c : messages) EXPECT_EQ(IsBroadcastMessage(c.message), c.expected) << c.message;
    const struct {
        std::uint32_t style;
        bool expected;
    } styles[] = {
        {0x00000000, true},   // WS_OVERLAPPED
        {0x00C00000, true},   // WS_CAPTION
        {0x40000000, false},  // WS_CHILD
        {0x40800000, false},  // WS_CHILD | WS_BORDER
        {0xC0000000, true},   // WS_CHILD | WS_POPUP
        {0x80000000, true},   // WS_POPUP
        {0x90C00000, true},   // WS_POPUP | WS_VISIBLE | WS_CAPTION
    };
    for (const auto& c : styles) EXPECT_EQ(BroadcastReachesStyle(c.style), c.expected) << std::hex << c.style;
}

TEST(MaySetWindowHook, NoHookCodeRunsInsideTheMonitor) {
    const struct {
        int hookId;
        THookScope scope;
        bool keptOut;  // the monitor keeps other programs' hook modules out
        bool expected;
    } cases[] = {
        {5, THookScope::OtherThread, false, true},     // WH_CBT on a thread of its own
        {3, THookScope::MonitorThread, true, false},   // WH_GETMESSAGE on a monitor thread, kept out or not
        {13, THookScope::MonitorThread, true, false},  // even a low-level one named with the thread
        {5, THookScope::WholeDesktop, false, false},   // WH_CBT everywhere: its module would load there
        {5, THookScope::WholeDesktop, true, true},     // ... unless the monitor refuses to load it
        {3, THookScope::WholeDesktop, true, true},
        {13, THookScope::WholeDesktop, false, true},  // WH_KEYBOARD_LL runs in the thread that set it
        {14, THookScope::WholeDesktop, false, true},  // WH_MOUSE_LL
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaySetWindowHook(c.hookId, c.scope, c.keptOut), c.expected)
            << c.hookId << " " << static_cast<int>(c.scope) << " " << c.keptOut;
}

TEST(WindowGuardText, NamesWindowHooksAndHoldsOnTheMonitor) {
    EXPECT_EQ(RefusedWindowHookText("SetWindowsHookEx", 3, 1234),
              "refused SetWindowsHookEx(WH_GETMESSAGE) on a thread of the monitor (process 1234)");
    EXPECT_EQ(RefusedWindowHookText("SetWindowsHookExW", 5, 0),
              "refused SetWindowsHookExW(WH_CBT) for the whole desktop");
    EXPECT_EQ(RefusedWindowHookText("SetWindowsHookExA", -1, 0),
              "refused SetWindowsHookExA(WH_MSGFILTER) for the whole desktop");
    EXPECT_EQ(RefusedWindowHookText("SetWindowsHookExA", 99, 7),
              "refused SetWindowsHookExA(99) on a thread of the monitor (process 7)");
    EXPECT_EQ(RefusedProcessOpenText("NtOpenProcess", 0x1FFFFF, 1234),
              "refused NtOpenProcess(0x1FFFFF) of the monitor's process (process 1234)");
    EXPECT_EQ(RefusedThreadOpenText("NtOpenThread", 0x10, 1234),
              "refused NtOpenThread(0x10) of a thread of the monitor (process 1234)");
    EXPECT_EQ(RefusedHeldChildText("NtWriteVirtualMemory", "process 1240 (C:\\app.exe)"),
              "refused NtWriteVirtualMemory into process 1240 (C:\\app.exe), a program that the probe holds");
}

TEST(QueryOnlyAccess, OnlyQueryAndSynchronizeRightsAreGiven) {
    // Process: SYNCHRONIZE, PROCESS_QUERY_INFORMATION, PROCESS_QUERY_LIMITED_INFORMATION and none at all.
    for (std::uint32_t access : {0u, 0x00100000u, 0x0400u, 0x1000u, 0x00101400u})
        EXPECT_TRUE(IsQueryOnlyProcessAccess(access)) << access;
    // Terminate, create thread, VM operation/read/write, duplicate handles, all access, maximum allowed,
    // the generic rights, write DAC, and any of those beside a query right.
    for (std::uint32_t access : {0x1u, 0x2u, 0x8u, 0x10u, 0x20u, 0x40u, 0x1FFFFFu, 0x02000000u, 0x10000000u,
                                 0x80000000u, 0x00040000u, 0x00101001u})
        EXPECT_FALSE(IsQueryOnlyProcessAccess(access)) << access;
    for (std::uint32_t access : {0u, 0x00100000u, 0x0040u, 0x0800u})
        EXPECT_TRUE(IsQueryOnlyThreadAccess(access)) << access;
    // Terminate, suspend, get and set context, set information, impersonate, all access.
    for (std::uint32_t access : {0x1u, 0x2u, 0x8u, 0x10u, 0x20u, 0x100u, 0x1FFFFFu, 0x00100801u})
        EXPECT_FALSE(IsQueryOnlyThreadAccess(access)) << access;
}

}  // namespace
}  // namespace tamo
