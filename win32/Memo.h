#pragma once
// The multi-line text box of the main window, over the system's EDIT control: editable, wrapping, no
// scroll bars, and lines appended by the memo's rule.
#include <windows.h>

#include "Handles.h"
#include "tamo/EditControl.h"
#include "tamo/Notification.h"

namespace win {

class TMemo final : public tamo::IEditControl, public tamo::ILogPane {
public:
    TMemo() = default;
    TMemo(const TMemo&) = delete;
    TMemo& operator=(const TMemo&) = delete;

    // Creates the control as a child of `parent`; false when the system refuses.
    bool Create(HWND parent, int left, int top, int width, int height, int controlId);
    HWND Handle() const { return window_.Get(); }

    void AppendLine(std::string_view line) override { tamo::AppendMemoLine(*this, line); }

    int GetLineCount() override;
    int LineIndex(int line) override;
    int LineLength(int charIndex) override;
    void SetSel(int start, int end) override;
    void ReplaceSel(std::string_view text) override;

private:
    TUniqueWindow window_;
};

}  // namespace win
