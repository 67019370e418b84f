#include <gtest/gtest.h>

#include "tamo/JournalFormat.h"
#include "tamo/Syslog.h"

namespace tamo {
namespace {

TEST(SyslogTest, Rfc5424MessageWithEveryHeaderField) {
    TSyslogMessage message;
    message.Severity = kSyslogSeverityInformational;
    message.Timestamp = "2026-12-22T09:43:06.123Z";
    message.HostName = "pc 1";
    message.AppName = "TamoWatch";
    message.ProcId = "42";
    message.MsgId = "FILE";
    message.StructuredData = "[tamo@32473 code=\"13\"]";
    message.Msg = "{\"a\":1}";
    EXPECT_EQ(FormatSyslogMessage(message),
              "<14>1 2026-12-22T09:43:06.123Z pc1 TamoWatch 42 FILE [tamo@32473 code=\"13\"] {\"a\":1}");
    message.Timestamp = "2026-12-22T09:43:06.123Z forged Forged";  // one header field, whatever it holds
    EXPECT_EQ(FormatSyslogMessage(message),
              "<14>1 2026-12-22T09:43:06.123ZforgedForged pc1 TamoWatch 42 FILE [tamo@32473 code=\"13\"] {\"a\":1}");
    message = {};
    EXPECT_EQ(FormatSyslogMessage(message), "<14>1 - - - - - -");
}

TEST(SyslogTest, HeaderFieldsAndParamValues) {
    EXPECT_EQ(SyslogHeaderField("", 10), "-");
    EXPECT_EQ(SyslogHeaderField(" \t\x01", 10), "-");
    EXPECT_EQ(SyslogHeaderField("caf\xE9-host", 10), "caf-host");
    EXPECT_EQ(SyslogHeaderField(std::string(300, 'h'), 255).size(), 255u);
    EXPECT_EQ(SyslogParamValue("a\"b\\c]d"), "a\\\"b\\\\c\\]d");
}

TEST(SyslogTest, OctetCountingCountsBytesNotCharacters) {
    EXPECT_EQ(OctetCountedFrame("<14>1 - - - - - -"), "17 <14>1 - - - - - -");
    EXPECT_EQ(OctetCountedFrame("caf\xC3\xA9"), "5 caf\xC3\xA9");
    EXPECT_EQ(OctetCountedFrame(""), "0 ");
}

TEST(SyslogTest, JournalLinesBecomeMessagesWithStructuredData) {
    TJournalEvent event;
    event.TimeMs = 1797932586123;
    event.ProcessId = 7;
    const struct {
        std::uint32_t Word;
        std::int32_t Reply;
        int Severity;
        const char* MsgId;
        const char* Sd;
    } cases[] = {
        {13 | 0x1000, 0, 6, "FILE", "[tamo@32473 code=\"13\" event=\"FILE\" access=\"4096\"]"},
        {11, 1, 4, "CREATEOBJECT", "[tamo@32473 code=\"11\" event=\"CREATEOBJECT\" access=\"0\" answer=\"refused\"]"},
        {11, 0, 6, "CREATEOBJECT", "[tamo@32473 code=\"11\" event=\"CREATEOBJECT\" access=\"0\" answer=\"allowed\"]"},
        {300, 0, 6, "EVENT", "[tamo@32473 code=\"300\" access=\"0\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.MsgId);
        event.EventWord = c.Word;
        event.Answer = AnswerOfReply(c.Word, true, c.Reply);
        std::string line = FormatJournalLine(event);
        line.pop_back();
        const auto message = SyslogMessageOfJournalLine(line, "host", 99);
        ASSERT_TRUE(message);
        EXPECT_EQ(FormatSyslogMessage(*message), "<" + std::to_string(8 + c.Severity) +
                                                     ">1 2026-12-22T09:43:06.123Z host TamoWatch 99 " + c.MsgId + " " +
                                                     c.Sd + " " + line);
    }
    std::string notice = FormatJournalNotice(0, "fell behind", 3);
    notice.pop_back();
    const auto message = SyslogMessageOfJournalLine(notice, "host", 99);
    ASSERT_TRUE(message);
    EXPECT_EQ(FormatSyslogMessage(*message), "<13>1 1970-01-01T00:00:00.000Z host TamoWatch 99 NOTICE - " + notice);
    // Not a line of the journal's: nothing, or a time that would put a forged host and program into the
    // header.
    for (const char* bad : {"", "{", "{\"code\":13}", "[1]", "{\"time\":\"x\"}",
                            "{\"time\":\"2026-12-22T09:43:06.123Z forged.host Forged 1 NOTICE -\",\"notice\":\"x\"}",
                            "{\"time\":\"2026-12-22 09:43:06.123Z\",\"code\":13,\"access\":0}",
                            "{\"time\":\"2026-12-22T09:43:06.123Z\\n\",\"notice\":\"x\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SyslogMessageOfJournalLine(bad, "host", 1));
    }
}

TEST(CollectorAddressTest, HostAndPort) {
    const struct {
        const char* Text;
        const char* Host;  // null: refused
        std::uint16_t Port;
        bool Tls = false;
    } cases[] = {
        {"logs.example.net", "logs.example.net", 514},
        {"tls://logs.example.net", "logs.example.net", 6514, true},
        {"TLS://logs.example.net:10514", "logs.example.net", 10514, true},
        {"tls://[::1]", "::1", 6514, true},
        {"tls://", nullptr, 0},
        {"tls://:6514", nullptr, 0},
        {"tcp://logs.example.net", nullptr, 0},
        {"tls:/logs", nullptr, 0},
        {"127.0.0.1:1514", "127.0.0.1", 1514},
        {"[::1]:6514", "::1", 6514},
        {"[fe80::1]", "fe80::1", 514},
        {"host:65535", "host", 65535},
        {"", nullptr, 0},
        {":514", nullptr, 0},
        {"host:", nullptr, 0},
        {"host:0", nullptr, 0},
        {"host:65536", nullptr, 0},
        {"host:99999999999", nullptr, 0},
        {"host:12a", nullptr, 0},
        {"::1", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]514", nullptr, 0},
        {"bad host", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string problem;
        const auto address = ParseCollectorAddress(c.Text, problem);
        if (!c.Host) {
            EXPECT_FALSE(address);
            EXPECT_FALSE(problem.empty());
            continue;
        }
        ASSERT_TRUE(address) << problem;
        EXPECT_EQ(address->Host, c.Host);
        EXPECT_EQ(address->Port, c.Port);
        EXPECT_EQ(address->Tls, c.Tls);
    }
}

TEST(CollectorAddressTest, EndpointTextAsNoticesNameIt) {
    EXPECT_EQ(CollectorEndpointText({"logs.example.net", 6514, true}), "logs.example.net:6514");
    EXPECT_EQ(CollectorEndpointText({"::1", 514, false}), "[::1]:514");
}

}  // namespace
}  // namespace tamo
