#include "LogPane.h"

#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "tamo/base/Handles.h"

namespace win {

using tamo::ELogFull;
using tamo::ITextMeasurer;
using tamo::TCaretMove;
using tamo::TClipboard;
using tamo::TPaintDC;
using tamo::TReservedAddressSpace;
using tamo::TSelectObject;
using tamo::TViewRow;
using tamo::TWindowDC;

namespace {

constexpr int kMarginX = 2;  // blank pixels left and right of the text, as the edit control keeps
constexpr UINT_PTR kRepaintTimer = 1;
constexpr DWORD kFrameMs = 40;
constexpr SIZE_T kReserveBytes = 4 * 1024 * 1024;

void AddMenuItem(HMENU menu, UINT id, const char* text, bool enabled) {
    AppendMenuA(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), id, text);
}

void AddMenuSeparator(HMENU menu) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
}

// The edit control's context menu commands.
enum class TMenuCommand : UINT { Undo = 1, Cut, Copy, Paste, Delete, SelectAll };

void AddMenuItem(HMENU menu, TMenuCommand command, const char* text, bool enabled) {
    AddMenuItem(menu, static_cast<UINT>(command), text, enabled);
}

// The font's character widths, fetched once per font.
class TGdiMeasurer final : public ITextMeasurer {
public:
    explicit TGdiMeasurer(HDC dc) {
        if (!GetCharWidth32A(dc, 0, 255, widths_)) {
            for (int& width : widths_) width = 8;
        }
        TEXTMETRICA metrics{};
        height_ = GetTextMetricsA(dc, &metrics) ? metrics.tmHeight : 16;
    }
    int CharWidth(unsigned char c) const override { return widths_[c]; }
    int LineHeight() const override { return height_; }

private:
    INT widths_[256];
    int height_;
};

}  // namespace

bool TLogPane::Register(HINSTANCE instance) {
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExA(instance, kClassName, &existing))
        return true;
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &TBinding::Procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_IBEAM);
    windowClass.hbrBackground = nullptr;  // the paint fills every pixel itself
    windowClass.lpszClassName = kClassName;
    return RegisterClassExA(&windowClass) != 0;
}

TLogPane::~TLogPane() {
    if (window_ && !ownedByWindow_) {
        TBinding::Unbind(window_);  // its last messages find no object
        DestroyWindow(window_);
    }
}

bool TLogPane::Create(HWND parent, int x, int y, int width, int height, HFONT font, int id) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE));
    if (!Register(instance))
        return false;
    // The multi-line edit styles say to outside programs what kind of text box this is; the pane
    // behaves so whatever the bits.
    constexpr DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
    const HWND hwnd = CreateWindowExA(WS_EX_CLIENTEDGE, kClassName, "", style, x, y, width, height, parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    if (!hwnd)
        return false;
    OnSetFont(font, true);
    return true;
}

void TLogPane::AppendLine(std::string_view line) {
    if (!reserve_)
        reserve_ = TReservedAddressSpace(kReserveBytes);
    try {
        editor_.AppendLine(line);
    } catch (const ELogFull&) {
        reserve_.Reset();
        throw;
    } catch (const std::bad_alloc&) {
        reserve_.Reset();
        throw ELogFull(line);
    }
    Changed();
}

TLogPane* TLogPane::ObjectOfCreate(const CREATESTRUCTA& create) {
    if (create.lpCreateParams)
        return static_cast<TLogPane*>(create.lpCreateParams);
    auto* pane = new (std::nothrow) TLogPane;
    if (pane)
        pane->ownedByWindow_ = true;
    return pane;
}

LRESULT TLogPane::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return HandleMessage(message, wParam, lParam);
    } catch (...) {
        // Out of memory while editing: the text stays as it was before the failed step.
        return 0;
    }
}

void TLogPane::Detach() {
    window_ = nullptr;
    if (ownedByWindow_)
        delete this;
}

