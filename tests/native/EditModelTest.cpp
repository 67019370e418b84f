#include <gtest/gtest.h>

#include "../common/AppendCases.h"
#include "tamo/EditControl.h"

namespace tamo {
namespace {

TEST(AppendMemoLine, FollowsTheMemoRules) {
    for (const testing::AppendCase& c : testing::kAppendCases) {
        SCOPED_TRACE(c.name);
        TEditModel edit;
        edit.SetText(c.before);
        AppendMemoLine(edit, "L");
        EXPECT_EQ(edit.Text(), c.after);
        // The caret ends behind the inserted text, which is the end of the whole text.
        EXPECT_EQ(edit.SelStart(), static_cast<int>(edit.Text().size()));
        EXPECT_EQ(edit.SelEnd(), edit.SelStart());
    }
}

TEST(AppendMemoLine, ALoneLineFeedIsNoLineBreak) {
    TEditModel edit;
    edit.SetText("a\n");
    AppendMemoLine(edit, "L");
    EXPECT_EQ(edit.Text(), "a\n\r\nL");
}

TEST(AppendMemoLine, TypedTextThenMoreLinesEachAfterALineBreak) {
    TEditModel edit;
    AppendMemoLine(edit, "one");
    edit.SetSel(-1, -1);
    edit.ReplaceSel("typed");
    AppendMemoLine(edit, "two");
    AppendMemoLine(edit, "three");
    EXPECT_EQ(edit.Text(), "one\r\ntyped\r\ntwo\r\nthree");
}

TEST(AppendMemoLine, DropsTheUsersSelectionAndAddsAtTheEnd) {
    TEditModel edit;
    edit.SetText("first\r\nsecond\r\n");
    edit.SetSel(2, 9);
    AppendMemoLine(edit, "third");
    EXPECT_EQ(edit.Text(), "first\r\nsecond\r\nthird\r\n");
    EXPECT_EQ(edit.SelStart(), 22);
    EXPECT_EQ(edit.SelEnd(), 22);
}

TEST(TEditModel, AnswersAsTheEditControlDoes) {
    TEditModel edit;
    EXPECT_EQ(edit.GetLineCount(), 1);
    EXPECT_EQ(edit.LineIndex(0), 0);
    EXPECT_EQ(edit.LineIndex(1), -1);
    edit.SetText("ab\r\ncde\r\n");
    EXPECT_EQ(edit.GetLineCount(), 3);
    EXPECT_EQ(edit.LineIndex(1), 4);
    EXPECT_EQ(edit.LineIndex(2), 9);
    EXPECT_EQ(edit.LineIndex(3), -1);
    EXPECT_EQ(edit.LineLength(0), 2);
    EXPECT_EQ(edit.LineLength(2), 2);  // at the CR: still the first line
    EXPECT_EQ(edit.LineLength(4), 3);
    EXPECT_EQ(edit.LineLength(7), 3);
    EXPECT_EQ(edit.LineLength(9), 0);
}

}  // namespace
}  // namespace tamo
