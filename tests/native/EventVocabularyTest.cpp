#include <gtest/gtest.h>

#include <string>

#include "TamoSendInput.h"
#include "tamo/EventVocabulary.h"
#include "tamo/JournalFormat.h"
#include "tamo/Notification.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

TEST(EventVocabulary, EveryCodeIsNamedAndLoggedByItsRowOnly) {
    std::size_t named = 0;
    for (std::uint32_t code = 0; code <= kEventCodeMask; ++code) {
        const TEventKind* kind = EventKindOf(code);
        const TEventView event{"C:\\p.exe", "1", code | akReadOpen, "T"};
        SCOPED_TRACE(code);
        if (kind == nullptr) {
            EXPECT_EQ(EventCodeName(code), "");
            EXPECT_EQ(LogLineOf(event, "N"), "");
            continue;
        }
        ++named;
        EXPECT_EQ(EventCodeName(code), kind->Name);
        EXPECT_EQ(EventCodeOfName(LoweredAscii(kind->Name)), code);
        EXPECT_NE(LogLineOf(event, "N").find("ON_EVENT_" + std::string(kind->Name) + "("), std::string::npos);
    }
    EXPECT_EQ(named, std::size(kEventKinds));
    EXPECT_EQ(EventCodeOfName("FILES"), std::nullopt);
    EXPECT_EQ(EventCodeOfName(""), std::nullopt);
}

TEST(EventVocabulary, AccessKindsByOptionAndText) {
    for (const TAccessName& access : kAccessNames) {
        SCOPED_TRACE(access.Option);
        std::string upper(access.Option);
        for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(AccessKindOfOption(upper), access.Kind);
        EXPECT_EQ(AccessKindText(ecFile | access.Kind), access.Text);
    }
    EXPECT_EQ(AccessKindOfOption("none"), std::nullopt);  // tamojournal's alone
    EXPECT_EQ(AccessKindOfOption("Read/Open"), std::nullopt);
}

TEST(EventVocabulary, NameListsAsTheToolsPrintThem) {
    EXPECT_EQ(EventCodeNames(), "QCHECKPROCESS, EXECUTE, CREATEOBJECT, FILE, REGKEY, REGVALUE");
    EXPECT_EQ(AccessOptionNames(), "read, write, enum, delete");
    EXPECT_EQ(AccessOptionNames(" or "), "read, write, enum or delete");
    const std::string usage = send::kUsage;
    EXPECT_NE(usage.find("\n  --code     QCHECKPROCESS, EXECUTE, CREATEOBJECT, FILE, REGKEY, REGVALUE or a number "
                         "0-4095\n  --access   read, write, enum or delete\n  --word "),
              std::string::npos)
        << usage;
    EXPECT_EQ(usage.find("%s"), std::string::npos);
    send::TEventSpec event;
    std::string error;
    EXPECT_FALSE(send::ParseEventLine("FILEX\t\ts\tc\tt", event, error));
    EXPECT_EQ(error,
              "unknown event code 'FILEX' (use QCHECKPROCESS, EXECUTE, CREATEOBJECT, FILE, REGKEY, REGVALUE or a "
              "number 0-4095)");
    EXPECT_FALSE(send::ParseEventLine("file\tdel\ts\tc\tt", event, error));
    EXPECT_EQ(error, "unknown access 'del' (use read, write, enum or delete or a number)");
    ASSERT_TRUE(send::ParseEventLine("regvalue\tEnum\ts\tc\tt", event, error)) << error;
    EXPECT_EQ(event.EventWord, ecRegValue | akEnum);
}

TEST(IgnoringCase, OnlyAsciiLettersFold) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } kCases[] = {
        {"", "", true},
        {"HKEY_CURRENT_USER\\Software", "hkey_current_user\\SOFTWARE", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"caf\xC3\xA9", "CAF\xC3\xA9", true},
        {"caf\xC3\xA9", "CAF\xC3\x89", false},  // U+00E9 and U+00C9: beyond ASCII, not folded
        {"[", "{", false},                      // 0x5B and 0x7B differ by the case bit, but are no letters
        {"@", "`", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal);
        EXPECT_EQ(StartsWithIgnoringCase(std::string(c.a) + "\\rest", c.b), c.equal);
    }
    EXPECT_TRUE(StartsWithIgnoringCase("TLS://host", "tls://"));
    EXPECT_FALSE(StartsWithIgnoringCase("tls:", "tls://"));
}

}  // namespace
}  // namespace tamo