LRESULT TLogPane::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: return OnCreate(reinterpret_cast<const CREATESTRUCTA*>(lParam));
        case WM_PAINT: return OnPaint(), 0;
        case WM_ERASEBKGND: return 1;
        case WM_TIMER: return OnTimer(wParam), 0;
        case WM_SIZE: return OnSize(LOWORD(lParam), HIWORD(lParam)), 0;
        case WM_SETFONT: return OnSetFont(reinterpret_cast<HFONT>(wParam), LOWORD(lParam) != 0), 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
        case WM_SETFOCUS: return OnSetFocus(), 0;
        case WM_KILLFOCUS: return OnKillFocus(), 0;
        case WM_GETDLGCODE: return OnGetDlgCode(reinterpret_cast<const MSG*>(lParam));
        case WM_KEYDOWN: return OnKeyDown(static_cast<UINT>(wParam)), 0;
        case WM_CHAR: return OnChar(static_cast<char>(wParam)), 0;
        case WM_LBUTTONDOWN: return OnLButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), wParam & MK_SHIFT), 0;
        case WM_MOUSEMOVE: return OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), 0;
        case WM_LBUTTONUP: return OnLButtonUp(), 0;
        case WM_LBUTTONDBLCLK: return OnLButtonDblClk(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), 0;
        case WM_CONTEXTMENU: return OnContextMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), 0;
        case WM_MOUSEWHEEL: return OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam)), 0;
        case WM_GETTEXT: return OnGetText(wParam, reinterpret_cast<char*>(lParam));
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(editor_.Text().Size());
        case WM_SETTEXT: return OnSetText(reinterpret_cast<const char*>(lParam));
        case EM_GETSEL: return OnGetSel(reinterpret_cast<DWORD*>(wParam), reinterpret_cast<DWORD*>(lParam));
        case EM_SETSEL: return OnSetSel(wParam, lParam);
        case EM_REPLACESEL: return OnReplaceSel(wParam != 0, reinterpret_cast<const char*>(lParam));
        case EM_GETLINECOUNT: return editor_.GetLineCount();
        case EM_LINEINDEX: return editor_.LineIndex(static_cast<int>(wParam));
        case EM_LINELENGTH: return editor_.LineLength(static_cast<int>(wParam));
        case EM_LINEFROMCHAR: return OnLineFromChar(static_cast<int>(wParam));
        case EM_GETLINE: return OnGetLine(static_cast<int>(wParam), reinterpret_cast<char*>(lParam));
        case EM_LIMITTEXT: return editor_.SetLimit(wParam), 0;
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(editor_.Limit());
        case EM_SCROLLCARET: return editor_.ScrollCaretIntoView(), Changed(), 1;
        case EM_GETFIRSTVISIBLELINE: return static_cast<LRESULT>(editor_.TopLine());
        case EM_CANUNDO: return editor_.CanUndo();
        case EM_UNDO:
        case WM_UNDO: return OnUndo();
        case EM_EMPTYUNDOBUFFER: return editor_.EmptyUndo(), 0;
        case WM_COPY: return OnCopy(), 0;
        case WM_CUT: return OnCut(), 0;
        case WM_PASTE: return OnPaste(), 0;
        case WM_CLEAR: return OnClear(), 0;
        default: return DefWindowProcA(window_, message, wParam, lParam);
    }
}

LRESULT TLogPane::OnCreate(const CREATESTRUCTA* create) {
    Measure();
    if (create->lpszName && *create->lpszName)
        editor_.SetText(create->lpszName);  // the window text is the initial text, as for the edit control
    RECT client{};
    GetClientRect(window_, &client);
    OnSize(client.right, client.bottom);
    return 0;
}

void TLogPane::Measure() {
    const TWindowDC dc(window_);
    if (!dc)
        return;
    TSelectObject select(dc.Get(), font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(SYSTEM_FONT));
    editor_.SetMetrics(TGdiMeasurer(dc.Get()));
}

void TLogPane::Changed() {
    // A sender waits for each notification, so the pane is idle between two of them and would paint
    // after every line: at most one paint a frame, the rest coalesced into it.
    if (paintPending_ || timerPending_ || !window_)
        return;
    const DWORD sincePaint = GetTickCount() - lastPaintTick_;
    if (sincePaint >= kFrameMs) {
        InvalidateRect(window_, nullptr, FALSE);
        paintPending_ = true;
    } else if (SetTimer(window_, kRepaintTimer, kFrameMs - sincePaint, nullptr)) {
        timerPending_ = true;
    } else {
        InvalidateRect(window_, nullptr, FALSE);
        paintPending_ = true;
    }
}

void TLogPane::OnTimer(UINT_PTR id) {
    if (id != kRepaintTimer)
        return;
    KillTimer(window_, kRepaintTimer);
    timerPending_ = false;
    InvalidateRect(window_, nullptr, FALSE);
    paintPending_ = true;
}

