// The main window as it shows: places, sizes, captions, font, focus and tab order, the resize rule,
// the scroll bars, maximising and restoring, and the application's window.
#include "ShellHarness.h"

namespace shell {
namespace {

struct TRect {
    int left, top, width, height;
    bool operator==(const TRect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

std::ostream& operator<<(std::ostream& out, const TRect& r) {
    return out << "(" << r.left << "," << r.top << " " << r.width << "x" << r.height << ")";
}

TRect Of(const RECT& r) {
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

struct TControls {
    HWND label, log, close, button1;
};

TControls ControlsOf(const TProgram& p) {
    return {p.Child("Static", "Label1"), p.Log(), p.Child("Button", "Close"), p.Child("Button", "Button1")};
}

// The size of a text in the window's font as this process makes it.
SIZE TextSize(const char* text, int height) {
    HDC dc = ::GetDC(nullptr);
    HFONT font = ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT rect{0, 0, 0, 0};
    ::DrawTextA(dc, text, -1, &rect, DT_CALCRECT | DT_LEFT | DT_SINGLELINE);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    ::ReleaseDC(nullptr, dc);
    return {rect.right, rect.bottom};
}

std::string FaceOf(int height) {
    HDC dc = ::GetDC(nullptr);
    HFONT font = ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
    HGDIOBJ old = ::SelectObject(dc, font);
    char face[LF_FACESIZE] = {};
    ::GetTextFaceA(dc, LF_FACESIZE, face);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    ::ReleaseDC(nullptr, dc);
    return face;
}

int ScreenDpi() {
    HDC dc = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return dpi;
}

LONG Style(HWND window) {
    return ::GetWindowLongA(window, GWL_STYLE);
}

bool CloseAtRightEdge(const TProgram& p) {
    const RECT close = ChildRect(p.Child("Button", "Close"));
    return close.right == ClientRectOf(p.Main()).right && close.right - close.left == 53;
}

void Resize(const TProgram& p, int width, int height) {
    ::SetWindowPos(p.Main(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TEST(Layout, WindowAndControlsAsDesigned) {
    if (ScreenDpi() != 96)
        GTEST_SKIP() << "screen is not 96 dpi";
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    EXPECT_EQ(WindowText(program.Main()), "MainForm");
    EXPECT_EQ(Of(WindowRectOf(program.Main())), (TRect{172, 387, 898, 370}));
    const LONG style = Style(program.Main());
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW) << "sizeable, system menu, minimise, maximise";
    EXPECT_EQ(::GetMenu(program.Main()), nullptr);

    const TControls c = ControlsOf(program);
    ASSERT_NE(c.label, nullptr);
    ASSERT_NE(c.log, nullptr);
    ASSERT_NE(c.close, nullptr);
    ASSERT_NE(c.button1, nullptr);
    // The label is as large as its text in the window's font.
    const SIZE label = TextSize("Label1", -11);
    EXPECT_EQ(FaceOf(-11), "MS Sans Serif") << "the designed face is installed (fonts-wine)";
    EXPECT_EQ(label.cy, 13);
    EXPECT_EQ(Of(ChildRect(c.label)), (TRect{54, 12, static_cast<int>(label.cx), 13}));
    EXPECT_LT(label.cx, 291);
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{0, 72, 886, 267}));
    EXPECT_EQ(Of(ChildRect(c.button1)), (TRect{422, 14, 75, 25}));
    const RECT close = ChildRect(c.close);
    EXPECT_EQ(Of(close), (TRect{ClientRectOf(program.Main()).right - 53, 2, 53, 29}));

    EXPECT_EQ(program.LogText(), "");
    const LONG logStyle = Style(c.log);
    EXPECT_TRUE(logStyle & ES_MULTILINE);
    EXPECT_TRUE(logStyle & ES_WANTRETURN);
    EXPECT_FALSE(logStyle & (ES_READONLY | ES_AUTOHSCROLL | WS_HSCROLL | WS_VSCROLL)) << std::hex << logStyle;
    EXPECT_TRUE(::GetWindowLongA(c.log, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    DWORD_PTR limit = 0;
    ::SendMessageTimeoutA(c.log, EM_GETLIMITTEXT, 0, 0, SMTO_NORMAL, kWait, &limit);
    EXPECT_GT(limit, 65535u) << "the control's own largest limit";
    EXPECT_FALSE(Style(c.label) & SS_NOPREFIX);
    EXPECT_FALSE(Style(c.label) & WS_TABSTOP);
    for (HWND button : {c.close, c.button1})
        EXPECT_EQ(Style(button) & (BS_TYPEMASK | WS_TABSTOP), static_cast<LONG>(BS_PUSHBUTTON | WS_TABSTOP));
    EXPECT_FALSE(style & (WS_HSCROLL | WS_VSCROLL)) << "the designed size needs no scroll bars";
}

TEST(Layout, TheApplicationWindowOwnsTheMainWindowAndCarriesTheTitle) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    HWND app = program.AppWindow();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(::GetWindow(program.Main(), GW_OWNER), app);
    EXPECT_EQ(WindowText(app), "Tamowatch");
    const TRect rect = Of(WindowRectOf(app));
    EXPECT_EQ(rect.width, 0);
    EXPECT_EQ(rect.height, 0);
    EXPECT_EQ(::GetWindow(app, GW_OWNER), nullptr) << "unowned: the taskbar entry is its";
}

TEST(Layout, LogHasTheFocusAndTabGoesRound) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    const TControls c = ControlsOf(program);
    EXPECT_TRUE(WaitFor([&] { return program.FocusedWindow() == c.log; }));
    for (HWND next : {c.close, c.button1, c.log, c.close}) {
        ::PostMessageA(program.FocusedWindow(), WM_KEYDOWN, VK_TAB, 0x000F0001);
        EXPECT_TRUE(WaitFor([&] { return program.FocusedWindow() == next; })) << WindowText(next);
    }
    EXPECT_EQ(program.LogText(), "") << "Tab typed nothing into the log";
}

struct TResizeCase {
    int width;
    int height;
    bool horizontalBar;
    bool verticalBar;
};

class Resizing : public ::testing::TestWithParam<TResizeCase> {};

TEST_P(Resizing, MovesBtnCloseAloneAndShowsScrollBarsWhileTooSmall) {
    const TResizeCase& r = GetParam();
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    const TControls c = ControlsOf(program);
    const TRect label = Of(ChildRect(c.label));
    Resize(program, r.width, r.height);
    EXPECT_TRUE(WaitFor([&] {
        const TRect w = Of(WindowRectOf(program.Main()));
        return w.width == r.width && w.height == r.height && CloseAtRightEdge(program);
    })) << "BtnClose right "
        << ChildRect(c.close).right << ", client " << ClientRectOf(program.Main()).right;
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{0, 72, 886, 267}));
    EXPECT_EQ(Of(ChildRect(c.label)), label);
    EXPECT_EQ(Of(ChildRect(c.button1)), (TRect{422, 14, 75, 25}));
    EXPECT_EQ((Style(program.Main()) & WS_HSCROLL) != 0, r.horizontalBar);
    EXPECT_EQ((Style(program.Main()) & WS_VSCROLL) != 0, r.verticalBar);
}

INSTANTIATE_TEST_SUITE_P(Shell, Resizing,
                         ::testing::Values(TResizeCase{1100, 370, false, false}, TResizeCase{1100, 300, false, true},
                                           TResizeCase{700, 500, true, false}, TResizeCase{500, 370, true, true}));

TEST(Scrolling, MovesAllControlsTogetherAndTheNextResizePutsBtnCloseBack) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    const TControls c = ControlsOf(program);
    Resize(program, 600, 500);
    ASSERT_TRUE(WaitFor([&] { return (Style(program.Main()) & WS_HSCROLL) && CloseAtRightEdge(program); }));
    const TRect close = Of(ChildRect(c.close));
    const TRect label = Of(ChildRect(c.label));
    ::SendMessageTimeoutA(program.Main(), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 100), 0, SMTO_NORMAL, kWait,
                          nullptr);
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{-100, 72, 886, 267}));
    EXPECT_EQ(Of(ChildRect(c.close)), (TRect{close.left - 100, 2, 53, 29}));
    EXPECT_EQ(Of(ChildRect(c.label)), (TRect{label.left - 100, 12, label.width, label.height}));
    EXPECT_EQ(Of(ChildRect(c.button1)), (TRect{322, 14, 75, 25}));
    Resize(program, 620, 500);
    EXPECT_TRUE(WaitFor([&] { return CloseAtRightEdge(program); }));
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{-100, 72, 886, 267}));
    // Scrolled back and wide enough again: the bar goes and everything is back in place.
    ::SendMessageTimeoutA(program.Main(), WM_HSCROLL, SB_LEFT, 0, SMTO_NORMAL, kWait, nullptr);
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{0, 72, 886, 267}));
    Resize(program, 1000, 500);
    EXPECT_TRUE(WaitFor([&] { return !(Style(program.Main()) & WS_HSCROLL) && CloseAtRightEdge(program); }));
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{0, 72, 886, 267}));
}

