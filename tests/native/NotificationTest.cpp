#include <gtest/gtest.h>

#include "MemoryHive.h"
#include "TestSupport.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

using testing::RecordBytes;
using testing::TModelLog;
using testing::TScriptedPrompter;

struct Fixture {
    TModelLog log;
    TMemoryHive hive;
    TScriptedPrompter prompter;

    std::int32_t Send(std::uintptr_t dwData, const std::vector<char>& bytes) {
        TNotificationHandler handler(log, hive, prompter);
        return handler.HandleCopyData({dwData, static_cast<std::uint32_t>(bytes.size()), bytes.data()});
    }
    std::int32_t Send(std::uint32_t word, std::string_view s = "S", std::string_view c = "C",
                      std::string_view t = "T") {
        return Send(0, RecordBytes(word, s, c, t));
    }
};

struct LineCase {
    const char* name;
    std::uint32_t word;
    const char* subject;
    const char* context;
    const char* target;
    const char* line;  // null: no line
};

const LineCase kLineCases[] = {
    {"code 0", 0, "S", "C", "T", nullptr},
    {"code 2", 2, "S", "C", "T", nullptr},
    {"code 9", 9, "S", "C", "T", nullptr},
    {"code 12", 12, "S", "C", "T", nullptr},
    {"code 16", 16, "S", "C", "T", nullptr},
    {"code 31", 31, "S", "C", "T", nullptr},
    {"code 4095", 4095, "S", "C", "T", nullptr},
    {"access bits alone are code 0", 0x1000, "S", "C", "T", nullptr},
    {"check process", 1, "S", "C", "T", "ON_EVENT_QCHECKPROCESS(S:T)"},
    {"check process ignores high bits", 0xFFFFF001, "S", "C", "T", "ON_EVENT_QCHECKPROCESS(S:T)"},
    {"execute", 10, "S", "C", "T", "S/C:ON_EVENT_EXECUTE(T)"},
    {"file read", 13 | 0x1000, "S", "C", "T", "S/C:ON_EVENT_FILE(Read/Open:T)"},
    {"file two bits", 13 | 0x3000, "S", "C", "T", "S/C:ON_EVENT_FILE(:T)"},
    {"file bit 16", 13 | 0x11000, "S", "C", "T", "S/C:ON_EVENT_FILE(:T)"},
    {"file no access", 13, "S", "C", "T", "S/C:ON_EVENT_FILE(:T)"},
    {"regkey write", 14 | 0x2000, "S", "C", "T", "S/C:ON_EVENT_REGKEY(Write/Create:T)"},
    {"regkey read and bit 16", 14 | 0x11000, "S", "C", "T", "S/C:ON_EVENT_REGKEY(:T)"},
    {"regvalue delete", 15 | 0x8000, "S", "C", "T", "S/C:ON_EVENT_REGVALUE(Delete:T)"},
    {"regvalue enum", 15 | 0x4000, "S", "C", "T", "S/C:ON_EVENT_REGVALUE(Enum:T)"},
    {"regvalue enum, high bits", 15 | 0x4000 | 0xFFF00000, "S", "C", "T", "S/C:ON_EVENT_REGVALUE(Enum:T)"},
    {"empty texts, execute", 10, "", "", "", "/:ON_EVENT_EXECUTE()"},
    {"empty texts, check process", 1, "", "", "", "ON_EVENT_QCHECKPROCESS(:)"},
    {"empty texts, file enum", 13 | 0x4000, "", "", "", "/:ON_EVENT_FILE(Enum:)"},
    {"percent signs stay", 10, "%s%d", "%n", "100%", "%s%d/%n:ON_EVENT_EXECUTE(100%)"},
};

TEST(HandleCopyData, LinesAndRepliesByCode) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(f.Send(c.word, c.subject, c.context, c.target), kReplyNoObjection);
        if (c.line) {
            EXPECT_EQ(f.log.Edit.Text(), std::string(c.line) + "\r\n");
        } else {
            EXPECT_EQ(f.log.Appends, 0);
        }
        EXPECT_TRUE(f.prompter.Texts.empty());
    }
}

