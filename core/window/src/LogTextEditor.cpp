#include "tamo/LogTextEditor.h"

#include <algorithm>
#include <climits>
#include <new>

namespace tamo {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsWordChar(char c) {
    return !IsBlank(c) && c != '\r' && c != '\n';
}

}  // namespace

// ---- edit-control requests

int TLogEditor::GetLineCount() {
    return static_cast<int>(text_.LineCount());
}

int TLogEditor::LineIndex(int line) {
    if (line < 0)
        return static_cast<int>(text_.LineStart(text_.LineOf(caret_)));
    if (static_cast<std::size_t>(line) >= text_.LineCount())
        return -1;
    return static_cast<int>(text_.LineStart(static_cast<std::size_t>(line)));
}

int TLogEditor::LineLength(int charIndex) {
    if (charIndex == -1) {
        // As the edit control counts: before the anchor on its line, after the caret on its line,
        // whichever of the two comes first.
        const long long before = static_cast<long long>(anchor_) - text_.LineStart(text_.LineOf(anchor_));
        const long long after = static_cast<long long>(text_.LineEnd(text_.LineOf(caret_))) - caret_;
        return static_cast<int>(before + after);
    }
    std::size_t line;
    if (charIndex < 0)
        line = text_.LineOf(caret_);
    else  // past the end: the last line, as the edit control answers
        line = text_.LineOf(std::min(static_cast<std::size_t>(charIndex), text_.Size()));
    return static_cast<int>(text_.LineLength(line));
}

void TLogEditor::SetSel(int start, int end) {
    // The edit control reads both ends unsigned: -1 as a start keeps the caret, any other negative
    // value is past the end.
    const std::size_t size = text_.Size();
    if (start == -1) {
        anchor_ = caret_;
    } else {
        anchor_ = std::min<std::size_t>(static_cast<unsigned>(start), size);
        caret_ = std::min<std::size_t>(static_cast<unsigned>(end), size);
    }
    afterWrap_ = false;
    goalX_ = -1;
    Changed();
}

std::pair<std::size_t, std::size_t> TLogEditor::Selection() const {
    return {std::min(anchor_, caret_), std::max(anchor_, caret_)};
}

std::string TLogEditor::SelectedText() const {
    const auto [start, end] = Selection();
    return text_.Substr(start, end - start);
}

ELogFull::ELogFull(std::string_view line)
    : std::runtime_error("The log is full. This line could not be added:\r\n" + std::string(line)) {}

void TLogEditor::AppendLine(std::string_view line) {
    // A line break may go before the line and one goes after it.
    if (text_.Size() > capacity_ || line.size() + 4 > capacity_ - text_.Size())
        throw ELogFull(line);
    const std::size_t userLimit = limit_;
    limit_ = capacity_;
    try {
        AppendMemoLine(*this, line);
    } catch (const std::bad_alloc&) {
        limit_ = userLimit;
        throw ELogFull(line);
    } catch (...) {
        limit_ = userLimit;
        throw;
    }
    limit_ = userLimit;
}

void TLogEditor::ReplaceSel(std::string_view text) {
    // A change that cannot be undone also ends what could be undone before it, as in the edit control.
    undo_ = TUndo{};
    const auto [start, end] = Selection();
    Replace(start, end, CutToLimit(start, end, text));
}

void TLogEditor::ReplaceSelUndoable(std::string_view text) {
    const auto [start, end] = Selection();
    UserReplace(start, end, CutToLimit(start, end, text));
}

std::string_view TLogEditor::CutToLimit(std::size_t start, std::size_t end, std::string_view text) const {
    const std::size_t kept = text_.Size() - (end - start);
    const std::size_t room = limit_ > kept ? limit_ - kept : 0;
    return text.size() > room ? text.substr(0, room) : text;
}

void TLogEditor::UserReplace(std::size_t start, std::size_t end, std::string_view text) {
    std::string removed = text_.Substr(start, end - start);
    if (undo_.Valid && start == end && start == undo_.Pos + undo_.Inserted) {
        undo_.Inserted += text.size();  // typing on
    } else if (undo_.Valid && text.empty() && undo_.Inserted == 0 && end == undo_.Pos) {
        undo_.Removed.insert(0, removed);  // Backspace on
        undo_.Pos = start;
    } else if (undo_.Valid && text.empty() && undo_.Inserted == 0 && start == undo_.Pos) {
        undo_.Removed += removed;  // Delete on
    } else {
        undo_ = TUndo{true, start, text.size(), std::move(removed)};
    }
    Replace(start, end, text);
}