void TLogPane::OnSize(int width, int height) {
    editor_.SetViewSize(width - 2 * kMarginX, height);
    Changed();
}

void TLogPane::OnSetFont(HFONT font, bool redraw) {
    font_ = font;
    Measure();
    if (focused_) {
        DestroyCaret();
        CreateCaret(window_, nullptr, 1, editor_.LineHeight());
        ShowCaret(window_);
    }
    if (redraw)
        Changed();
}

void TLogPane::PlaceCaret() {
    if (!focused_)
        return;
    int x = 0;
    int y = 0;
    if (editor_.CaretPoint(x, y))
        SetCaretPos(kMarginX + x, y);
    else
        SetCaretPos(-100, -100 - editor_.LineHeight());  // out of view
}

void TLogPane::PaintRow(HDC dc, const TViewRow& row, const RECT& client, std::size_t selStart, std::size_t selEnd) {
    editor_.Text().Read(row.Start, row.End - row.Start, rowText_);
    advances_.resize(rowText_.size());
    int x = 0;
    for (std::size_t i = 0; i < rowText_.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rowText_[i]);
        advances_[i] = editor_.Layout().Advance(c, x);
        x += advances_[i];
        if (c == '\t')
            rowText_[i] = ' ';
    }
    const int top = row.Top;
    const int bottom = top + editor_.LineHeight();
    // Three runs: before, inside and after the selection.
    const std::size_t cuts[4] = {row.Start, std::clamp(selStart, row.Start, row.End),
                                 std::clamp(selEnd, row.Start, row.End), row.End};
    int left = kMarginX;
    RECT margin{client.left, top, kMarginX, bottom};
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &margin, nullptr, 0, nullptr);
    for (int run = 0; run < 3; ++run) {
        const std::size_t from = cuts[run] - row.Start;
        const std::size_t to = cuts[run + 1] - row.Start;
        if (from == to)
            continue;
        const bool selected = run == 1;
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        int width = 0;
        for (std::size_t i = from; i < to; ++i) width += advances_[i];
        RECT box{left, top, left + width, bottom};
        ExtTextOutA(dc, left, top, ETO_OPAQUE | ETO_CLIPPED, &box, rowText_.data() + from, static_cast<UINT>(to - from),
                    advances_.data() + from);
        left += width;
    }
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    RECT rest{left, top, std::max<LONG>(left, client.right), bottom};
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rest, nullptr, 0, nullptr);
}

void TLogPane::OnPaint() {
    paintPending_ = false;
    const TPaintDC paint(window_);
    const HDC dc = paint.Get();
    RECT client{};
    GetClientRect(window_, &client);
    TSelectObject select(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));

    editor_.VisibleRows(rows_);
    // The selection shows only while the pane has the focus.
    const auto [selStart, selEnd] = focused_ ? editor_.Selection() : std::make_pair(std::size_t{0}, std::size_t{0});
    const RECT& dirty = paint.Dirty();
    int bottom = 0;
    for (const TViewRow& row : rows_) {
        bottom = row.Top + editor_.LineHeight();
        if (bottom <= dirty.top || row.Top >= dirty.bottom)
            continue;
        PaintRow(dc, row, client, selStart, selEnd);
    }
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    RECT below{client.left, bottom, client.right, client.bottom};
    if (below.top < below.bottom)
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &below, nullptr, 0, nullptr);
    PlaceCaret();
    lastPaintTick_ = GetTickCount();
}

void TLogPane::OnSetFocus() {
    focused_ = true;
    CreateCaret(window_, nullptr, 1, editor_.LineHeight());
    SetCaretPos(-100, -100 - editor_.LineHeight());  // placed by the next paint
    ShowCaret(window_);
    Changed();
}

void TLogPane::OnKillFocus() {
    focused_ = false;
    DestroyCaret();
    Changed();
}

LRESULT TLogPane::OnGetDlgCode(const MSG* message) {
    // No DLGC_WANTTAB: Tab leaves the pane. Enter is the pane's own: it inserts a line break.
    LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
    if (message && message->message == WM_KEYDOWN && message->wParam == VK_RETURN)
        code |= DLGC_WANTMESSAGE;
    return code;
}

