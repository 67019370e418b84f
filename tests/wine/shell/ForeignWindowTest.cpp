// Another program on the same desktop aims window messages and window data at the running program:
// it stays up, ignores what is not its own, and every notification still ends up in its log.
#include <cstdint>

#include "ShellHarness.h"
#include "tamo/base/Handles.h"

namespace shell {
namespace {

// The program answers a plain message, has not ended and still shows its window.
::testing::AssertionResult StillRunning(const TProgram& program) {
    DWORD_PTR result = 0;
    if (program.Exited())
        return ::testing::AssertionFailure() << "the program ended";
    if (!::SendMessageTimeoutA(program.Main(), WM_NULL, 0, 0, SMTO_NORMAL, kWait, &result))
        return ::testing::AssertionFailure() << "no answer to WM_NULL";
    if (!::IsWindowVisible(program.Main()))
        return ::testing::AssertionFailure() << "the main window is hidden";
    return ::testing::AssertionSuccess();
}

LRESULT SendTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL | SMTO_ABORTIFHUNG, 2000, &result);
    return static_cast<LRESULT>(result);
}

const TNotification kProbe{0, 10, "after.exe", "c", "t"};
constexpr char kProbeLine[] = "after.exe/c:ON_EVENT_EXECUTE(t)";

TEST(ForeignWindows, ACommandNamingAnotherProgramsWindowIsNotTakenForAControl) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    // Windows of this process, with the user data an attacker would choose: wild pointers, the low
    // page, the window itself. The buttons carry the control ids of the program's own buttons.
    const LONG_PTR userData[] = {0x41414141, 1, 0x7FFE0000, 0};
    const tamo::TUniqueWindow parent(::CreateWindowExA(0, "STATIC", "attacker", WS_POPUP, 0, 0, 10, 10, nullptr,
                                                       nullptr, ::GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(parent);
    std::vector<tamo::TUniqueWindow> foreign;
    for (const char* windowClass : {"STATIC", "BUTTON"}) {
        for (int id = 100; id < 104; ++id) {
            HWND window = ::CreateWindowExA(0, windowClass, "x", WS_CHILD, 0, 0, 10, 10, parent.Get(),
                                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                            ::GetModuleHandleA(nullptr), nullptr);
            ASSERT_NE(window, nullptr);
            foreign.emplace_back(window);
        }
    }
    int index = 0;
    for (const tamo::TUniqueWindow& window : foreign) {
        for (LONG_PTR data : userData) {
            SCOPED_TRACE("window " + std::to_string(index) + ", user data " + std::to_string(data));
            ::SetWindowLongPtrA(window.Get(), GWLP_USERDATA,
                                data == 0 ? reinterpret_cast<LONG_PTR>(window.Get()) : data);
            const int id = ::GetDlgCtrlID(window.Get());
            for (WORD code : {static_cast<WORD>(BN_CLICKED), static_cast<WORD>(EN_CHANGE)})
                SendTimeout(program.Main(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(window.Get()));
            ASSERT_TRUE(StillRunning(program));
        }
        ++index;
    }
    EXPECT_EQ(program.Send(kProbe), 0);
    EXPECT_EQ(program.LogText(), Lines({kProbeLine}));
    EXPECT_TRUE(program.Boxes("Tamowatch").empty());  // no error box either
}

TEST(ForeignWindows, WhatAnotherProgramWritesIntoTheProgramsWindowsOrForgesOfTheirLifeChangesNothing) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    const HWND windows[] = {program.Main(), program.Log(), program.AppWindow()};
    CREATESTRUCTA create{};
    create.lpCreateParams = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x41414141));
    create.lpszName = "forged";
    create.lpszClass = "forged";
    for (HWND window : windows) {
        ASSERT_NE(window, nullptr);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0x41414141);
        ::SetWindowLongPtrA(window, 0, 0x41414141);  // the extra bytes, where a class has any
        for (UINT message : {WM_NCDESTROY, WM_DESTROY, WM_NCCREATE, WM_CREATE}) {
            SendTimeout(window, message, 0, reinterpret_cast<LPARAM>(&create));
            ::PostMessageA(window, message, 0, 0);
        }
    }
    ASSERT_TRUE(StillRunning(program));
    EXPECT_TRUE(::IsWindow(program.Log()));
    EXPECT_EQ(program.Send(kProbe), 0);
    // The line is shown: the pane's text and what it paints are the same object's.
    EXPECT_EQ(program.LogText(), Lines({kProbeLine}));
    EXPECT_TRUE(StillRunning(program));
}

TEST(ForeignWindows, ATextLimitSetByAnotherProgramDoesNotKeepLinesOutOfTheLog) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    SendTimeout(program.Log(), EM_LIMITTEXT, 1, 0);
    EXPECT_EQ(SendTimeout(program.Log(), EM_GETLIMITTEXT, 0, 0), 1);  // taken, as the edit control takes it
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        const std::string target = "t" + std::to_string(i);
        EXPECT_EQ(program.Send({0, 10, "s.exe", "c", target}), 0);
        expected.push_back("s.exe/c:ON_EVENT_EXECUTE(" + target + ")");
    }
    EXPECT_EQ(program.LogText(), Lines(expected));
}

}  // namespace
}  // namespace shell