TEST(Layout, MaximiseMinimiseAndRestore) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    const TControls c = ControlsOf(program);
    const TRect normalClose = Of(ChildRect(c.close));
    ::PostMessageA(program.Main(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(WaitFor([&] { return ::IsZoomed(program.Main()) && CloseAtRightEdge(program); }));
    EXPECT_GT(ChildRect(c.close).left, normalClose.left);
    ::PostMessageA(program.Main(), WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(WaitFor([&] { return !::IsZoomed(program.Main()) && Of(ChildRect(c.close)) == normalClose; }));
    ::PostMessageA(program.Main(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(WaitFor([&] { return ::IsIconic(program.Main()) != FALSE; }));
    ::PostMessageA(program.Main(), WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(WaitFor([&] { return !::IsIconic(program.Main()) && Of(ChildRect(c.close)) == normalClose; }));
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{0, 72, 886, 267}));
}

TEST(Layout, StartsMaximisedWhenTheStartUpInformationAsks) {
    TProgram program({"", SW_SHOWMAXIMIZED});
    ASSERT_NE(program.Main(), nullptr);
    EXPECT_TRUE(::IsZoomed(program.Main()));
    EXPECT_TRUE(WaitFor([&] { return CloseAtRightEdge(program); }));
}

TEST(Dpi120, ControlsGrowWithTheFontWhileTheWindowKeepsItsSize) {
    if (ScreenDpi() != 120)
        GTEST_SKIP() << "screen is " << ScreenDpi() << " dpi, not 120";
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    const TRect window = Of(WindowRectOf(program.Main()));
    EXPECT_EQ(window.width, 898);
    EXPECT_EQ(window.height, 370);
    const int zeroHeight = TextSize("0", -14).cy;
    const auto scale = [&](int v) { return ::MulDiv(v, zeroHeight, 13); };
    const TControls c = ControlsOf(program);
    EXPECT_EQ(Of(ChildRect(c.log)), (TRect{0, scale(72), scale(886), scale(267)}));
    EXPECT_EQ(Of(ChildRect(c.button1)), (TRect{scale(422), scale(14), scale(75), scale(25)}));
    const SIZE label = TextSize("Label1", -14);
    EXPECT_EQ(Of(ChildRect(c.label)),
              (TRect{scale(54), scale(12), static_cast<int>(label.cx), static_cast<int>(label.cy)}));
    EXPECT_EQ(label.cy, zeroHeight) << "a line of the 14-pixel font";
    EXPECT_TRUE(WaitFor([&] { return ChildRect(c.close).right == ClientRectOf(program.Main()).right; }));
    // Scaled, the log is wider than the window: the client area scrolls.
    EXPECT_TRUE(Style(program.Main()) & WS_HSCROLL);
}

}  // namespace
}  // namespace shell
