#pragma once
// The multi-line text box over the system's EDIT control: editable, wrapping, no scroll bars, and lines
// appended by the memo's rule. It owns its window.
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
