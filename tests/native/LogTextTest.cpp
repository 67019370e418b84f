#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tamo/LogText.h"

namespace tamo {
namespace {

// Line starts as a plain scan finds them: 0, and every position behind a CR LF.
std::vector<std::size_t> ScannedLineStarts(const std::string& text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n')
            starts.push_back(i + 2);
    return starts;
}

::testing::AssertionResult SameAs(const TLogText& log, const std::string& expected) {
    if (log.Size() != expected.size())
        return ::testing::AssertionFailure() << "size " << log.Size() << " instead of " << expected.size();
    if (log.Text() != expected)
        return ::testing::AssertionFailure() << "text differs";
    const std::vector<std::size_t> starts = ScannedLineStarts(expected);
    if (log.LineCount() != starts.size())
        return ::testing::AssertionFailure() << log.LineCount() << " lines instead of " << starts.size();
    for (std::size_t line = 0; line < starts.size(); ++line) {
        if (log.LineStart(line) != starts[line])
            return ::testing::AssertionFailure()
                   << "line " << line << " starts at " << log.LineStart(line) << " instead of " << starts[line];
        const std::size_t end = line + 1 < starts.size() ? starts[line + 1] - 2 : expected.size();
        if (log.LineEnd(line) != end)
            return ::testing::AssertionFailure() << "line " << line << " ends at " << log.LineEnd(line);
        if (log.LineOf(starts[line]) != line || log.LineOf(end) != line)
            return ::testing::AssertionFailure() << "LineOf misplaces line " << line;
    }
    return ::testing::AssertionSuccess();
}

struct EditCase {
    const char* name;
    const char* before;
    std::size_t pos;
    std::size_t count;
    const char* insert;
};

// Edits that make or break a CR LF where they meet their neighbours.
const EditCase kEditCases[] = {
    {"LF typed behind a CR", "a\rb", 2, 0, "\n"},
    {"CR typed before an LF", "a\nb", 1, 0, "\r"},
    {"text between CR and LF", "a\r\nb", 2, 0, "x"},
    {"CR of a break erased", "a\r\nb", 1, 1, ""},
    {"LF of a break erased", "a\r\nb", 2, 1, ""},
    {"erasing joins CR and LF", "\rxy\n", 1, 2, ""},
    {"replacing a break by a break", "a\r\nb\r\nc", 1, 2, "\r\n"},
    {"CR LF inside the new text", "ab", 1, 0, "1\r\n2\r\n3"},
    {"erase to the end", "a\r\nb\r\n", 2, 100, ""},
    {"insert at the start", "\nb", 0, 0, "\r"},
    {"whole text replaced", "x\r\ny", 0, 4, "\r\n\r\n"},
    {"append behind a CR", "a\r", 2, 0, "\nb"},
};

TEST(TLogText, EditsKeepTheLineIndex) {
    for (const EditCase& c : kEditCases) {
        SCOPED_TRACE(c.name);
        TLogText log;
        log.Assign(c.before);
        ASSERT_TRUE(SameAs(log, c.before));
        std::string expected = c.before;
        const std::size_t pos = std::min(c.pos, expected.size());
        expected.replace(pos, std::min(c.count, expected.size() - pos), c.insert);
        log.Replace(c.pos, c.count, c.insert);
        EXPECT_TRUE(SameAs(log, expected));
    }
}

TEST(TLogText, EmptyTextHasOneEmptyLine) {
    TLogText log;
    EXPECT_EQ(log.LineCount(), 1u);
    EXPECT_EQ(log.LineStart(0), 0u);
    EXPECT_EQ(log.LineLength(0), 0u);
    log.Append("x\r\n");
    EXPECT_EQ(log.LineCount(), 2u);
    EXPECT_EQ(log.LineLength(1), 0u);
    EXPECT_EQ(log.LineOf(2), 0u);  // between CR and LF: still the first line
    EXPECT_EQ(log.LineOf(3), 1u);
}

TEST(TLogText, AppendsAcrossChunksAsOneText) {
    TLogText log;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the log, long enough to fill chunks\r\n";
        log.Append(line);
        expected += line;
    }
    ASSERT_GT(expected.size(), 10 * TLogText::kChunkSize);
    EXPECT_TRUE(SameAs(log, expected));
    EXPECT_EQ(log.Substr(TLogText::kChunkSize - 3, 6), expected.substr(TLogText::kChunkSize - 3, 6));
}

TEST(TLogText, RandomEditsMatchAPlainString) {
    std::mt19937 random(20240611);
    const std::string alphabet = "ab \r\n\r\n";
    TLogText log;
    std::string expected;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        // Mostly small edits, now and then one bigger than a chunk so that chunks split and merge.
        const bool big = random() % 20 == 0;
        const std::size_t insertSize = big ? TLogText::kChunkSize + random() % 5000 : random() % 40;
        std::string insert;
        for (std::size_t i = 0; i < insertSize; ++i) insert += alphabet[random() % alphabet.size()];
        const std::size_t pos = expected.empty() ? 0 : random() % (expected.size() + 1);
        const std::size_t count = random() % 3 == 0 ? random() % (big ? 3 * TLogText::kChunkSize : 50) : 0;
        const std::size_t cut = std::min(count, expected.size() - pos);
        expected.replace(pos, cut, insert);
        log.Replace(pos, count, insert);
        ASSERT_TRUE(SameAs(log, expected));
    }
}

TEST(TLogText, HoldsLittleMoreThanItsText) {
    // Lines as long as typical log lines: the index costs 4 bytes a line, the chunks at most one chunk.
    TLogText log;
    const std::string line(58, 'x');
    for (int i = 0; i < 100000; ++i) {
        log.Append(line);
        log.Append("\r\n");
    }
    EXPECT_EQ(log.LineCount(), 100001u);
    EXPECT_LT(static_cast<double>(log.BytesHeld()), 1.1 * static_cast<double>(log.Size()));
}

}  // namespace
}  // namespace tamo
