#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "../../common/AppendCases.h"
#include "Memo.h"
#include "tamo/base/Handles.h"

namespace {

std::string TextOf(HWND window) {
    const int length = static_cast<int>(::SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = static_cast<int>(
        ::SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data())));
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

// A visible top-level host with a memo of the main window's size, so wrapping is real.
class MemoOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        host_.Reset(::CreateWindowExA(0, "STATIC", "memo host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 898, 370,
                                      nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr));
        ASSERT_TRUE(host_);
        ASSERT_TRUE(memo_.Create(host_.Get(), 0, 72, 886, 267, 1));
        HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
        ::SendMessageA(memo_.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }

    void SetText(const char* text) { ::SendMessageA(memo_.Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

    std::pair<DWORD, DWORD> Selection() {
        DWORD start = 0, end = 0;
        ::SendMessageA(memo_.Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }

    tamo::TUniqueWindow host_;
    win::TMemo memo_;  // destroyed before its host: declared after it
};

TEST_F(MemoOnScreen, AppendFollowsTheMemoRules) {
    for (const tamo::testing::AppendCase& c : tamo::testing::kAppendCases) {
        SCOPED_TRACE(c.name);
        SetText(c.before);
        memo_.AppendLine("L");
        const std::string text = TextOf(memo_.Handle());
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(Selection(), std::make_pair(static_cast<DWORD>(text.size()), static_cast<DWORD>(text.size())));
    }
}

TEST_F(MemoOnScreen, UsersSelectionIsDroppedAndTypedTextIsEndedFirst) {
    SetText("first\r\nsecond\r\n");
    ::SendMessageA(memo_.Handle(), EM_SETSEL, 2, 9);
    memo_.AppendLine("third");
    ::SendMessageA(memo_.Handle(), EM_SETSEL, static_cast<WPARAM>(-1), -1);
    ::SendMessageA(memo_.Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("typed"));
    memo_.AppendLine("fourth");
    memo_.AppendLine("fifth");
    EXPECT_EQ(TextOf(memo_.Handle()), "first\r\nsecond\r\nthird\r\ntyped\r\nfourth\r\nfifth");
    // The program's additions cannot be undone: nothing is left to undo after one.
    memo_.AppendLine("sixth");
    EXPECT_FALSE(::SendMessageA(memo_.Handle(), EM_CANUNDO, 0, 0));
}

TEST_F(MemoOnScreen, KeepsEveryLineOfAFloodInOrderIncludingWrappedOnes) {
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        // Every fifth line is longer than the pane is wide and wraps over several rows.
        std::string line = "line " + std::to_string(i);
        if (i % 5 == 0)
            line += ' ' + std::string(300, 'w') + " end";
        memo_.AppendLine(line);
        expected += line + "\r\n";
    }
    EXPECT_EQ(TextOf(memo_.Handle()), expected);
}

}  // namespace
