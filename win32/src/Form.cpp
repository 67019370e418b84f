#include "Form.h"

#include <algorithm>
#include <cstring>

#include "tamo/base/ErrorText.h"

namespace win {
namespace {

constexpr int kFirstControlId = 100;
constexpr int kLineScroll = 8;

tamo::TUniqueFont MakeFont(const char* face, int height) {
    return tamo::TUniqueFont(::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                           DEFAULT_PITCH | FF_DONTCARE, face));
}

std::string FaceOf(HDC dc, HFONT font) {
    const tamo::TSelectObject select(dc, font);
    char face[LF_FACESIZE] = {};
    ::GetTextFaceA(dc, LF_FACESIZE, face);
    return face;
}

int TextHeightOf(HDC dc, HFONT font) {
    const tamo::TSelectObject select(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32A(dc, "0", 1, &size);
    return size.cy;
}

// The designed face, or a sans-serif face of the same pixel height where the system lacks it.
tamo::TUniqueFont MakeLayoutFont(HDC dc, const char* face, int height) {
    tamo::TUniqueFont font = MakeFont(face, height);
    if (!font)
        tamo::RaiseLastOSError("Error creating font");
    if (_stricmp(FaceOf(dc, font.Get()).c_str(), face) == 0)
        return font;
    for (const char* fallback : {"Microsoft Sans Serif", "Tahoma", "Arial", "DejaVu Sans"}) {
        tamo::TUniqueFont candidate = MakeFont(fallback, height);
        if (candidate && _stricmp(FaceOf(dc, candidate.Get()).c_str(), fallback) == 0)
            return candidate;
    }
    return font;  // whatever the mapper chose
}

bool ShiftDown() {
    return ::GetKeyState(VK_SHIFT) < 0;
}

}  // namespace

TForm::TForm(IFormHost& host, std::string windowClass) : host_(host), windowClass_(std::move(windowClass)) {}

TForm::~TForm() {
    if (window_)
        TBinding::Unbind(window_.Get());  // no more messages into a half-destroyed object
}

void TForm::LoadLayout(const TFormLayout& layout) {
    caption_ = layout.Caption;
    bounds_ = {layout.Left, layout.Top, layout.Width, layout.Height};
    const tamo::TWindowDC screen(nullptr);
    const int pixelsPerInch = ::GetDeviceCaps(screen.Get(), LOGPIXELSY);
    int fontHeight = layout.FontHeight;
    if (pixelsPerInch != layout.PixelsPerInch)
        fontHeight = ::MulDiv(fontHeight, pixelsPerInch, layout.PixelsPerInch);
    font_ = MakeLayoutFont(screen.Get(), layout.FontName, fontHeight);
    if (pixelsPerInch != layout.PixelsPerInch) {
        // The controls follow the text, measured in the face actually used; the window keeps its size.
        scaleNumerator_ = TextHeightOf(screen.Get(), font_.Get());
        scaleDenominator_ = layout.TextHeight;
    }
}

void TForm::AddControl(TWinChild& control) {
    children_.push_back({&control, nullptr});
}

void TForm::AddControl(std::function<void(HWND parent, int controlId)> create) {
    children_.push_back({nullptr, std::move(create)});
}

HWND TForm::Handle() {
    if (!window_)
        CreateHandle();
    return window_.Get();
}

void TForm::CreateHandle() {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    if (!::GetClassInfoExA(instance, windowClass_.c_str(), &windowClass)) {
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = &TBinding::Procedure;
        windowClass.hInstance = instance;
        // The application's icon: the form has none of its own.
        windowClass.hIcon = ::LoadIconA(instance, "MAINICON");
        windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = windowClass_.c_str();
        if (!::RegisterClassExA(&windowClass))
            tamo::RaiseLastOSError("Error creating window class");
    } else if (windowClass.lpfnWndProc != &TBinding::Procedure) {
        throw tamo::EOSError("Error creating window class " + windowClass_, ERROR_CLASS_ALREADY_EXISTS);
    }
    // Owned by the application's window, which holds the taskbar entry; not visible yet. WM_NCCREATE
    // binds the window to this form.
    constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    const HWND window = ::CreateWindowExA(WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT, windowClass_.c_str(),
                                          caption_.c_str(), style, bounds_.Left, bounds_.Top, bounds_.Width,
                                          bounds_.Height, host_.OwnerWindow(), nullptr, instance, this);
    if (window == nullptr || window != window_.Get())
        tamo::RaiseLastOSError("Error creating window");
    CreateControls();
}

void TForm::CreateControls() {
    int id = kFirstControlId;
    for (TChild& child : children_) {
        if (child.Control != nullptr)
            child.Control->CreateHandle(window_.Get(), id);
        else
            child.Create(window_.Get(), id);
        ++id;
    }
    for (HWND child = ::GetWindow(window_.Get(), GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
        ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
    UpdateScrollBars();
}

LRESULT TForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The error trap: no exception leaves a window procedure; the reply is then the 0 it started as.
    try {
        return HandleMessage(msg, wParam, lParam);
    } catch (...) {
        host_.HandleException();
        return 0;
    }
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: return Close(), 0;
        case WM_SIZE: return OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)), 0;
        case WM_COMMAND: return OnCommand(LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam)), 0;
        case WM_ACTIVATE: return OnActivate(LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam) != 0), 0;
        case WM_SETFOCUS: return OnSetFocus(reinterpret_cast<HWND>(wParam)), 0;
        case WM_HSCROLL: return OnScroll(SB_HORZ, LOWORD(wParam), HIWORD(wParam)), 0;
        case WM_VSCROLL: return OnScroll(SB_VERT, LOWORD(wParam), HIWORD(wParam)), 0;
        default: return DefaultHandler(message, wParam, lParam);
    }
}