TEST(HandleCopyData, CreateObjectIgnoresAccessBits) {
    Fixture f;
    EXPECT_EQ(f.Send(11 | 0x1000, "S", "C", "{unknown}"), 0);
    EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_CREATEOBJECT({unknown})\r\n");
}

TEST(HandleCopyData, NonZeroDwDataIsIgnoredWithoutReadingTheRecord) {
    for (std::uintptr_t dwData : {std::uintptr_t{1}, std::uintptr_t{0xFFFFFFFF}}) {
        Fixture f;
        TNotificationHandler handler(f.log, f.hive, f.prompter);
        // A dangling address: reading it would crash.
        const void* bogus = reinterpret_cast<const void*>(std::uintptr_t{8});
        EXPECT_EQ(handler.HandleCopyData({dwData, 591, bogus}), 0);
        EXPECT_EQ(f.log.Appends, 0);
    }
}

TEST(HandleCopyData, ShortOrNullPayloadIsIgnored) {
    Fixture f;
    TNotificationHandler handler(f.log, f.hive, f.prompter);
    const auto bytes = RecordBytes(10);
    EXPECT_EQ(handler.HandleCopyData({0, 591, nullptr}), 0);
    EXPECT_EQ(handler.HandleCopyData({0, 329, bytes.data()}), 0);
    EXPECT_EQ(f.log.Appends, 0);
    EXPECT_EQ(handler.HandleCopyData({0, 330, bytes.data()}), 0);
    EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_EXECUTE()\r\n");  // the Target lies past the bytes given
}

TEST(HandleCopyData, UnterminatedFieldsAreReadToTheirAreaOnly) {
    Fixture f;
    std::vector<char> bytes(591, 'x');
    const std::uint32_t word = 10;
    std::memcpy(bytes.data() + 326, &word, 4);
    EXPECT_EQ(f.Send(0, bytes), 0);
    EXPECT_EQ(f.log.Edit.Text(), std::string(297, 'x') + "/" + std::string(13, 'x') + ":ON_EVENT_EXECUTE(" +
                                     std::string(261, 'x') + ")\r\n");
}

TEST(HandleCopyData, LongestTextsAreNotCut) {
    Fixture f;
    const std::string s(296, 's'), c(12, 'c'), t(260, 't');
    f.Send(13 | 0x2000, s, c, t);
    EXPECT_EQ(f.log.Edit.Text(), s + "/" + c + ":ON_EVENT_FILE(Write/Create:" + t + ")\r\n");
}

TEST(HandleCopyData, LineBreakInsideATextSplitsTheEntry) {
    Fixture f;
    f.Send(10, "S", "C", "one\r\ntwo");
    f.Send(10);
    EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_EXECUTE(one\r\ntwo)\r\nS/C:ON_EVENT_EXECUTE(T)\r\n");
}

TEST(HandleCopyData, TwoNotificationsOnAnEmptyPane) {
    Fixture f;
    f.Send(10);
    f.Send(10);
    EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_EXECUTE(T)\r\nS/C:ON_EVENT_EXECUTE(T)\r\n");
}

TEST(AccessKindText, OnlyTheFourSingleBitsHaveAText) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, ""},
        {0x1000, "Read/Open"},
        {0x2000, "Write/Create"},
        {0x4000, "Enum"},
        {0x8000, "Delete"},
        {0x3000, ""},
        {0xF000, ""},
        {0x10000, ""},
        {0x11000, ""},
        {0x80000, ""},
        {0xFFF01FFF, "Read/Open"},  // bits outside 12-19 do not count
    };
    for (const auto& [word, text] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(AccessKindText(word), text);
    }
}

TEST(FormatText, OnlyTheFormatsOwnPlaceholdersAreReplaced) {
    EXPECT_EQ(FormatText("%s/%s", {"%s", "%d"}), "%s/%d");
    EXPECT_EQ(FormatText("a%sb", {""}), "ab");
    EXPECT_EQ(FormatText("100%", {}), "100%");
    EXPECT_EQ(FormatText("%s", {std::string_view("a\0b", 3)}), std::string("a\0b", 3));
}

}  // namespace
}  // namespace tamo
