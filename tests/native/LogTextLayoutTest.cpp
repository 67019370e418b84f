#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamo/LogTextLayout.h"

namespace tamo {
namespace {

// One pixel a character, three for 'W': rows can be counted by eye.
class TNarrowFont final : public ITextMeasurer {
public:
    int CharWidth(unsigned char c) const override { return c == 'W' ? 3 : 1; }
    int LineHeight() const override { return 10; }
};

std::string Rows(const TWrapLayout& layout, const std::string& line) {
    std::vector<std::size_t> starts;
    layout.Wrap(line, starts);
    std::string joined;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (i > 0)
            joined += '|';
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : line.size();
        joined += line.substr(starts[i], end - starts[i]);
    }
    return joined;
}

struct WrapCase {
    const char* line;
    int width;
    const char* rows;  // '|' between rows
};

const WrapCase kWrapCases[] = {
    {"", 5, ""},
    {"hello world", 11, "hello world"},
    {"hello world", 10, "hello |world"},
    {"hello world", 5, "hello |world"},
    {"one two three", 9, "one two |three"},
    {"abcdefghij", 3, "abc|def|ghi|j"},  // a word longer than the row breaks inside
    {"ab cdefghij", 4, "ab |cdef|ghij"},
    {"a    b", 2, "a    |b"},  // blanks at a break hang past the width
    {"WWW", 4, "W|W|W"},       // odd width: no two wide characters fit
    {"WWW", 6, "WW|W"},
    {"aW", 3, "a|W"},
    {"ab", 0, "a|b"},     // at least one character a row
    {"x\ty", 9, "x\ty"},  // the tab reaches 8
    {"x\tyz", 9, "x\t|yz"},
};

TEST(TWrapLayout, BreaksRowsAsTheEditControlDoes) {
    TWrapLayout layout;
    layout.SetMetrics(TNarrowFont());
    for (const WrapCase& c : kWrapCases) {
        SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(c.width));
        layout.SetWidth(c.width);
        EXPECT_EQ(Rows(layout, c.line), c.rows);
    }
}

TEST(TWrapLayout, LongLineWrapsIntoFullRows) {
    TWrapLayout layout;
    layout.SetMetrics(TNarrowFont());
    layout.SetWidth(7);
    const std::string line(100003, 'q');
    std::vector<std::size_t> starts;
    layout.Wrap(line, starts);
    ASSERT_EQ(starts.size(), 100003u / 7 + 1);
    for (std::size_t i = 0; i < starts.size(); ++i) ASSERT_EQ(starts[i], 7 * i);
}

TEST(TWrapLayout, MeasuresAndHitsCharacters) {
    TWrapLayout layout;
    layout.SetMetrics(TNarrowFont());
    EXPECT_EQ(layout.XOf("aWb", 0), 0);
    EXPECT_EQ(layout.XOf("aWb", 2), 4);
    EXPECT_EQ(layout.XOf("a\tb", 2), 8);
    EXPECT_EQ(layout.HitTest("aWb", 0), 0u);
    EXPECT_EQ(layout.HitTest("aWb", 1), 1u);  // left half of W
    EXPECT_EQ(layout.HitTest("aWb", 3), 2u);  // right half of W
    EXPECT_EQ(layout.HitTest("aWb", 50), 3u);
}

}  // namespace
}  // namespace tamo
