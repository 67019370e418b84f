#include <windows.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EditMessages.h"
#include "LogPane.h"
#include "TestWindow.h"
#include "tamo/EditControl.h"

namespace tamo {
namespace {

using testing::PumpUntil;
using testing::THostWindow;
using testing::WindowText;

// The edit-control requests over a window's messages, as another program would send them.
using TMessageEdit = win::TEditMessages;

// The memo's edit control: multi-line, word wrap, Enter wanted, no scroll bars.
HWND CreateMemoEdit(HWND parent, int x, int y, int width, int height) {
    return CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, x, y,
                           width, height, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
}

std::pair<DWORD, DWORD> GetSel(HWND hwnd) {
    DWORD start = 0, end = 0;
    SendMessageA(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

class LogPaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { host = new THostWindow(900, 400); }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    LogPaneTest() : host_(*host) {
        EXPECT_TRUE(pane_.Create(host_.Handle(), 0, 72, 886, 267, host_.Font()));
        edit_ = CreateMemoEdit(host_.Handle(), 0, 0, 886, 60);
        SendMessageA(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(host_.Font()), TRUE);
        SendMessageA(edit_, EM_LIMITTEXT, 0, 0);  // the memo's MaxLength 0
        button_ = CreateWindowExA(0, "BUTTON", "Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 832, 2, 53, 29,
                                  host_.Handle(), nullptr, GetModuleHandleA(nullptr), nullptr);
        testing::Pump();
    }
    ~LogPaneTest() override {
        DestroyWindow(edit_);
        DestroyWindow(button_);
        testing::Pump();
    }
    static THostWindow* host;
    THostWindow& host_;
    win::TLogPane pane_;
    HWND edit_ = nullptr;
    HWND button_ = nullptr;
};

THostWindow* LogPaneTest::host = nullptr;

struct RequestStep {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;  // for requests with text: the index into kTexts
    bool text;
};

// A thousand short lines: past 65535 bytes, with no line wider than the pane.
std::string LongText() {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += std::string(70, 'x') + "\r\n";
    return text + "end";
}
const std::string kLongText = LongText();
const char* const kTexts[] = {"ab\r\ncde\r\nf", "X\r\nY", "0123456789", "", kLongText.c_str()};

// Short lines in a wide pane: displayed rows and CR LF lines agree, so every answer must match.
const RequestStep kRequestSteps[] = {
    {"set text", WM_SETTEXT, 0, 0, true},
    {"length", WM_GETTEXTLENGTH, 0, 0, false},
    {"selection after set text", EM_GETSEL, 0, 0, false},
    {"line count", EM_GETLINECOUNT, 0, 0, false},
    {"index of line 0", EM_LINEINDEX, 0, 0, false},
    {"index of line 2", EM_LINEINDEX, 2, 0, false},
    {"index past the last line", EM_LINEINDEX, 3, 0, false},
    {"length at 0", EM_LINELENGTH, 0, 0, false},
    {"length at the CR", EM_LINELENGTH, 2, 0, false},
    {"length at 4", EM_LINELENGTH, 4, 0, false},
    {"length at the end", EM_LINELENGTH, 10, 0, false},
    {"length past the end", EM_LINELENGTH, 11, 0, false},
    {"reversed selection", EM_SETSEL, 6, 1, false},
    {"reversed selection read", EM_GETSEL, 0, 0, false},
    {"caret's line index", EM_LINEINDEX, static_cast<WPARAM>(-1), 0, false},
    {"unselected on the selection's lines", EM_LINELENGTH, static_cast<WPARAM>(-1), 0, false},
    {"line from char 5", EM_LINEFROMCHAR, 5, 0, false},
    {"collapse at the caret", EM_SETSEL, static_cast<WPARAM>(-1), 5, false},
    {"collapsed read", EM_GETSEL, 0, 0, false},
    {"select all", EM_SETSEL, 0, -1, false},
    {"select all read", EM_GETSEL, 0, 0, false},
    {"both ends past the text", EM_SETSEL, 100, -5, false},
    {"past the text read", EM_GETSEL, 0, 0, false},
    {"select the middle", EM_SETSEL, 3, 7, false},
    {"replace it", EM_REPLACESEL, 0, 1, true},
    {"nothing to undo after a replace without undo", EM_CANUNDO, 0, 0, false},
    {"undoable replace", EM_REPLACESEL, 1, 2, true},
    {"can undo", EM_CANUNDO, 0, 0, false},
    {"undo", EM_UNDO, 0, 0, false},
    {"after undo", EM_GETSEL, 0, 0, false},
    {"after replace", EM_GETSEL, 0, 0, false},
    {"line count after replace", EM_GETLINECOUNT, 0, 0, false},
    {"limit", EM_LIMITTEXT, 12, 0, false},
    {"limit read", EM_GETLIMITTEXT, 0, 0, false},
    {"replace past the limit", EM_REPLACESEL, 0, 2, true},
    {"after the cut replace", EM_GETSEL, 0, 0, false},
    {"no limit", EM_LIMITTEXT, 0, 0, false},
    {"empty text", WM_SETTEXT, 0, 3, true},
    {"empty line count", EM_GETLINECOUNT, 0, 0, false},
    {"empty line length", EM_LINELENGTH, 0, 0, false},
    {"text past 65535", WM_SETTEXT, 0, 4, true},
    {"selection past 65535", EM_SETSEL, 71990, 72004, false},
    {"selection past 65535 read", EM_GETSEL, 0, 0, false},
    {"line index past 65535", EM_LINEINDEX, 1000, 0, false},
    {"line length past 65535", EM_LINELENGTH, 72001, 0, false},
    {"line from char past 65535", EM_LINEFROMCHAR, 72001, 0, false},
};

TEST_F(LogPaneTest, AnswersEditRequestsAsTheEditControl) {
    for (const RequestStep& step : kRequestSteps) {
        SCOPED_TRACE(step.name);
        const LPARAM lParam = step.text ? reinterpret_cast<LPARAM>(kTexts[step.lParam]) : step.lParam;
        const LRESULT fromEdit = SendMessageA(edit_, step.message, step.wParam, lParam);
        const LRESULT fromPane = SendMessageA(pane_.Handle(), step.message, step.wParam, lParam);
        const DWORD selectionEnd = GetSel(edit_).second;
        if (step.message == EM_GETSEL && selectionEnd > 0xFFFF) {
            // Windows answers -1 once an end passes 65535; Wine's edit control gives the cut words.
            EXPECT_EQ(fromPane, -1);
        } else if (step.message != EM_SETSEL && step.message != EM_LIMITTEXT) {  // results not defined
            EXPECT_EQ(fromPane, fromEdit);
        }
        EXPECT_EQ(GetSel(pane_.Handle()), GetSel(edit_));
        ASSERT_EQ(WindowText(pane_.Handle()), WindowText(edit_));
    }
}

TEST_F(LogPaneTest, GetLineAndGetTextCopyAsTheEditControl) {
    for (HWND hwnd : {edit_, pane_.Handle()}) {
        SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("ab\r\ncdefg\r\nh"));
    }
    for (WORD capacity : {WORD{10}, WORD{5}, WORD{2}}) {
        for (int line : {0, 1, 2}) {
            SCOPED_TRACE("line " + std::to_string(line) + " into " + std::to_string(capacity));
            char fromEdit[16];
            char fromPane[16];
            std::memset(fromEdit, '#', sizeof fromEdit);
            std::memset(fromPane, '#', sizeof fromPane);
            std::memcpy(fromEdit, &capacity, sizeof capacity);
            std::memcpy(fromPane, &capacity, sizeof capacity);
            const LRESULT e = SendMessageA(edit_, EM_GETLINE, line, reinterpret_cast<LPARAM>(fromEdit));
            const LRESULT p = SendMessageA(pane_.Handle(), EM_GETLINE, line, reinterpret_cast<LPARAM>(fromPane));
            EXPECT_EQ(p, e);
            EXPECT_EQ(std::string(fromPane, static_cast<std::size_t>(e)),
                      std::string(fromEdit, static_cast<std::size_t>(e)));
        }
    }
    char small[4];
    EXPECT_EQ(SendMessageA(pane_.Handle(), WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 3);
    EXPECT_STREQ(small, "ab\r");
    EXPECT_EQ(SendMessageA(pane_.Handle(), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(host_.Font()));
    SendMessageA(pane_.Handle(), WM_SETFONT, 0, FALSE);
    EXPECT_EQ(SendMessageA(pane_.Handle(), WM_GETFONT, 0, 0), 0);
}

struct AppendStep {
    const char* typed;  // typed at the end before the line arrives, or null
    const char* line;
};

TEST_F(LogPaneTest, AppendsAsTheMemoOverTheEditControl) {
    const AppendStep steps[] = {{nullptr, "one"},  {nullptr, "two\r\nsplit"}, {"typed", "three"},
                                {nullptr, "four"}, {"\r\n", "five"},          {"x\r\ny", "six"}};
    TMessageEdit edit(edit_);
    TMessageEdit paneByMessages(pane_.Handle());
    win::TLogPane direct;
    ASSERT_TRUE(direct.Create(host_.Handle(), 0, 0, 400, 50, host_.Font()));
    for (const AppendStep& step : steps) {
        SCOPED_TRACE(step.line);
        if (step.typed) {
            for (HWND hwnd : {edit_, pane_.Handle(), direct.Handle()}) {
                SendMessageA(hwnd, EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
                SendMessageA(hwnd, EM_REPLACESEL, 1, reinterpret_cast<LPARAM>(step.typed));
            }
        }
        SendMessageA(pane_.Handle(), EM_SETSEL, 1, 2);  // a user's selection, dropped by the append
        AppendMemoLine(edit, step.line);
        AppendMemoLine(paneByMessages, step.line);
        direct.AppendLine(step.line);
        EXPECT_EQ(WindowText(pane_.Handle()), WindowText(edit_));
        EXPECT_EQ(WindowText(direct.Handle()), WindowText(edit_));
        EXPECT_EQ(GetSel(pane_.Handle()), GetSel(edit_));
        EXPECT_EQ(GetSel(direct.Handle()), GetSel(edit_));
    }
}

TEST_F(LogPaneTest, WindowMadeByClassNameOwnsItsPane) {
    const HWND hwnd =
        CreateWindowExA(WS_EX_CLIENTEDGE, win::TLogPane::kClassName, "first\r\nsecond", WS_CHILD | WS_VISIBLE, 0, 0,
                        200, 100, host_.Handle(), nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(WindowText(hwnd), "first\r\nsecond");
    EXPECT_EQ(SendMessageA(hwnd, EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_TRUE(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(SendMessageA(hwnd, WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB, 0);
    EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(LogPaneTest, TheProgramsLinesPassTheUsersLimitAndALineThatDoesNotFitIsRaised) {
    SendMessageA(pane_.Handle(), EM_LIMITTEXT, 1, 0);
    pane_.AppendLine("one");
    pane_.AppendLine("two");
    EXPECT_EQ(WindowText(pane_.Handle()), "one\r\ntwo\r\n");
    // What the user types still keeps to it.
    SendMessageA(pane_.Handle(), EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
    SendMessageA(pane_.Handle(), EM_REPLACESEL, 1, reinterpret_cast<LPARAM>("typed"));
    EXPECT_EQ(WindowText(pane_.Handle()), "one\r\ntwo\r\n");

    pane_.SetCapacity(20);
    try {
        pane_.AppendLine("a line too long for what is left");
        ADD_FAILURE() << "the line was taken";
    } catch (const ELogFull& error) {
        EXPECT_NE(std::string(error.what()).find("a line too long for what is left"), std::string::npos);
    }
    EXPECT_EQ(WindowText(pane_.Handle()), "one\r\ntwo\r\n");
    // Room made by the user: lines are taken again.
    SendMessageA(pane_.Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    pane_.AppendLine("three");
    EXPECT_EQ(WindowText(pane_.Handle()), "three\r\n");
}

// Key presses through the system's input, as a user gives them.
void Press(std::initializer_list<WORD> chord) {
    std::vector<INPUT> inputs;
    for (WORD key : chord) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto it = chord.end(); it != chord.begin();) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *--it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void Type(const char* text) {
    for (const char* c = text; *c; ++c) Press({static_cast<WORD>(VkKeyScanA(*c) & 0xFF)});
}

TEST_F(LogPaneTest, EditsByKeystrokes) {
    const HWND pane = pane_.Handle();
    SetFocus(pane);
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == pane; }));
    struct KeyStep {
        const char* name;
        std::function<void()> keys;
        const char* text;
        std::pair<DWORD, DWORD> selection;
    };
    const KeyStep steps[] = {
        {"typing and Enter",
         [] {
             Type("ab");
             Press({VK_RETURN});
             Type("cd");
         },
         "ab\r\ncd",
         {6, 6}},
        {"Left and Backspace",
         [] {
             Press({VK_LEFT});
             Press({VK_BACK});
         },
         "ab\r\nd",
         {4, 4}},
        {"Backspace at a line start",
         [] {
             Press({VK_HOME});
             Press({VK_BACK});
         },
         "abd",
         {2, 2}},
        {"Shift+End",
         [] {
             Press({VK_SHIFT, VK_END});
         },
         "abd",
         {2, 3}},
        {"Ctrl+X",
         [] {
             Press({VK_CONTROL, 'X'});
         },
         "ab",
         {2, 2}},
        {"Ctrl+Home and Ctrl+V",
         [] {
             Press({VK_CONTROL, VK_HOME});
             Press({VK_CONTROL, 'V'});
         },
         "dab",
         {1, 1}},
        {"Delete", [] { Press({VK_DELETE}); }, "db", {1, 1}},
        {"Ctrl+End, Shift+Left, Ctrl+C, paste at the start",
         [] {
             Press({VK_CONTROL, VK_END});
             Press({VK_SHIFT, VK_LEFT});
             Press({VK_CONTROL, 'C'});
             Press({VK_HOME});
             Press({VK_CONTROL, 'V'});
         },
         "bdb",
         {1, 1}},
        {"Down onto a new line",
         [] {
             Press({VK_END});
             Press({VK_RETURN});
             Type("xy");
             Press({VK_UP});
             Press({VK_DOWN});
         },
         "bdb\r\nxy",
         {7, 7}},
        {"Ctrl+Z brings back what Delete took",
         [] {
             Press({VK_HOME});
             Press({VK_DELETE});
             Press({VK_CONTROL, 'Z'});
         },
         "bdb\r\nxy",
         {5, 6}},
        {"Ctrl+A and Delete",
         [] {
             Press({VK_CONTROL, 'A'});
             Press({VK_DELETE});
         },
         "",
         {0, 0}},
    };
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(step.name);
        step.keys();
        EXPECT_TRUE(PumpUntil([&] { return WindowText(pane) == step.text && GetSel(pane) == step.selection; }))
            << "text \"" << WindowText(pane) << "\", selection " << GetSel(pane).first << "-" << GetSel(pane).second;
    }
    // Tab leaves the pane for the next stop.
    Press({VK_TAB});
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() != pane; }));
    EXPECT_EQ(WindowText(pane), "");
}

TEST_F(LogPaneTest, SelectsByMouse) {
    const HWND pane = pane_.Handle();
    SendMessageA(pane, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("hello world\r\nsecond line"));
    const int lineHeight = pane_.Editor().LineHeight();
    const auto xOf = [&](const char* prefix) { return 2 + pane_.Editor().Layout().XOf(prefix, strlen(prefix)); };
    PostMessageA(pane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(xOf("he"), lineHeight / 2));
    PostMessageA(pane, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(xOf("second"), lineHeight + lineHeight / 2));
    PostMessageA(pane, WM_LBUTTONUP, 0, MAKELPARAM(xOf("second"), lineHeight + lineHeight / 2));
    EXPECT_TRUE(PumpUntil([&] { return GetSel(pane) == std::pair<DWORD, DWORD>(2, 19); }))
        << GetSel(pane).first << "-" << GetSel(pane).second;
    EXPECT_EQ(GetFocus(), pane);
    PostMessageA(pane, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(500, lineHeight / 2));
    PostMessageA(pane, WM_LBUTTONUP, MK_SHIFT, MAKELPARAM(500, lineHeight / 2));
    EXPECT_TRUE(PumpUntil([&] { return GetSel(pane) == std::pair<DWORD, DWORD>(2, 11); }));
    PostMessageA(pane, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(xOf("hello wo"), lineHeight / 2));
    PostMessageA(pane, WM_LBUTTONUP, 0, MAKELPARAM(xOf("hello wo"), lineHeight / 2));
    EXPECT_TRUE(PumpUntil([&] { return GetSel(pane) == std::pair<DWORD, DWORD>(6, 11); }));
}

TEST_F(LogPaneTest, ContextMenuSelectsAll) {
    const HWND pane = pane_.Handle();
    SendMessageA(pane, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("some text"));
    SetFocus(pane);
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == pane; }));
    // The menu runs its own loop: another thread picks "Select All" by its mnemonic once it shows.
    std::atomic<bool> shown{false};
    std::thread chooser([&] {
        for (int i = 0; i < 300 && !shown; ++i) {
            const HWND menu = FindWindowA("#32768", nullptr);
            shown = menu && IsWindowVisible(menu);
            if (!shown)
                Sleep(10);
        }
        if (shown)
            Type("a");
        else
            keybd_event(VK_ESCAPE, 0, 0, 0), keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
    });
    SendMessageA(pane, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(pane), MAKELPARAM(100, 100));
    chooser.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(GetSel(pane), (std::pair<DWORD, DWORD>(0, 9)));
}

// Whether any pixel of the rectangle (client coordinates) differs from the window colour.
bool ShowsInk(HWND hwnd, const RECT& box) {
    const HDC dc = GetDC(hwnd);
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    bool ink = false;
    for (int y = box.top; y < box.bottom && !ink; ++y)
        for (int x = box.left; x < box.right && !ink; ++x) ink = GetPixel(dc, x, y) != background;
    ReleaseDC(hwnd, dc);
    return ink;
}

bool ShowsColour(HWND hwnd, const RECT& box, COLORREF colour) {
    const HDC dc = GetDC(hwnd);
    bool found = false;
    for (int y = box.top; y < box.bottom && !found; ++y)
        for (int x = box.left; x < box.right && !found; ++x) found = GetPixel(dc, x, y) == colour;
    ReleaseDC(hwnd, dc);
    return found;
}

TEST_F(LogPaneTest, SelectionShowsOnlyWithTheFocus) {
    const HWND pane = pane_.Handle();
    SendMessageA(pane, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("selected text"));
    SendMessageA(pane, EM_SETSEL, 0, -1);
    const RECT firstRow{2, 0, 60, pane_.Editor().LineHeight()};
    SetFocus(pane);
    EXPECT_TRUE(PumpUntil([&] { return ShowsColour(pane, firstRow, GetSysColor(COLOR_HIGHLIGHT)); }));
    SetFocus(button_);
    EXPECT_TRUE(PumpUntil(
        [&] { return !ShowsColour(pane, firstRow, GetSysColor(COLOR_HIGHLIGHT)) && ShowsInk(pane, firstRow); }));
    EXPECT_EQ(GetSel(pane), (std::pair<DWORD, DWORD>(0, 13)));  // hidden, not dropped
}

TEST_F(LogPaneTest, PromptRightAfterAFloodShowsTheNewestLines) {
    const HWND pane = pane_.Handle();
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i)
        pane_.AppendLine("S/C:ON_EVENT_FILE(Read/Open:C:\\file" + std::to_string(i) + ".txt)");
    const int lineHeight = pane_.Editor().LineHeight();
    RECT client{};
    GetClientRect(pane, &client);
    const int rows = client.bottom / lineHeight;

    // While the prompt is up, another thread looks at the pane, then answers the prompt.
    std::atomic<bool> painted{false};
    std::atomic<LRESULT> firstVisible{-1};
    std::atomic<bool> lastLineInked{false};
    std::thread watcher([&] {
        HWND box = nullptr;
        for (int i = 0; i < 500 && !box; ++i) {
            box = FindWindowA("#32770", "Warning");
            if (!box)
                Sleep(10);
        }
        if (!box)
            return;
        // The caret waits on the empty last row; the row above holds the newest line. The pane paints
        // within a frame of the last change, inside the prompt's message loop.
        const RECT newest{2, (rows - 2) * lineHeight, 300, (rows - 1) * lineHeight};
        for (int i = 0; i < 200 && !lastLineInked; ++i) {
            lastLineInked = ShowsInk(pane, newest);
            if (!lastLineInked)
                Sleep(10);
        }
        RECT update{};
        painted = !GetUpdateRect(pane, &update, FALSE);
        firstVisible = SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0);
        PostMessageA(box, WM_COMMAND, IDYES, 0);
    });
    MessageBoxA(host_.Handle(), "shall access be allowed?", "Warning", MB_YESNO);
    watcher.join();
    EXPECT_TRUE(painted);
    EXPECT_EQ(firstVisible, kLines + 1 - rows);
    EXPECT_TRUE(lastLineInked);
    // Every earlier line is there.
    EXPECT_EQ(SendMessageA(pane, EM_GETLINECOUNT, 0, 0), kLines + 1);
    for (int line : {0, 1, 777, kLines - 1}) {
        char buffer[128];
        const WORD capacity = sizeof buffer;
        std::memcpy(buffer, &capacity, sizeof capacity);
        const LRESULT copied = SendMessageA(pane, EM_GETLINE, line, reinterpret_cast<LPARAM>(buffer));
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(copied)),
                  "S/C:ON_EVENT_FILE(Read/Open:C:\\file" + std::to_string(line) + ".txt)");
    }
}

