#include "Memo.h"

#include <string>

namespace win {

bool TMemo::Create(HWND parent, int left, int top, int width, int height, int controlId) {
    // ES_AUTOVSCROLL matters: without it and without a scroll bar the control refuses text past its
    // visible rows (EN_MAXTEXT) and lines would be lost. No ES_AUTOHSCROLL: the text wraps.
    constexpr DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN |
                            ES_LEFT;
    HWND window = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", style, left, top, width, height, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)),
                                    ::GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr)
        return false;
    window_.Reset(window);
    // The largest text the control can hold: the program sets no limit of its own.
    ::SendMessageA(window, EM_LIMITTEXT, 0, 0);
    return true;
}

int TMemo::GetLineCount() {
    return static_cast<int>(::SendMessageA(window_.Get(), EM_GETLINECOUNT, 0, 0));
}

int TMemo::LineIndex(int line) {
    return static_cast<int>(::SendMessageA(window_.Get(), EM_LINEINDEX, static_cast<WPARAM>(line), 0));
}

int TMemo::LineLength(int charIndex) {
    return static_cast<int>(::SendMessageA(window_.Get(), EM_LINELENGTH, static_cast<WPARAM>(charIndex), 0));
}

void TMemo::SetSel(int start, int end) {
    ::SendMessageA(window_.Get(), EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
}

void TMemo::ReplaceSel(std::string_view text) {
    const std::string terminated(text);  // the message takes a NUL-terminated text
    ::SendMessageA(window_.Get(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(terminated.c_str()));
}

}  // namespace win
