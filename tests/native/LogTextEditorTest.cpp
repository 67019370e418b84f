#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamo/EditControl.h"
#include "tamo/LogTextEditor.h"

namespace tamo {
namespace {

std::pair<std::size_t, std::size_t> Span(std::size_t a, std::size_t b) {
    return {a, b};
}

class TNarrowFont final : public ITextMeasurer {
public:
    int CharWidth(unsigned char c) const override { return c == 'W' ? 3 : 1; }
    int LineHeight() const override { return 10; }
};

// A pane ten characters wide and five rows high.
struct TPane {
    TPane(int width = 10, int rows = 5) {
        Editor.SetMetrics(TNarrowFont());
        Editor.SetViewSize(width, rows * 10);
    }
    std::vector<std::string> ShownRows() {
        std::vector<TViewRow> rows;
        Editor.VisibleRows(rows);
        std::vector<std::string> texts;
        for (const TViewRow& row : rows) texts.push_back(Editor.Text().Substr(row.Start, row.End - row.Start));
        return texts;
    }
    TLogEditor Editor;
};

// What a user or a program does to the pane between and around the appends.
enum class TStep { Append, TypeAtEnd, SelectMiddle, SetText };
struct AppendCase {
    const char* name;
    const char* before;
    std::vector<TStep> steps;
};

const AppendCase kAppendCases[] = {
    {"empty pane", "", {TStep::Append, TStep::Append}},
    {"text ending in a line break", "a\r\n", {TStep::Append}},
    {"typed text without a line break", "a\r\nb", {TStep::Append, TStep::Append}},
    {"only typed text", "typed", {TStep::Append}},
    {"an empty line after a break", "a\r\n\r\n", {TStep::Append}},
    {"a lone LF is no line break", "a\n", {TStep::Append}},
    {"a lone CR is no line break", "a\r", {TStep::Append}},
    {"typed between notifications", "", {TStep::Append, TStep::TypeAtEnd, TStep::Append, TStep::Append}},
    {"a selection held while lines arrive", "one\r\ntwo\r\n", {TStep::SelectMiddle, TStep::Append, TStep::Append}},
    {"new text then lines", "x", {TStep::Append, TStep::SetText, TStep::Append}},
    {"typed line break then lines", "", {TStep::Append, TStep::TypeAtEnd, TStep::TypeAtEnd, TStep::Append}},
};

// The pane's append gives what the memo's rule gives over the edit control's model, step by step.
TEST(TLogEditor, AppendsAsTheMemoDoes) {
    for (const AppendCase& c : kAppendCases) {
        SCOPED_TRACE(c.name);
        TPane pane;
        TEditModel memo;
        pane.Editor.SetText(c.before);
        memo.SetText(c.before);
        int step = 0;
        for (TStep s : c.steps) {
            SCOPED_TRACE(step++);
            const std::string line = "line " + std::to_string(step) + (step == 3 ? "\r\nsplit" : "");
            switch (s) {
                case TStep::Append:
                    pane.Editor.AppendLine(line);
                    AppendMemoLine(memo, line);
                    break;
                case TStep::TypeAtEnd:
                    pane.Editor.Move(TCaretMove::TextEnd, false);
                    pane.Editor.TypeText(step % 2 ? "typed" : "\r\n");
                    memo.SetSel(-1, -1);
                    memo.ReplaceSel(step % 2 ? "typed" : "\r\n");
                    break;
                case TStep::SelectMiddle:
                    pane.Editor.SetSel(5, 2);
                    memo.SetSel(5, 2);
                    break;
                case TStep::SetText:
                    pane.Editor.SetText("reset");
                    memo.SetText("reset");
                    break;
            }
            ASSERT_EQ(pane.Editor.TextString(), memo.Text());
            ASSERT_EQ(pane.Editor.Selection().first, static_cast<std::size_t>(memo.SelStart()));
            ASSERT_EQ(pane.Editor.Selection().second, static_cast<std::size_t>(memo.SelEnd()));
            ASSERT_EQ(pane.Editor.GetLineCount(), memo.GetLineCount());
        }
    }
}

TEST(TLogEditor, AppendedTextWithCrLfSplitsIntoLines) {
    TPane pane;
    pane.Editor.AppendLine("S/C:ON_EVENT_EXECUTE(a\r\nb)");
    EXPECT_EQ(pane.Editor.TextString(), "S/C:ON_EVENT_EXECUTE(a\r\nb)\r\n");
    EXPECT_EQ(pane.Editor.GetLineCount(), 3);
    EXPECT_EQ(pane.Editor.GetLine(1), "b)");
    EXPECT_EQ(pane.Editor.Caret(), pane.Editor.Text().Size());
}

TEST(TLogEditor, NewestLineShownAfterAFlood) {
    TPane pane;
    for (int i = 0; i < 1000; ++i) pane.Editor.AppendLine("n" + std::to_string(i));
    // Five rows: the last four lines and the empty line where the caret waits.
    EXPECT_EQ(pane.ShownRows(), (std::vector<std::string>{"n996", "n997", "n998", "n999", ""}));
    int x = -1, y = -1;
    ASSERT_TRUE(pane.Editor.CaretPoint(x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(pane.Editor.TopLine(), 996u);
}

TEST(TLogEditor, WrapsAtOddWidthsAndShowsOnlyWhatFits) {
    TPane pane(7, 3);
    pane.Editor.SetText("abc defghijk WW\r\nzz");
    EXPECT_EQ(pane.ShownRows(), (std::vector<std::string>{"abc ", "defghij", "k "}));  // "k WW" is 8 wide
    pane.Editor.Move(TCaretMove::TextEnd, false);
    EXPECT_EQ(pane.ShownRows(), (std::vector<std::string>{"k ", "WW", "zz"}));
    pane.Editor.SetViewSize(9, 30);  // wider: rewrapped, the caret's row still in view
    EXPECT_EQ(pane.ShownRows(), (std::vector<std::string>{"defghijk ", "WW", "zz"}));
}

TEST(TLogEditor, LongLineKeepsTheCaretInView) {
    TPane pane(10, 4);
    pane.Editor.AppendLine(std::string(200000, 'q'));
    const std::vector<std::string> rows = pane.ShownRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(rows[2], std::string(10, 'q'));
    pane.Editor.Move(TCaretMove::Up, false);
    EXPECT_EQ(pane.Editor.Caret(), 199990u);
    pane.Editor.Move(TCaretMove::RowEnd, false);
    EXPECT_EQ(pane.Editor.Caret(), 200000u);
}

TEST(TLogEditor, EditControlRequests) {
    TPane pane;
    pane.Editor.SetText("ab\r\ncde\r\nf");
    EXPECT_EQ(pane.Editor.GetLineCount(), 3);
    EXPECT_EQ(pane.Editor.LineIndex(0), 0);
    EXPECT_EQ(pane.Editor.LineIndex(2), 9);
    EXPECT_EQ(pane.Editor.LineIndex(3), -1);
    EXPECT_EQ(pane.Editor.LineLength(3), 2);  // at the CR
    EXPECT_EQ(pane.Editor.LineLength(4), 3);
    EXPECT_EQ(pane.Editor.LineLength(11), 1);  // past the end: the last line
    EXPECT_EQ(pane.Editor.GetLine(1), "cde");
    EXPECT_EQ(pane.Editor.GetLine(7), "f");

    pane.Editor.SetSel(6, 1);  // reversed: the caret at 1
    EXPECT_EQ(pane.Editor.Anchor(), 6u);
    EXPECT_EQ(pane.Editor.Caret(), 1u);
    EXPECT_EQ(pane.Editor.LineIndex(-1), 0);
    EXPECT_EQ(pane.Editor.LineLength(-1), 2 + 1);  // "cd" before the anchor, "b" after the caret
    pane.Editor.SetSel(-1, 5);                     // start -1: collapse at the caret
    EXPECT_EQ(pane.Editor.Selection(), Span(1, 1));
    pane.Editor.SetSel(0, -1);
    EXPECT_EQ(pane.Editor.Selection(), Span(0, 10));
    pane.Editor.SetSel(-5, 100);
    EXPECT_EQ(pane.Editor.Selection(), Span(10, 10));
}

TEST(TLogEditor, LimitCutsReplacedTextButNotSetText) {
    TPane pane;
    pane.Editor.SetLimit(6);
    pane.Editor.SetText("12345678");
    EXPECT_EQ(pane.Editor.Text().Size(), 8u);
    pane.Editor.SetText("abc");
    pane.Editor.SetSel(3, 3);
    pane.Editor.ReplaceSel("defgh");
    EXPECT_EQ(pane.Editor.TextString(), "abcdef");
    pane.Editor.SetLimit(0);
    EXPECT_EQ(pane.Editor.Limit(), TLogEditor::kNoLimit);
}

TEST(TLogEditor, TheProgramsAppendsAreNotCutByTheUsersLimit) {
    TPane pane;
    pane.Editor.SetLimit(1);  // as EM_LIMITTEXT 1 from any program
    pane.Editor.AppendLine("first");
    pane.Editor.AppendLine("second");
    EXPECT_EQ(pane.Editor.TextString(), "first\r\nsecond\r\n");
    EXPECT_EQ(pane.Editor.Limit(), 1u);
    // The user's own typing still is.
    pane.Editor.SetSel(-1, -1);
    pane.Editor.TypeText("typed");
    EXPECT_EQ(pane.Editor.TextString(), "first\r\nsecond\r\n");
}

TEST(TLogEditor, ALineBeyondTheCapacityIsRaisedWithTheTextUnchanged) {
    struct TCase {
        const char* name;
        const char* before;
        std::size_t capacity;
        const char* line;
        bool fits;
    };
    const TCase cases[] = {
        {"room to spare", "", 100, "line", true},
        {"exactly room for the line, its break and one before it", "ab", 2 + 4 + 4, "line", true},
        {"one byte short", "ab", 2 + 4 + 3, "line", false},
        {"a text already past the capacity", "0123456789", 5, "x", false},
        {"a line longer than the capacity", "", 10, "01234567890", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPane pane;
        pane.Editor.SetText(c.before);
        pane.Editor.SetCapacity(c.capacity);
        if (c.fits) {
            pane.Editor.AppendLine(c.line);
            EXPECT_NE(pane.Editor.TextString().find(c.line), std::string::npos);
            continue;
        }
        try {
            pane.Editor.AppendLine(c.line);
            ADD_FAILURE() << "the line was taken";
        } catch (const ELogFull& error) {
            // The line shows in the error, so it is not lost without a word.
            EXPECT_NE(std::string(error.what()).find(c.line), std::string::npos) << error.what();
        }
        EXPECT_EQ(pane.Editor.TextString(), c.before);
    }
}

TEST(TLogEditor, AFullLogTakesLinesAgainOnceTheUserMadeRoom) {
    TPane pane;
    pane.Editor.SetCapacity(32);
    int taken = 0;
    try {
        for (; taken < 100; ++taken) pane.Editor.AppendLine("line " + std::to_string(taken));
    } catch (const ELogFull&) {
    }
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 100);
    EXPECT_LE(pane.Editor.Text().Size(), 32u);
    pane.Editor.SelectAll();
    pane.Editor.DeleteSelection();
    pane.Editor.AppendLine("after");
    EXPECT_EQ(pane.Editor.TextString(), "after\r\n");
    EXPECT_EQ(pane.Editor.Capacity(), 32u);
    pane.Editor.SetCapacity(SIZE_MAX);
    EXPECT_EQ(pane.Editor.Capacity(), TLogEditor::kNoLimit);
}

struct KeyCase {
    const char* name;
    const char* text;
    std::size_t caret;
    std::vector<TCaretMove> moves;
    std::size_t expected;
};

// Pane ten characters wide: "0123456789abc" wraps as "0123456789|abc".
const KeyCase kKeyCases[] = {
    {"left over a line break", "ab\r\ncd", 4, {TCaretMove::Left}, 2},
    {"right over a line break", "ab\r\ncd", 2, {TCaretMove::Right}, 4},
    {"left at the start", "ab", 0, {TCaretMove::Left}, 0},
    {"right at the end", "ab", 2, {TCaretMove::Right}, 2},
    {"down keeps the column", "abcd\r\nxy\r\n1234", 3, {TCaretMove::Down, TCaretMove::Down}, 13},
    {"down onto a shorter line", "abcd\r\nxy", 3, {TCaretMove::Down}, 8},
    {"up from the first row stays", "abcd", 2, {TCaretMove::Up}, 2},
    {"down into a wrapped row", "0123456789abc", 2, {TCaretMove::Down}, 12},
    {"home on a wrapped row", "0123456789abc", 12, {TCaretMove::RowStart}, 10},
    {"end on the first wrapped row", "0123456789abc", 2, {TCaretMove::RowEnd}, 10},
    {"end then home stays on the upper row", "0123456789abc", 2, {TCaretMove::RowEnd, TCaretMove::RowStart}, 0},
    {"ctrl+home", "ab\r\ncd", 5, {TCaretMove::TextStart}, 0},
    {"ctrl+end", "ab\r\ncd", 1, {TCaretMove::TextEnd}, 6},
    {"word right", "one two  three", 0, {TCaretMove::WordRight, TCaretMove::WordRight}, 9},
    {"word left", "one two  three", 14, {TCaretMove::WordLeft, TCaretMove::WordLeft}, 4},
    {"page down", "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7", 0, {TCaretMove::PageDown}, 15},
    {"page down at the end", "0\r\n12", 3, {TCaretMove::PageDown}, 5},
    {"page up", "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7", 21, {TCaretMove::PageUp}, 6},
};

TEST(TLogEditor, CaretKeys) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        TPane pane;
        pane.Editor.SetText(c.text);
        pane.Editor.SetSel(static_cast<int>(c.caret), static_cast<int>(c.caret));
        for (TCaretMove move : c.moves) pane.Editor.Move(move, false);
        EXPECT_EQ(pane.Editor.Caret(), c.expected);
        EXPECT_EQ(pane.Editor.Anchor(), c.expected);
    }
}

TEST(TLogEditor, EndOfAWrappedRowShowsTheCaretOnThatRow) {
    TPane pane;
    pane.Editor.SetText("0123456789abc");
    pane.Editor.Move(TCaretMove::RowEnd, false);
    int x = 0, y = 0;
    ASSERT_TRUE(pane.Editor.CaretPoint(x, y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);
    pane.Editor.Move(TCaretMove::Left, false);
    pane.Editor.Move(TCaretMove::Right, false);  // the same place, now as the start of the next row
    ASSERT_TRUE(pane.Editor.CaretPoint(x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
}

TEST(TLogEditor, ShiftSelectionAndEditing) {
    TPane pane;
    pane.Editor.SetText("ab\r\ncd");
    pane.Editor.SetSel(1, 1);
    pane.Editor.Move(TCaretMove::Right, true);
    pane.Editor.Move(TCaretMove::Right, true);
    EXPECT_EQ(pane.Editor.SelectedText(), "b\r\n");
    pane.Editor.TypeText("X");
    EXPECT_EQ(pane.Editor.TextString(), "aXcd");
    pane.Editor.TypeText("\r\n");  // Enter
    EXPECT_EQ(pane.Editor.TextString(), "aX\r\ncd");
    pane.Editor.Backspace();  // both bytes of the line break
    EXPECT_EQ(pane.Editor.TextString(), "aXcd");
    pane.Editor.Backspace();
    EXPECT_EQ(pane.Editor.TextString(), "acd");
    pane.Editor.SetText("a\r\nb");
    pane.Editor.SetSel(1, 1);
    pane.Editor.Delete();
    EXPECT_EQ(pane.Editor.TextString(), "ab");
    pane.Editor.Delete();
    EXPECT_EQ(pane.Editor.TextString(), "a");
    pane.Editor.Delete();  // at the end: nothing
    EXPECT_EQ(pane.Editor.TextString(), "a");
    pane.Editor.SelectAll();
    EXPECT_EQ(pane.Editor.SelectedText(), "a");
    pane.Editor.DeleteSelection();
    EXPECT_EQ(pane.Editor.TextString(), "");
}

struct UndoCase {
    const char* name;
    const char* before;
    std::size_t selStart, selEnd;
    const char* typed;  // typed over the selection; "\b" for Backspaces, "\x7f" for Deletes
    const char* edited;
};

const UndoCase kUndoCases[] = {
    {"typing", "x", 1, 1, "abc", "xabc"},
    {"typing over a selection", "hello", 1, 4, "E", "hEo"},
    {"backspaces", "hello", 5, 5, "\b\b", "hel"},
    {"deletes", "hello", 0, 0, "\x7f\x7f", "llo"},
    {"backspace over a line break", "a\r\nb", 3, 3, "\b", "ab"},
};

TEST(TLogEditor, UndoesTheLastEditAndRedoesIt) {
    for (const UndoCase& c : kUndoCases) {
        SCOPED_TRACE(c.name);
        TPane pane;
        pane.Editor.SetText(c.before);
        EXPECT_FALSE(pane.Editor.CanUndo());
        pane.Editor.SetSel(static_cast<int>(c.selStart), static_cast<int>(c.selEnd));
        for (const char* t = c.typed; *t; ++t) {
            if (*t == '\b')
                pane.Editor.Backspace();
            else if (*t == '\x7f')
                pane.Editor.Delete();
            else
                pane.Editor.TypeText(std::string_view(t, 1));
        }
        EXPECT_EQ(pane.Editor.TextString(), c.edited);
        ASSERT_TRUE(pane.Editor.Undo());
        EXPECT_EQ(pane.Editor.TextString(), c.before);
        ASSERT_TRUE(pane.Editor.Undo());  // the undo undone
        EXPECT_EQ(pane.Editor.TextString(), c.edited);
    }
}

TEST(TLogEditor, TheProgramsAdditionsCannotBeUndone) {
    TPane pane;
    pane.Editor.AppendLine("one");
    EXPECT_FALSE(pane.Editor.CanUndo());
    pane.Editor.TypeText("typed");
    EXPECT_TRUE(pane.Editor.CanUndo());
    pane.Editor.AppendLine("two");  // ends what could be undone
    EXPECT_FALSE(pane.Editor.CanUndo());
    EXPECT_FALSE(pane.Editor.Undo());
    EXPECT_EQ(pane.Editor.TextString(), "one\r\ntyped\r\ntwo");
}

TEST(TLogEditor, MouseSelection) {
    TPane pane;
    pane.Editor.SetText("hello world\r\nsecond");  // rows: "hello " "world" "second"
    pane.Editor.MouseDown(1, 2, false);            // right half of 'h'
    EXPECT_EQ(pane.Editor.Caret(), 1u);
    pane.Editor.MouseDrag(3, 25);  // third row, behind "sec"
    EXPECT_EQ(pane.Editor.SelectedText(), "ello world\r\nsec");
    pane.Editor.MouseDown(50, 12, true);  // shift+click past the end of "world"
    EXPECT_EQ(pane.Editor.Anchor(), 1u);
    EXPECT_EQ(pane.Editor.Caret(), 11u);
    pane.Editor.MouseDown(50, 200, false);  // below the text: its last row
    EXPECT_EQ(pane.Editor.Caret(), 19u);
    pane.Editor.SelectWordAt(7, 12);
    EXPECT_EQ(pane.Editor.SelectedText(), "world");
}

TEST(TLogEditor, SelectionHeldWhileScrollingByWheel) {
    TPane pane(10, 2);
    for (int i = 0; i < 10; ++i) pane.Editor.AppendLine(std::to_string(i));
    pane.Editor.ScrollRows(-3);
    EXPECT_EQ(pane.ShownRows(), (std::vector<std::string>{"6", "7"}));
    pane.Editor.ScrollRows(-100);
    EXPECT_EQ(pane.ShownRows(), (std::vector<std::string>{"0", "1"}));
    pane.Editor.AppendLine("10");  // a new line brings the end back
    EXPECT_EQ(pane.ShownRows(), (std::vector<std::string>{"10", ""}));
}

}  // namespace
}  // namespace tamo