// What another program reads from and does to an edit-like window, one line of text per run.
std::string ReadFromOutside(HWND hwnd) {
    std::string out;
    auto add = [&out](const std::string& item) { out += item + ";"; };
    const LRESULT length = SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0);
    add(std::to_string(length));
    add(WindowText(hwnd));
    add(std::to_string(SendMessageA(hwnd, EM_GETLINECOUNT, 0, 0)));
    const LRESULT second = SendMessageA(hwnd, EM_LINEINDEX, 1, 0);
    add(std::to_string(second));
    add(std::to_string(SendMessageA(hwnd, EM_LINELENGTH, second, 0)));
    char line[32];
    const WORD capacity = sizeof line;
    std::memcpy(line, &capacity, sizeof capacity);
    const LRESULT copied = SendMessageA(hwnd, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line));
    add(std::string(line, static_cast<std::size_t>(std::max<LRESULT>(0, copied))));
    SendMessageA(hwnd, EM_SETSEL, 1, 3);
    DWORD start = 0, end = 0;
    const LRESULT packed =
        SendMessageA(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    add(std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(packed));
    SendMessageA(hwnd, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("Z"));
    add(WindowText(hwnd));
    return out;
}

// Runs this program as the outside reader of hwnd, serving its requests meanwhile.
std::string ReadFromAnotherProcess(HWND hwnd) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string commandLine =
        std::string("\"") + self + "\" --outside " + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return "no pipe";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return "not started";
    }
    const bool ended = PumpUntil([&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }, 20000);
    std::string output;
    char buffer[512];
    DWORD read = 0;
    while (ended && ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) output.append(buffer, read);
    if (!ended)
        TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(readEnd);
    return output;
}

TEST_F(LogPaneTest, AnotherProgramFindsTheEditControlsAnswers) {
    for (HWND hwnd : {edit_, pane_.Handle()})
        SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("first\r\nsecond line\r\n"));
    const std::string fromEdit = ReadFromAnotherProcess(edit_);
    const std::string fromPane = ReadFromAnotherProcess(pane_.Handle());
    EXPECT_EQ(fromEdit, "20;first\r\nsecond line\r\n;3;7;11;second line;1-3/196609;fZst\r\nsecond line\r\n;");
    EXPECT_EQ(fromPane, fromEdit);
}

}  // namespace
}  // namespace tamo

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--outside") == 0) {
        const std::string answers = tamo::ReadFromOutside(
            reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10))));
        _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, CR LF included
        std::fwrite(answers.data(), 1, answers.size(), stdout);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