void TLogPane::OnKeyDown(UINT key) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    switch (key) {
        case VK_LEFT: editor_.Move(control ? TCaretMove::WordLeft : TCaretMove::Left, shift); break;
        case VK_RIGHT: editor_.Move(control ? TCaretMove::WordRight : TCaretMove::Right, shift); break;
        case VK_UP: editor_.Move(TCaretMove::Up, shift); break;
        case VK_DOWN: editor_.Move(TCaretMove::Down, shift); break;
        case VK_HOME: editor_.Move(control ? TCaretMove::TextStart : TCaretMove::RowStart, shift); break;
        case VK_END: editor_.Move(control ? TCaretMove::TextEnd : TCaretMove::RowEnd, shift); break;
        case VK_PRIOR: editor_.Move(TCaretMove::PageUp, shift); break;
        case VK_NEXT: editor_.Move(TCaretMove::PageDown, shift); break;
        case VK_DELETE:
            if (shift)
                OnCut();
            else
                editor_.Delete();
            break;
        case VK_INSERT:
            if (control)
                OnCopy();
            else if (shift)
                OnPaste();
            return;
        case VK_TAB:
            // Reaches the pane only when no dialog manager took it: leave for the next stop all the same.
            if (HWND next = GetNextDlgTabItem(GetParent(window_), window_, shift))
                SetFocus(next);
            return;
        default: return;
    }
    Changed();
}

void TLogPane::OnChar(char c) {
    switch (c) {
        case '\r':
        case '\n': editor_.TypeText("\r\n"); break;
        case '\b': editor_.Backspace(); break;
        case 0x01: editor_.SelectAll(); break;          // Ctrl+A
        case 0x03: return OnCopy();                     // Ctrl+C
        case 0x16: return OnPaste();                    // Ctrl+V
        case 0x18: return OnCut();                      // Ctrl+X
        case 0x1A: return static_cast<void>(OnUndo());  // Ctrl+Z
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                return;  // Tab and the other control characters type nothing
            editor_.TypeText(std::string_view(&c, 1));
            break;
    }
    Changed();
}

void TLogPane::OnLButtonDown(int x, int y, bool shift) {
    SetFocus(window_);
    SetCapture(window_);
    editor_.MouseDown(x - kMarginX, y, shift);
    Changed();
}

void TLogPane::OnMouseMove(int x, int y) {
    if (GetCapture() != window_)
        return;
    editor_.MouseDrag(x - kMarginX, y);
    Changed();
}

void TLogPane::OnLButtonUp() {
    if (GetCapture() == window_)
        ReleaseCapture();
}

void TLogPane::OnLButtonDblClk(int x, int y) {
    editor_.SelectWordAt(x - kMarginX, y);
    Changed();
}

void TLogPane::OnMouseWheel(int delta) {
    wheelDelta_ += delta;
    const int notches = wheelDelta_ / WHEEL_DELTA;
    wheelDelta_ -= notches * WHEEL_DELTA;
    if (notches == 0)
        return;
    editor_.ScrollRows(-3 * notches);
    Changed();
}

LRESULT TLogPane::OnGetText(std::size_t capacity, char* buffer) {
    if (!buffer || capacity == 0)
        return 0;
    const std::size_t copied = editor_.Text().CopyOut(0, capacity - 1, buffer);
    buffer[copied] = '\0';
    return static_cast<LRESULT>(copied);
}

LRESULT TLogPane::OnSetText(const char* text) {
    editor_.SetText(text ? text : "");
    Changed();
    return TRUE;
}

LRESULT TLogPane::OnGetSel(DWORD* start, DWORD* end) {
    const auto [from, to] = editor_.Selection();
    if (start)
        *start = static_cast<DWORD>(from);
    if (end)
        *end = static_cast<DWORD>(to);
    return from > 0xFFFF || to > 0xFFFF ? -1 : MAKELRESULT(from, to);
}

LRESULT TLogPane::OnSetSel(WPARAM start, LPARAM end) {
    editor_.SetSel(static_cast<int>(start), static_cast<int>(end));
    Changed();
    return 1;
}

LRESULT TLogPane::OnReplaceSel(bool canUndo, const char* text) {
    if (canUndo)
        editor_.ReplaceSelUndoable(text ? text : "");
    else
        editor_.ReplaceSel(text ? text : "");
    Changed();
    return TRUE;
}