LRESULT TForm::DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcA(window_.Get(), message, wParam, lParam);
}

void TForm::Close() {
    // No OnCloseQuery and no OnClose: the form may close, and closing means hiding it, except for the
    // main form, whose close ends the application instead.
    if (host_.IsMainForm(*this))
        host_.Terminate();
    else
        Hide();
}

void TForm::Show(int showCommand) {
    ::ShowWindow(Handle(), showCommand);
    ::UpdateWindow(window_.Get());
}

void TForm::Hide() {
    if (window_)
        ::ShowWindow(window_.Get(), SW_HIDE);
}

void TForm::BeforeDestruction() {
    destroying_ = true;
    Hide();
    DoDestroy();
    if (window_) {
        // Destroys the child windows with it.
        ::DestroyWindow(window_.Get());
    }
    for (TChild& child : children_) {
        if (child.Control != nullptr)
            child.Control->HandleDestroyed();
    }
}

void TForm::DoCreate() {
    try {
        if (OnCreate)
            OnCreate(this);
    } catch (...) {
        host_.HandleException();
    }
}

void TForm::DoDestroy() {
    try {
        if (OnDestroy)
            OnDestroy(this);
    } catch (...) {
        host_.HandleException();
    }
}

void TForm::DoResize() {
    if (OnResize)
        OnResize(this);
}

int TForm::ClientWidth() const {
    if (!window_)
        return 0;
    if (::IsIconic(window_.Get()))
        return clientWidth_;  // the width it has when restored
    RECT rect{};
    ::GetClientRect(window_.Get(), &rect);
    return rect.right;
}

void TForm::OnSize(UINT state, int width, int height) {
    DefaultHandler(WM_SIZE, state, MAKELPARAM(width, height));
    if (state != SIZE_MINIMIZED)
        clientWidth_ = width;
    DoResize();
    if (state != SIZE_MINIMIZED)
        UpdateScrollBars();
}

TWinChild* TForm::FindControl(HWND window) const {
    if (window == nullptr)
        return nullptr;
    for (const TChild& child : children_) {
        if (child.Control != nullptr && child.Control->Handle() == window)
            return child.Control;
    }
    return nullptr;
}

void TForm::OnCommand(int id, HWND control, UINT code) {
    // lParam is a window handle that anyone may send: only a control that this form made is asked.
    if (TWinChild* child = FindControl(control))
        child->Command(code);
    else
        DefaultHandler(WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

void TForm::OnActivate(UINT state, HWND other, bool minimized) {
    if (state == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window_.Get(), focus))
            focused_ = focus;
    }
    DefaultHandler(WM_ACTIVATE, MAKEWPARAM(state, minimized ? 1 : 0), reinterpret_cast<LPARAM>(other));
    if (state != WA_INACTIVE && !::IsIconic(window_.Get()))
        FocusControl();
}

