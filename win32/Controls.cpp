#include "Controls.h"

namespace win {

TWinChild* TWinChild::FromHandle(HWND window) {
    if (window == nullptr)
        return nullptr;
    return reinterpret_cast<TWinChild*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool TWinChild::CreateHandle(HWND parent, int controlId) {
    HWND window = ::CreateWindowExA(
        0, WindowClass(), caption_.c_str(), WindowStyle(), bounds_.Left, bounds_.Top, bounds_.Width, bounds_.Height,
        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), ::GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr)
        return false;
    // The system classes leave GWLP_USERDATA to the application: it finds the object of a notification.
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_.Reset(window);
    return true;
}

TBounds TWinChild::Bounds() const {
    if (!window_)
        return bounds_;
    RECT rect{};
    ::GetWindowRect(window_.Get(), &rect);
    ::MapWindowPoints(nullptr, ::GetParent(window_.Get()), reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

void TWinChild::SetBounds(const TBounds& bounds) {
    bounds_ = bounds;
    if (window_)
        ::SetWindowPos(window_.Get(), nullptr, bounds.Left, bounds.Top, bounds.Width, bounds.Height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinChild::SetLeft(int left) {
    TBounds bounds = Bounds();
    bounds.Left = left;
    SetBounds(bounds);
}

void TButton::Command(WORD code) {
    if (code == BN_CLICKED)
        Click();
}

bool TButton::DialogKey(WPARAM key) {
    if (key != VK_RETURN)
        return false;
    // Enter presses the focused button; through the parent, so the click runs inside its error trap.
    ::SendMessageA(::GetParent(Handle()), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(Handle()), BN_CLICKED),
                   reinterpret_cast<LPARAM>(Handle()));
    return true;
}

void TLabel::AdjustSize(HFONT font) {
    HDC dc = ::GetDC(nullptr);
    RECT rect{0, 0, 0, 0};
    {
        TSelectObject select(dc, font);
        // DT_CALCRECT gives the height of one line even for an empty caption.
        ::DrawTextA(dc, Caption().c_str(), static_cast<int>(Caption().size()), &rect,
                    DT_CALCRECT | DT_LEFT | DT_SINGLELINE | DT_EXPANDTABS);
    }
    ::ReleaseDC(nullptr, dc);
    TBounds bounds = Bounds();
    bounds.Width = rect.right - rect.left;
    bounds.Height = rect.bottom - rect.top;
    SetBounds(bounds);
}

}  // namespace win