LRESULT TLogPane::OnGetLine(int line, char* buffer) {
    if (!buffer)
        return 0;
    WORD capacity = 0;
    std::memcpy(&capacity, buffer, sizeof capacity);  // the edit control's way: the size in the first word
    const std::string text = editor_.GetLine(line);
    const std::size_t copied = std::min<std::size_t>(capacity, text.size());
    std::memcpy(buffer, text.data(), copied);
    if (copied < capacity)
        buffer[copied] = '\0';
    return static_cast<LRESULT>(copied);
}

LRESULT TLogPane::OnLineFromChar(int index) {
    const std::size_t pos = index < 0 ? editor_.Selection().first
                                      : std::min<std::size_t>(static_cast<unsigned>(index), editor_.Text().Size());
    return static_cast<LRESULT>(editor_.Text().LineOf(pos));
}

void TLogPane::OnContextMenu(int x, int y) {
    if (x == -1 && y == -1) {  // from the keyboard: at the caret
        int caretX = 0;
        int caretY = 0;
        POINT at{0, 0};
        if (editor_.CaretPoint(caretX, caretY))
            at = {kMarginX + caretX, caretY + editor_.LineHeight()};
        ClientToScreen(window_, &at);
        x = at.x;
        y = at.y;
    }
    SetFocus(window_);
    const bool selected = editor_.HasSelection();
    const tamo::TUniqueMenu menu(CreatePopupMenu());
    if (!menu)
        return;
    AddMenuItem(menu.Get(), TMenuCommand::Undo, "&Undo", editor_.CanUndo());
    AddMenuSeparator(menu.Get());
    AddMenuItem(menu.Get(), TMenuCommand::Cut, "Cu&t", selected);
    AddMenuItem(menu.Get(), TMenuCommand::Copy, "&Copy", selected);
    AddMenuItem(menu.Get(), TMenuCommand::Paste, "&Paste", IsClipboardFormatAvailable(CF_TEXT) != FALSE);
    AddMenuItem(menu.Get(), TMenuCommand::Delete, "&Delete", selected);
    AddMenuSeparator(menu.Get());
    AddMenuItem(menu.Get(), TMenuCommand::SelectAll, "Select &All", editor_.Text().Size() > 0);
    // 0 when the menu was dismissed, which names no command.
    const auto command = static_cast<TMenuCommand>(
        TrackPopupMenu(menu.Get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, window_, nullptr));
    switch (command) {
        case TMenuCommand::Undo: OnUndo(); break;
        case TMenuCommand::Cut: OnCut(); break;
        case TMenuCommand::Copy: OnCopy(); break;
        case TMenuCommand::Paste: OnPaste(); break;
        case TMenuCommand::Delete: OnClear(); break;
        case TMenuCommand::SelectAll: editor_.SelectAll(), Changed(); break;
        default: break;
    }
}

LRESULT TLogPane::OnUndo() {
    const bool undone = editor_.Undo();
    Changed();
    return undone;
}

void TLogPane::OnCopy() {
    if (!editor_.HasSelection())
        return;
    const std::string text = editor_.SelectedText();
    tamo::TUniqueGlobal memory(GlobalAlloc(GMEM_MOVEABLE, text.size() + 1));
    if (!memory.Get())
        return;
    if (void* bytes = GlobalLock(memory.Get())) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        GlobalUnlock(memory.Get());
    } else {
        return;
    }
    TClipboard clipboard(window_);
    if (!clipboard.IsOpen() || !EmptyClipboard())
        return;
    if (SetClipboardData(CF_TEXT, memory.Get()))
        static_cast<void>(memory.Release());  // the clipboard owns it now
}

void TLogPane::OnCut() {
    if (!editor_.HasSelection())
        return;
    OnCopy();
    OnClear();
}

void TLogPane::OnPaste() {
    std::string text;
    {
        TClipboard clipboard(window_);
        if (!clipboard.IsOpen())
            return;
        const HANDLE data = GetClipboardData(CF_TEXT);
        if (!data)
            return;
        const auto* bytes = static_cast<const char*>(GlobalLock(data));
        if (!bytes)
            return;
        const std::size_t size = GlobalSize(data);
        text.assign(bytes, strnlen(bytes, size));
        GlobalUnlock(data);
    }
    editor_.TypeText(text);
    Changed();
}

void TLogPane::OnClear() {
    editor_.DeleteSelection();
    Changed();
}

}  // namespace win
