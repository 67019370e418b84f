#include <gtest/gtest.h>

#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/Json.h"

namespace tamo {
namespace {

TEST(JournalTimeTest, IsoUtcWithMilliseconds) {
    const struct {
        std::int64_t Ms;
        const char* Text;
        int Date;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z", 19700101},
        {1, "1970-01-01T00:00:00.001Z", 19700101},
        {951782400000, "2000-02-29T00:00:00.000Z", 20000229},
        {1797932586123, "2026-12-22T09:43:06.123Z", 20261222},
        {1797983999999, "2026-12-22T23:59:59.999Z", 20261222},
        {1797984000000, "2026-12-23T00:00:00.000Z", 20261223},
        {4102444800000, "2100-01-01T00:00:00.000Z", 21000101},
        {-1, "1969-12-31T23:59:59.999Z", 19691231},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsoUtcTime(c.Ms), c.Text);
        EXPECT_EQ(UtcDate(c.Ms), c.Date);
    }
}

TEST(JournalLineTest, OneObjectPerEventWithEveryField) {
    TJournalEvent event;
    event.TimeMs = 1797932586123;
    event.ProcessId = 4242;
    event.ProcessKey = "4242@2026-12-22T09:40:00.1234567Z";
    event.EventWord = ecFile | akWriteCreate | 0xFFF00000u;
    event.Subject = "C:\\Program Files\\caf\xC3\xA9.exe";
    event.Context = "pid \"7\"";
    event.Target = "C:\\temp\\a\tb.txt";
    const std::string line = FormatJournalLine(event);
    EXPECT_EQ(line,
              "{\"time\":\"2026-12-22T09:43:06.123Z\",\"pid\":4242,\"key\":\"4242@2026-12-22T09:40:00.1234567Z\","
              "\"code\":13,\"event\":\"FILE\",\"access\":8192,"
              "\"accessName\":\"Write/Create\",\"subject\":\"C:\\\\Program Files\\\\caf\xC3\xA9.exe\","
              "\"context\":\"pid \\\"7\\\"\",\"target\":\"C:\\\\temp\\\\a\\tb.txt\"}\n");
    ASSERT_EQ(line.find('\n'), line.size() - 1);  // one line: a text with a line break cannot split it
    const auto parsed = ParseJson(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Find("subject")->Text, event.Subject);
    EXPECT_EQ(parsed->Find("target")->Text, event.Target);
    EXPECT_EQ(parsed->Find("answer"), nullptr);
}

TEST(JournalLineTest, NamesOfCodesAccessKindsAndAnswers) {
    const struct {
        std::uint32_t Word;
        bool Answered;
        std::int32_t Reply;
        const char* Event;  // null: JSON null
        const char* AccessName;
        const char* Answer;  // null: no answer field
    } cases[] = {
        {ecQCheckProcess | akReadOpen, true, 0, "QCHECKPROCESS", "Read/Open", nullptr},
        {ecExecute, true, 0, "EXECUTE", "", nullptr},
        {ecCreateObject, true, 0, "CREATEOBJECT", "", "allowed"},
        {ecCreateObject | akEnum, true, 1, "CREATEOBJECT", "Enum", "refused"},
        {ecCreateObject, true, 7, "CREATEOBJECT", "", "not answered"},
        {ecCreateObject, false, 0, "CREATEOBJECT", "", "not answered"},
        {ecFile | akReadOpen | akWriteCreate, true, 0, "FILE", "", nullptr},
        {ecRegKey | akReadOpen | 0x10000, true, 0, "REGKEY", "", nullptr},
        {ecRegValue | akDelete, true, 0, "REGVALUE", "Delete", nullptr},
        {0, true, 0, nullptr, "", nullptr},
        {12 | akEnum, true, 1, nullptr, "Enum", nullptr},
        {4095, true, 0, nullptr, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Word);
        TJournalEvent event;
        event.TimeMs = 1000;
        event.EventWord = c.Word;
        event.Answer = AnswerOfReply(c.Word, c.Answered, c.Reply);
        event.AnsweredMs = 3500;
        const std::string line = FormatJournalLine(event);
        const auto parsed = ParseJson(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->Find("code")->Number, c.Word & kEventCodeMask);
        EXPECT_EQ(parsed->Find("access")->Number, c.Word & kAccessKindMask);
        if (c.Event)
            EXPECT_EQ(parsed->Find("event")->Text, c.Event);
        else
            EXPECT_TRUE(parsed->Find("event")->IsNull());
        EXPECT_EQ(parsed->Find("accessName")->Text, c.AccessName);
        const TJsonValue* answer = parsed->Find("answer");
        if (!c.Answer) {
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(parsed->Find("answeredAt"), nullptr);
            continue;
        }
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->Text, c.Answer);
        // Only an answer of Yes lets the object be made.
        ASSERT_NE(parsed->Find("outcome"), nullptr) << line;
        EXPECT_EQ(parsed->Find("outcome")->Text, std::string(c.Answer) == "allowed" ? "allowed" : "refused");
        if (std::string(c.Answer) == "not answered")
            EXPECT_TRUE(parsed->Find("answeredAt")->IsNull());
        else
            EXPECT_EQ(parsed->Find("answeredAt")->Text, "1970-01-01T00:00:03.500Z");
    }
}

TEST(JournalLineTest, NoticeSaysHowManyEventsWereLost) {
    EXPECT_EQ(FormatJournalNotice(0, "fell behind", 17),
              "{\"time\":\"1970-01-01T00:00:00.000Z\",\"notice\":\"fell behind\",\"lost\":17}\n");
    EXPECT_EQ(FormatJournalNotice(0, "bad \"x\""),
              "{\"time\":\"1970-01-01T00:00:00.000Z\",\"notice\":\"bad \\\"x\\\"\"}\n");
    EXPECT_EQ(FormatJournalNotice(0, "process 7: not watched", 0, "7@1970-01-01T00:00:00.0000000Z"),
              "{\"time\":\"1970-01-01T00:00:00.000Z\",\"notice\":\"process 7: not watched\","
              "\"key\":\"7@1970-01-01T00:00:00.0000000Z\"}\n");
}