void TForm::OnSetFocus(HWND previous) {
    DefaultHandler(WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    FocusControl();
}

void TForm::FocusControl() {
    // The control that had the focus last, else the first in the tab order.
    HWND target = focused_;
    if (target == nullptr || !::IsChild(window_.Get(), target) || !::IsWindowVisible(target))
        target = ::GetNextDlgTabItem(window_.Get(), nullptr, FALSE);
    if (target != nullptr && ::GetFocus() != target)
        ::SetFocus(target);
}

bool TForm::PreTranslateMessage(const MSG& message) {
    if (message.message != WM_KEYDOWN || !window_)
        return false;
    if (message.wParam != VK_TAB && message.wParam != VK_RETURN)
        return false;
    if (message.hwnd != window_.Get() && !::IsChild(window_.Get(), message.hwnd))
        return false;
    // The focused control says first which keys it wants, as the dialog manager asks it.
    HWND focus = ::GetFocus();
    if (focus != nullptr && !::IsChild(window_.Get(), focus))
        focus = nullptr;
    const LRESULT wants =
        focus == nullptr ? 0 : ::SendMessageA(focus, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(&message));
    if (wants & DLGC_WANTALLKEYS)
        return false;
    if (message.wParam == VK_TAB) {
        if (wants & DLGC_WANTTAB)
            return false;
        // Along the tab order, backwards with Shift.
        if (HWND next = ::GetNextDlgTabItem(window_.Get(), focus, ShiftDown()))
            ::SetFocus(next);
        return true;
    }
    if (wants & DLGC_WANTMESSAGE)
        return false;  // the log pane's Enter: a line break
    // Enter presses the focused push button; no button is the default, so Enter elsewhere does nothing.
    // Through the form's WM_COMMAND, so the click runs inside its error trap.
    if ((wants & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && FindControl(focus) != nullptr) {
        ::SendMessageA(window_.Get(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(focus), BN_CLICKED),
                       reinterpret_cast<LPARAM>(focus));
        return true;
    }
    return false;
}

RECT TForm::ControlsExtent() const {
    RECT extent{0, 0, 0, 0};
    for (HWND child = ::GetWindow(window_.Get(), GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(child))
            continue;
        RECT rect{};
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, window_.Get(), reinterpret_cast<POINT*>(&rect), 2);
        extent.right = std::max<LONG>(extent.right, rect.right + scrollX_);
        extent.bottom = std::max<LONG>(extent.bottom, rect.bottom + scrollY_);
    }
    return extent;
}

void TForm::UpdateScrollBars() {
    if (updatingScrollBars_ || !window_ || ::IsIconic(window_.Get()) || destroying_)
        return;
    updatingScrollBars_ = true;
    // Showing one bar narrows the client area and may call for the other; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        RECT before{};
        ::GetClientRect(window_.Get(), &before);
        const RECT extent = ControlsExtent();
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        // The system shows a bar exactly while its page is smaller than its range.
        info.nMax = std::max<LONG>(extent.right - 1, 0);
        info.nPage = before.right;
        info.nPos = scrollX_;
        ::SetScrollInfo(window_.Get(), SB_HORZ, &info, TRUE);
        RECT middle{};
        ::GetClientRect(window_.Get(), &middle);
        info.nMax = std::max<LONG>(extent.bottom - 1, 0);
        info.nPage = middle.bottom;
        info.nPos = scrollY_;
        ::SetScrollInfo(window_.Get(), SB_VERT, &info, TRUE);
        ScrollTo(::GetScrollPos(window_.Get(), SB_HORZ), ::GetScrollPos(window_.Get(), SB_VERT));
        RECT after{};
        ::GetClientRect(window_.Get(), &after);
        if (after.right == before.right && after.bottom == before.bottom)
            break;
    }
    updatingScrollBars_ = false;
}

void TForm::ScrollTo(int x, int y) {
    const int dx = scrollX_ - x;
    const int dy = scrollY_ - y;
    if (dx == 0 && dy == 0)
        return;
    scrollX_ = x;
    scrollY_ = y;
    // All controls move together.
    for (HWND child = ::GetWindow(window_.Get(), GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, window_.Get(), reinterpret_cast<POINT*>(&rect), 2);
        ::SetWindowPos(child, nullptr, rect.left + dx, rect.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::InvalidateRect(window_.Get(), nullptr, TRUE);
}

void TForm::OnScroll(int bar, UINT code, int thumbPosition) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    if (!::GetScrollInfo(window_.Get(), bar, &info))
        return;
    const int last = std::max(info.nMax - static_cast<int>(info.nPage) + 1, 0);
    int position = info.nPos;
    switch (code) {
        case SB_LINEUP: position -= kLineScroll; break;
        case SB_LINEDOWN: position += kLineScroll; break;
        case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
        case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
        case SB_THUMBTRACK: position = info.nTrackPos; break;
        case SB_THUMBPOSITION: position = thumbPosition; break;
        case SB_TOP: position = 0; break;
        case SB_BOTTOM: position = last; break;
        default: return;
    }
    position = std::clamp(position, 0, last);
    ::SetScrollPos(window_.Get(), bar, position, TRUE);
    if (bar == SB_HORZ)
        ScrollTo(position, scrollY_);
    else
        ScrollTo(scrollX_, position);
}

}  // namespace win
