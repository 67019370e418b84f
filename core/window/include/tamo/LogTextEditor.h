#pragma once
// What the log pane shows and does, without the window system: the text, the selection and caret,
// the wrapped view scrolled to keep the caret in sight, the user's editing, and the edit-control
// requests that outside programs and the memo's append rule use.
//
// Lines in the edit-control requests (GetLineCount, LineIndex, LineLength, GetLine) are CR LF lines,
// not displayed rows: the answer then does not depend on the pane's width or font, and costs no
// layout. The append rule only asks whether the last line is empty, which is the same either way.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamo/EditControl.h"
#include "tamo/LogText.h"
#include "tamo/LogTextLayout.h"
#include "tamo/Notification.h"

namespace tamo {

enum class TCaretMove {
    Left,
    Right,
    WordLeft,
    WordRight,
    Up,
    Down,
    RowStart,
    RowEnd,
    PageUp,
    PageDown,
    TextStart,
    TextEnd,
};

// One displayed row: text positions [Start, End) (End before a CR LF), and its top in the view.
struct TViewRow {
    std::size_t Start;
    std::size_t End;
    int Top;
};

// The log could not take one of the program's lines; the message holds the line.
class ELogFull : public std::runtime_error {
public:
    explicit ELogFull(std::string_view line);
};

class TLogEditor final : public IEditControl, public ILogPane {
public:
    // The edit control's largest limit; positions in its requests are 32-bit signed.
    static constexpr std::size_t kNoLimit = 0x7FFFFFFE;

    TLogEditor() = default;
    TLogEditor(const TLogEditor&) = delete;
    TLogEditor& operator=(const TLogEditor&) = delete;

    const TLogText& Text() const { return text_; }
    std::string TextString() const { return text_.Text(); }

    // The program's append: the memo's rule, at a cost that does not grow with the text. The user's
    // limit (EM_LIMITTEXT, which any program may send) does not apply to it: only the capacity does.
    // Raises ELogFull, the text unchanged, when the line does not fit.
    void AppendLine(std::string_view line) override;
    // How many bytes the text may hold in all: kNoLimit, or less for tests.
    std::size_t Capacity() const { return capacity_; }
    void SetCapacity(std::size_t capacity) { capacity_ = std::min(capacity, kNoLimit); }

    // Edit-control requests, with the edit control's meanings.
    int GetLineCount() override;
    int LineIndex(int line) override;                 // negative: the caret's line; -1 past the last
    int LineLength(int charIndex) override;           // -1: bytes before the anchor and after the caret on their lines
    void SetSel(int start, int end) override;         // start -1 collapses at the caret; ends past the text clamp
    void ReplaceSel(std::string_view text) override;  // honours the limit; cannot be undone
    void ReplaceSelUndoable(std::string_view text);   // EM_REPLACESEL with wParam TRUE, and the user's edits
    std::string GetLine(int line) const;              // clamped to the existing lines
    void SetText(std::string_view text);              // caret to the start; ignores the limit
    std::size_t Limit() const { return limit_; }
    void SetLimit(std::size_t limit) { limit_ = limit == 0 || limit > kNoLimit ? kNoLimit : limit; }

    // The selection: Anchor stays where it began, Caret moves.
    std::size_t Anchor() const { return anchor_; }
    std::size_t Caret() const { return caret_; }
    std::pair<std::size_t, std::size_t> Selection() const;
    bool HasSelection() const { return anchor_ != caret_; }
    std::string SelectedText() const;

    // The user's editing.
    void Move(TCaretMove move, bool extend);
    void TypeText(std::string_view text);  // replaces the selection; Enter types CR LF
    void Backspace();
    void Delete();
    void DeleteSelection();
    void SelectAll();
    // One level, as the edit control keeps: the last run of typing or deleting, or the last undo.
    bool CanUndo() const { return undo_.Valid; }
    bool Undo();
    void EmptyUndo() { undo_ = TUndo{}; }
    void MouseDown(int x, int y, bool extend);
    void MouseDrag(int x, int y);
    void SelectWordAt(int x, int y);

    // The view: the text area's size in pixels and the font's metrics.
    void SetMetrics(const ITextMeasurer& measurer);
    void SetViewSize(int width, int height);
    int LineHeight() const { return layout_.LineHeight(); }
    const TWrapLayout& Layout() const { return layout_; }
    // Scrolls by whole rows, as the mouse wheel does; the caret may leave the view.
    void ScrollRows(int rows);
    // The rows that overlap the view, top to bottom, after bringing the caret into view if a change
    // asked for it. Only these rows are laid out.
    void VisibleRows(std::vector<TViewRow>& rows);
    // The caret's place in the view; false when it is outside.
    bool CaretPoint(int& x, int& y);
    std::size_t PosFromPoint(int x, int y, bool* afterWrap = nullptr);
    // The first CR LF line shown (at least partly).
    std::size_t TopLine();
    // Puts the caret's row into view now.
    void ScrollCaretIntoView();

private:
    struct TRowRef {
        std::size_t Line;
        std::size_t Row;
        bool operator==(const TRowRef& o) const { return Line == o.Line && Row == o.Row; }
        bool operator<(const TRowRef& o) const { return Line < o.Line || (Line == o.Line && Row < o.Row); }
    };

    const std::vector<std::size_t>& RowsOf(std::size_t line);
    std::size_t RowStart(const TRowRef& row);
    std::size_t RowEnd(const TRowRef& row);
    bool IsSoftRowEnd(const TRowRef& row);
    TRowRef RowOf(std::size_t pos, bool afterWrap);
    bool NextRow(TRowRef& row);
    bool PrevRow(TRowRef& row);
    int FullRows() const;
    int CaretX();
    std::size_t PosInRow(const TRowRef& row, int x, bool* afterWrap);
    void Resolve();
    void Changed();
    void PlaceCaret(std::size_t pos, bool extend);
    void Replace(std::size_t start, std::size_t end, std::string_view text);
    void UserReplace(std::size_t start, std::size_t end, std::string_view text);
    std::string_view CutToLimit(std::size_t start, std::size_t end, std::string_view text) const;
    std::pair<std::size_t, std::size_t> WordAround(std::size_t pos) const;

    struct TUndo {
        bool Valid = false;
        std::size_t Pos = 0;       // where the change was made
        std::size_t Inserted = 0;  // bytes it put there
        std::string Removed;       // what it took away
    };

    TLogText text_;
    TWrapLayout layout_;
    TUndo undo_;
    std::size_t anchor_ = 0;
    std::size_t caret_ = 0;
    bool afterWrap_ = false;  // the caret shows at the end of a soft-wrapped row, not the next one's start
    int goalX_ = -1;          // kept over a run of Up and Down
    std::size_t limit_ = kNoLimit;
    std::size_t capacity_ = kNoLimit;
    int viewWidth_ = 1;
    int viewHeight_ = 1;
    TRowRef top_{0, 0};
    bool scrollPending_ = false;

    // Wrapped rows of recently laid-out lines: enough for a screen of rows.
    struct TRowCache {
        std::size_t Line = SIZE_MAX;
        std::uint64_t Version = 0;
        std::vector<std::size_t> Rows;
    };
    static constexpr std::size_t kCacheSlots = 128;
    std::vector<TRowCache> cache_ = std::vector<TRowCache>(kCacheSlots);
    std::string scratch_;
};

}  // namespace tamo