bool TLogEditor::Undo() {
    if (!undo_.Valid)
        return false;
    // The undone change becomes the one that Undo brings back next time.
    TUndo redo{true, undo_.Pos, undo_.Removed.size(), text_.Substr(undo_.Pos, undo_.Inserted)};
    Replace(undo_.Pos, undo_.Pos + undo_.Inserted, undo_.Removed);
    anchor_ = redo.Pos;
    caret_ = redo.Pos + redo.Inserted;
    undo_ = std::move(redo);
    return true;
}

void TLogEditor::Replace(std::size_t start, std::size_t end, std::string_view text) {
    text_.Replace(start, end - start, text);
    caret_ = anchor_ = start + text.size();
    afterWrap_ = false;
    goalX_ = -1;
    Changed();
}

std::string TLogEditor::GetLine(int line) const {
    const std::size_t count = text_.LineCount();
    const std::size_t index = line < 0 ? 0 : std::min(static_cast<std::size_t>(line), count - 1);
    return text_.Substr(text_.LineStart(index), text_.LineLength(index));
}

void TLogEditor::SetText(std::string_view text) {
    undo_ = TUndo{};
    text_.Assign(text);
    anchor_ = caret_ = 0;
    afterWrap_ = false;
    goalX_ = -1;
    top_ = {0, 0};
    Changed();
}

// ---- the user's editing

void TLogEditor::Changed() {
    scrollPending_ = true;
}

void TLogEditor::PlaceCaret(std::size_t pos, bool extend) {
    caret_ = std::min(pos, text_.Size());
    if (!extend)
        anchor_ = caret_;
    Changed();
}

void TLogEditor::TypeText(std::string_view text) {
    ReplaceSelUndoable(text);
}

void TLogEditor::DeleteSelection() {
    if (HasSelection())
        ReplaceSelUndoable({});
}

void TLogEditor::Backspace() {
    if (HasSelection())
        return DeleteSelection();
    if (caret_ == 0)
        return;
    const std::size_t count = caret_ >= 2 && text_.IsBreakAt(caret_ - 2) ? 2 : 1;
    UserReplace(caret_ - count, caret_, {});
}

void TLogEditor::Delete() {
    if (HasSelection())
        return DeleteSelection();
    if (caret_ >= text_.Size())
        return;
    const std::size_t count = text_.IsBreakAt(caret_) ? 2 : 1;
    UserReplace(caret_, caret_ + count, {});
}

void TLogEditor::SelectAll() {
    anchor_ = 0;
    caret_ = text_.Size();
    afterWrap_ = false;
    Changed();
}

std::pair<std::size_t, std::size_t> TLogEditor::WordAround(std::size_t pos) const {
    const std::size_t line = text_.LineOf(pos);
    const std::size_t lineStart = text_.LineStart(line);
    const std::size_t lineEnd = text_.LineEnd(line);
    pos = std::min(pos, lineEnd);
    std::size_t start = pos;
    std::size_t end = pos;
    while (end < lineEnd && IsWordChar(text_.At(end))) ++end;
    while (start > lineStart && IsWordChar(text_.At(start - 1))) --start;
    if (start == end) {  // on blanks: the run of blanks
        while (end < lineEnd && IsBlank(text_.At(end))) ++end;
        while (start > lineStart && IsBlank(text_.At(start - 1))) --start;
    }
    return {start, end};
}