TEST(JournalFilesTest, NamesByDateParseBackAndSortOldestFirst) {
    EXPECT_EQ(JournalFileName({20261222, 1}), "tamowatch-2026-12-22-001.jsonl");
    EXPECT_EQ(JournalFileName({20261222, 1234}), "tamowatch-2026-12-22-1234.jsonl");
    const struct {
        const char* Name;
        bool Valid;
    } names[] = {
        {"tamowatch-2026-12-22-001.jsonl", true},   {"tamowatch-2026-12-22-1000.jsonl", true},
        {"tamowatch-2026-12-22-0001.jsonl", false}, {"tamowatch-2026-12-22-01.jsonl", false},
        {"tamowatch-2026-13-22-001.jsonl", false},  {"tamowatch-2026-12-22-000.jsonl", false},
        {"tamowatch-2026-12-22-001.json", false},   {"other-2026-12-22-001.jsonl", false},
        {"tamowatch-2026-12-22-00x.jsonl", false},  {"forwarded.cursor", false},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.Name);
        EXPECT_EQ(ParseJournalFileName(n.Name).has_value(), n.Valid);
    }
    const std::vector<std::string> sorted = SortJournalFiles(
        {"tamowatch-2026-12-23-001.jsonl", "forwarded.cursor", "tamowatch-2026-12-22-1000.jsonl",
         "tamowatch-2026-12-22-002.jsonl", "tamowatch-2025-01-31-999.jsonl", "tamowatch-2026-12-22-010.jsonl"});
    EXPECT_EQ(sorted, (std::vector<std::string>{"tamowatch-2025-01-31-999.jsonl", "tamowatch-2026-12-22-002.jsonl",
                                                "tamowatch-2026-12-22-010.jsonl", "tamowatch-2026-12-22-1000.jsonl",
                                                "tamowatch-2026-12-23-001.jsonl"}));
}

TEST(JournalFilesTest, RotationDecisions) {
    const TJournalLimits limits{1000, 3};
    const struct {
        std::uint64_t FileBytes;
        std::size_t Line;
        int FileDate, Today;
        bool NewFile;
    } cases[] = {
        {0, 10, 20261222, 20261222, false},  {990, 10, 20261222, 20261222, false},
        {991, 10, 20261222, 20261222, true}, {0, 5000, 20261222, 20261222, false},  // an empty file takes any line
        {10, 10, 20261221, 20261222, true},  {0, 10, 20261221, 20261222, true},
        {10, 10, 20261223, 20261222, false},  // the clock went back: stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FileBytes);
        EXPECT_EQ(StartsNewFile(c.FileBytes, c.Line, c.FileDate, c.Today, limits), c.NewFile);
    }
    const struct {
        std::optional<TJournalFileName> Newest;
        int Today;
        int Date;
        std::uint32_t Sequence;
    } next[] = {
        {std::nullopt, 20261222, 20261222, 1},
        {TJournalFileName{20261222, 4}, 20261222, 20261222, 5},
        {TJournalFileName{20261221, 9}, 20261222, 20261222, 1},
        {TJournalFileName{20261223, 2}, 20261222, 20261223, 3},
    };
    for (const auto& n : next) {
        SCOPED_TRACE(n.Today);
        const TJournalFileName name = NextJournalFile(n.Newest, n.Today);
        EXPECT_EQ(name.Date, n.Date);
        EXPECT_EQ(name.Sequence, n.Sequence);
    }
}

TEST(JournalFilesTest, WholeLinesEndAtTheLastLineBreak) {
    EXPECT_EQ(WholeLinesLength(""), 0u);
    EXPECT_EQ(WholeLinesLength("{\"a\":1"), 0u);
    EXPECT_EQ(WholeLinesLength("{}\n{\"a\""), 3u);
    EXPECT_EQ(WholeLinesLength("{}\n{}\n"), 6u);
}

TEST(JournalFilesTest, NumbersAreDecimalDigitsOnly) {
    const struct {
        const char* text;
        bool valid;
        std::uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"999999999999999999", true, 999999999999999999ull},
        {"1000000000000000000", false, 0},  // 19 digits could pass 2^64
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"12a", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint64_t value = 12345;
        EXPECT_EQ(ParseJournalNumber(c.text, value), c.valid);
        if (c.valid)
            EXPECT_EQ(value, c.value);
    }
}

TEST(ForwardCursorTest, WritesAndReadsBack) {
    const TForwardCursor cursor{"tamowatch-2026-12-22-003.jsonl", 123456789012};
    EXPECT_EQ(FormatForwardCursor(cursor), "tamowatch-2026-12-22-003.jsonl 123456789012\n");
    const auto parsed = ParseForwardCursor(FormatForwardCursor(cursor));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->File, cursor.File);
    EXPECT_EQ(parsed->Offset, cursor.Offset);
    EXPECT_TRUE(ParseForwardCursor("tamowatch-2026-12-22-003.jsonl 0\r\n"));
    for (const char* bad : {"", "tamowatch-2026-12-22-003.jsonl", "tamowatch-2026-12-22-003.jsonl -1", "x.jsonl 5",
                            "tamowatch-2026-12-22-003.jsonl 5 6", "tamowatch-2026-12-22-003.jsonl "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseForwardCursor(bad));
    }
}

}  // namespace
}  // namespace tamo
