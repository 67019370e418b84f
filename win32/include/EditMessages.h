#pragma once
// The edit-control requests that the memo's append rule needs, sent as messages to a window that
// answers them (the system's EDIT control, or any control that speaks as it does). Borrows the window.
#include <windows.h>

#include <string>
#include <string_view>

#include "tamo/EditControl.h"
#include "tamo/Notification.h"

namespace win {

class TEditMessages : public tamo::IEditControl, public tamo::ILogPane {
public:
    explicit TEditMessages(HWND window = nullptr) : window_(window) {}
    TEditMessages(const TEditMessages&) = delete;
    TEditMessages& operator=(const TEditMessages&) = delete;

    HWND Handle() const { return window_; }

    void AppendLine(std::string_view line) override { tamo::AppendMemoLine(*this, line); }

    int GetLineCount() override { return static_cast<int>(::SendMessageA(window_, EM_GETLINECOUNT, 0, 0)); }
    int LineIndex(int line) override {
        return static_cast<int>(::SendMessageA(window_, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
    }
    int LineLength(int charIndex) override {
        return static_cast<int>(::SendMessageA(window_, EM_LINELENGTH, static_cast<WPARAM>(charIndex), 0));
    }
    void SetSel(int start, int end) override {
        ::SendMessageA(window_, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
    }
    void ReplaceSel(std::string_view text) override {
        terminated_.assign(text);  // the message takes a NUL-terminated text
        ::SendMessageA(window_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(terminated_.c_str()));
    }

protected:
    void Attach(HWND window) { window_ = window; }

private:
    HWND window_;
    std::string terminated_;
};

}  // namespace win