void TLogEditor::Move(TCaretMove move, bool extend) {
    Resolve();
    if (move != TCaretMove::Up && move != TCaretMove::Down && move != TCaretMove::PageUp &&
        move != TCaretMove::PageDown)
        goalX_ = -1;
    const std::size_t size = text_.Size();
    bool afterWrap = false;
    std::size_t pos = caret_;
    switch (move) {
        case TCaretMove::Left:
            if (pos > 0)
                pos -= pos >= 2 && text_.IsBreakAt(pos - 2) ? 2 : 1;
            break;
        case TCaretMove::Right:
            if (pos < size)
                pos += text_.IsBreakAt(pos) ? 2 : 1;
            break;
        case TCaretMove::WordLeft:
            while (pos > 0 && !IsWordChar(text_.At(pos - 1))) --pos;
            while (pos > 0 && IsWordChar(text_.At(pos - 1))) --pos;
            break;
        case TCaretMove::WordRight:
            while (pos < size && IsWordChar(text_.At(pos))) ++pos;
            while (pos < size && !IsWordChar(text_.At(pos))) ++pos;
            break;
        case TCaretMove::Up:
        case TCaretMove::Down:
        case TCaretMove::PageUp:
        case TCaretMove::PageDown: {
            if (goalX_ < 0)
                goalX_ = CaretX();
            TRowRef row = RowOf(caret_, afterWrap_);
            const bool up = move == TCaretMove::Up || move == TCaretMove::PageUp;
            const int steps = move == TCaretMove::Up || move == TCaretMove::Down ? 1 : FullRows();
            int moved = 0;
            while (moved < steps && (up ? PrevRow(row) : NextRow(row))) ++moved;
            if (moved == 0) {
                // Already on the first or last row: a page goes to its start or end, a row stays.
                if (move == TCaretMove::PageUp)
                    pos = RowStart(row);
                else if (move == TCaretMove::PageDown)
                    pos = RowEnd(row);
                break;
            }
            if (move == TCaretMove::PageUp || move == TCaretMove::PageDown) {
                for (int i = 0; i < moved; ++i) up ? PrevRow(top_) : NextRow(top_);
            }
            pos = PosInRow(row, goalX_, &afterWrap);
            break;
        }
        case TCaretMove::RowStart: pos = RowStart(RowOf(caret_, afterWrap_)); break;
        case TCaretMove::RowEnd: {
            const TRowRef row = RowOf(caret_, afterWrap_);
            pos = RowEnd(row);
            afterWrap = IsSoftRowEnd(row);
            break;
        }
        case TCaretMove::TextStart: pos = 0; break;
        case TCaretMove::TextEnd: pos = size; break;
    }
    PlaceCaret(pos, extend);
    afterWrap_ = afterWrap;
}

void TLogEditor::MouseDown(int x, int y, bool extend) {
    bool afterWrap = false;
    const std::size_t pos = PosFromPoint(x, y, &afterWrap);
    goalX_ = -1;
    PlaceCaret(pos, extend);
    afterWrap_ = afterWrap;
}

void TLogEditor::MouseDrag(int x, int y) {
    MouseDown(x, y, true);
}

void TLogEditor::SelectWordAt(int x, int y) {
    const auto [start, end] = WordAround(PosFromPoint(x, y));
    anchor_ = start;
    caret_ = end;
    afterWrap_ = false;
    goalX_ = -1;
    Changed();
}

// ---- layout and view

void TLogEditor::SetMetrics(const ITextMeasurer& measurer) {
    layout_.SetMetrics(measurer);
    for (TRowCache& slot : cache_) slot.Line = SIZE_MAX;
    Changed();
}

void TLogEditor::SetViewSize(int width, int height) {
    width = std::max(1, width);
    if (width != layout_.Width()) {
        layout_.SetWidth(width);
        for (TRowCache& slot : cache_) slot.Line = SIZE_MAX;
        top_.Row = 0;  // rows of the top line are no longer the same rows
    }
    viewWidth_ = width;
    viewHeight_ = std::max(1, height);
    Changed();
}

int TLogEditor::FullRows() const {
    return std::max(1, viewHeight_ / layout_.LineHeight());
}

const std::vector<std::size_t>& TLogEditor::RowsOf(std::size_t line) {
    TRowCache& slot = cache_[line % kCacheSlots];
    if (slot.Line != line || slot.Version != text_.Version()) {
        text_.Read(text_.LineStart(line), text_.LineLength(line), scratch_);
        layout_.Wrap(scratch_, slot.Rows);
        slot.Line = line;
        slot.Version = text_.Version();
    }
    return slot.Rows;
}

std::size_t TLogEditor::RowStart(const TRowRef& row) {
    return text_.LineStart(row.Line) + RowsOf(row.Line)[row.Row];
}

std::size_t TLogEditor::RowEnd(const TRowRef& row) {
    const std::vector<std::size_t>& rows = RowsOf(row.Line);
    return row.Row + 1 < rows.size() ? text_.LineStart(row.Line) + rows[row.Row + 1] : text_.LineEnd(row.Line);
}

bool TLogEditor::IsSoftRowEnd(const TRowRef& row) {
    return row.Row + 1 < RowsOf(row.Line).size();
}

