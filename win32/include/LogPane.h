#pragma once
// The log pane: a multi-line text window of the program's own that appends in constant time at any
// size, wraps at its width, scrolls itself to keep the caret in view and answers the edit control's
// requests (WM_GETTEXT, EM_GETSEL, EM_LINEINDEX, ...) the way the edit control does, so programs
// that read or change an edit control find the same answers. EM_GETLINECOUNT, EM_LINEINDEX,
// EM_LINELENGTH and EM_GETLINE count CR LF lines, not displayed rows.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "tamo/LogTextEditor.h"
#include "tamo/Notification.h"
#include "tamo/base/Handles.h"
#include "tamo/base/WindowBinding.h"

namespace win {

class TLogPane final : public tamo::ILogPane {
public:
    static constexpr const char* kClassName = "TamoLogPane";

    // Registers the window class once per process. A window of the class made by CreateWindowExA
    // without a TLogPane (lpParam null) owns a pane object of its own until it is destroyed.
    static bool Register(HINSTANCE instance);

    TLogPane() = default;
    ~TLogPane() override;
    TLogPane(const TLogPane&) = delete;
    TLogPane& operator=(const TLogPane&) = delete;

    // A visible child of parent with a sunken border, a stop of the Tab key, showing font (borrowed:
    // the caller keeps it alive while the pane uses it, as with the edit control).
    bool Create(HWND parent, int x, int y, int width, int height, HFONT font, int id = 0);
    HWND Handle() const { return window_; }

    // One new last line by the memo's rule: constant time; the window repaints at most once a frame.
    // The user's text limit does not apply. A line that the log cannot take (full, or out of memory)
    // raises ELogFull, which the form's error trap shows in the error box.
    void AppendLine(std::string_view line) override;
    const tamo::TLogEditor& Editor() const { return editor_; }
    // Less than the edit control's largest text, for tests.
    void SetCapacity(std::size_t capacity) { editor_.SetCapacity(capacity); }

private:
    friend class tamo::TWindowBinding<TLogPane>;
    using TBinding = tamo::TWindowBinding<TLogPane>;
    // A window made without a pane object gets one of its own, deleted with the window.
    static TLogPane* ObjectOfCreate(const CREATESTRUCTA& create);
    void Attach(HWND window) { window_ = window; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    void Detach();

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnCreate(const CREATESTRUCTA* create);
    void OnPaint();
    void OnSize(int width, int height);
    void OnTimer(UINT_PTR id);
    void OnSetFont(HFONT font, bool redraw);
    void OnSetFocus();
    void OnKillFocus();
    void OnKeyDown(UINT key);
    void OnChar(char c);
    void OnLButtonDown(int x, int y, bool shift);
    void OnMouseMove(int x, int y);
    void OnLButtonUp();
    void OnLButtonDblClk(int x, int y);
    void OnMouseWheel(int delta);
    LRESULT OnGetDlgCode(const MSG* message);
    LRESULT OnGetText(std::size_t capacity, char* buffer);
    LRESULT OnSetText(const char* text);
    LRESULT OnGetSel(DWORD* start, DWORD* end);
    LRESULT OnSetSel(WPARAM start, LPARAM end);
    LRESULT OnReplaceSel(bool canUndo, const char* text);
    LRESULT OnUndo();
    void OnContextMenu(int x, int y);
    LRESULT OnGetLine(int line, char* buffer);
    LRESULT OnLineFromChar(int index);
    void OnCopy();
    void OnCut();
    void OnPaste();
    void OnClear();

    void Measure();
    void Changed();
    void PlaceCaret();
    void PaintRow(HDC dc, const tamo::TViewRow& row, const RECT& client, std::size_t selStart, std::size_t selEnd);

    HWND window_ = nullptr;
    bool ownedByWindow_ = false;  // made by an outside CreateWindowExA: deleted at WM_NCDESTROY
    HFONT font_ = nullptr;        // borrowed
    tamo::TLogEditor editor_;
    bool paintPending_ = false;
    bool timerPending_ = false;
    DWORD lastPaintTick_ = 0;
    bool focused_ = false;
    int wheelDelta_ = 0;
    std::vector<tamo::TViewRow> rows_;  // reused by every paint
    std::string rowText_;
    std::vector<INT> advances_;
    // Given back when memory runs out, so that the error box saying so can be made.
    tamo::TReservedAddressSpace reserve_;
};

}  // namespace win
