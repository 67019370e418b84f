#include "Controls.h"

#include "tamo/base/ErrorText.h"

namespace win {

void TWinChild::CreateHandle(HWND parent, int controlId) {
    HWND window = ::CreateWindowExA(
        0, WindowClass(), caption_.c_str(), WindowStyle(), bounds_.Left, bounds_.Top, bounds_.Width, bounds_.Height,
        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), ::GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr)
        tamo::RaiseLastOSError("Error creating window");
    window_.Reset(window);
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

void TLabel::AdjustSize(HFONT font) {
    RECT rect{0, 0, 0, 0};
    {
        const tamo::TWindowDC screen(nullptr);
        const tamo::TSelectObject select(screen.Get(), font);
        // DT_CALCRECT gives the height of one line even for an empty caption.
        ::DrawTextA(screen.Get(), Caption().c_str(), static_cast<int>(Caption().size()), &rect,
                    DT_CALCRECT | DT_LEFT | DT_SINGLELINE | DT_EXPANDTABS);
    }
    TBounds bounds = Bounds();
    bounds.Width = rect.right - rect.left;
    bounds.Height = rect.bottom - rect.top;
    SetBounds(bounds);
}

}  // namespace win