TLogEditor::TRowRef TLogEditor::RowOf(std::size_t pos, bool afterWrap) {
    const std::size_t line = text_.LineOf(pos);
    const std::size_t offset = std::min(pos, text_.LineEnd(line)) - text_.LineStart(line);
    const std::vector<std::size_t>& rows = RowsOf(line);
    std::size_t row = static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), offset) - rows.begin()) - 1;
    if (afterWrap && row > 0 && rows[row] == offset)
        --row;
    return {line, row};
}

bool TLogEditor::NextRow(TRowRef& row) {
    if (row.Row + 1 < RowsOf(row.Line).size()) {
        ++row.Row;
        return true;
    }
    if (row.Line + 1 < text_.LineCount()) {
        row = {row.Line + 1, 0};
        return true;
    }
    return false;
}

bool TLogEditor::PrevRow(TRowRef& row) {
    if (row.Row > 0) {
        --row.Row;
        return true;
    }
    if (row.Line > 0) {
        row.Line -= 1;
        row.Row = RowsOf(row.Line).size() - 1;
        return true;
    }
    return false;
}

std::size_t TLogEditor::PosInRow(const TRowRef& row, int x, bool* afterWrap) {
    const std::size_t start = RowStart(row);
    const std::size_t end = RowEnd(row);
    text_.Read(start, end - start, scratch_);
    const std::size_t offset = layout_.HitTest(scratch_, x);
    if (afterWrap)
        *afterWrap = offset == scratch_.size() && IsSoftRowEnd(row);
    return start + offset;
}

int TLogEditor::CaretX() {
    const TRowRef row = RowOf(caret_, afterWrap_);
    const std::size_t start = RowStart(row);
    text_.Read(start, std::min(caret_, RowEnd(row)) - start, scratch_);
    return layout_.XOf(scratch_, scratch_.size());
}

void TLogEditor::Resolve() {
    // Edits may have removed the rows the view started at.
    if (top_.Line >= text_.LineCount())
        top_ = {text_.LineCount() - 1, 0};
    if (top_.Row >= RowsOf(top_.Line).size())
        top_.Row = RowsOf(top_.Line).size() - 1;
    if (!scrollPending_)
        return;
    scrollPending_ = false;
    const TRowRef caret = RowOf(caret_, afterWrap_);
    if (caret < top_) {
        top_ = caret;
        return;
    }
    const int rows = FullRows();
    TRowRef row = top_;
    for (int i = 0; i < rows; ++i) {
        if (row == caret)
            return;
        if (!NextRow(row))
            break;
    }
    // Below the view: the caret's row becomes the last full row.
    top_ = caret;
    for (int i = 1; i < rows && PrevRow(top_); ++i) {
    }
}

void TLogEditor::ScrollCaretIntoView() {
    scrollPending_ = true;
    Resolve();
}

void TLogEditor::ScrollRows(int rows) {
    Resolve();
    for (; rows > 0 && NextRow(top_); --rows) {
    }
    for (; rows < 0 && PrevRow(top_); ++rows) {
    }
}

std::size_t TLogEditor::TopLine() {
    Resolve();
    return top_.Line;
}

void TLogEditor::VisibleRows(std::vector<TViewRow>& rows) {
    Resolve();
    rows.clear();
    TRowRef row = top_;
    for (int y = 0; y < viewHeight_; y += layout_.LineHeight()) {
        rows.push_back({RowStart(row), RowEnd(row), y});
        if (!NextRow(row))
            break;
    }
}

bool TLogEditor::CaretPoint(int& x, int& y) {
    Resolve();
    const TRowRef caret = RowOf(caret_, afterWrap_);
    if (caret < top_)
        return false;
    TRowRef row = top_;
    for (int top = 0; top < viewHeight_; top += layout_.LineHeight()) {
        if (row == caret) {
            x = CaretX();
            y = top;
            return true;
        }
        if (!NextRow(row))
            break;
    }
    return false;
}

std::size_t TLogEditor::PosFromPoint(int x, int y, bool* afterWrap) {
    Resolve();
    TRowRef row = top_;
    const int lineHeight = layout_.LineHeight();
    if (y >= 0) {
        for (int steps = y / lineHeight; steps > 0 && NextRow(row); --steps) {
        }
    } else {
        for (int steps = (-y + lineHeight - 1) / lineHeight; steps > 0 && PrevRow(row); --steps) {
        }
    }
    return PosInRow(row, x, afterWrap);
}

}  // namespace tamo
