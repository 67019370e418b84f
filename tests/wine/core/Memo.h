#pragma once
// The system's EDIT control as the memo's styles make it: editable, wrapping, no scroll bars, lines
// appended by the memo's rule; owns its window. The program's log is the log pane; this is kept for the
// tests that hold the append rule against the real edit control.
#include <windows.h>

#include "EditMessages.h"
#include "tamo/base/Handles.h"

namespace win {

class TMemo final : public TEditMessages {
public:
    TMemo() = default;

    // Creates the control as a child of `parent`; false when the system refuses.
    bool Create(HWND parent, int left, int top, int width, int height, int controlId);

private:
    tamo::TUniqueWindow window_;
};

}  // namespace win
