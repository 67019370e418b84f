#include "Memo.h"

namespace win {

bool TMemo::Create(HWND parent, int left, int top, int width, int height, int controlId) {
    // ES_AUTOVSCROLL matters: without it and without a scroll bar the control refuses text past its
    // visible rows (EN_MAXTEXT) and lines would be lost. No ES_AUTOHSCROLL: the text wraps.
    constexpr DWORD style =
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_LEFT;
    HWND window = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", style, left, top, width, height, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)),
                                    ::GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr)
        return false;
    window_.Reset(window);
    Attach(window);
    // The largest text the control can hold: the program sets no limit of its own.
    ::SendMessageA(window, EM_LIMITTEXT, 0, 0);
    return true;
}

}  // namespace win
