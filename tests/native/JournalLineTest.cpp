// One table of journal lines, good and bad, that the forwarder and tamojournal's printer must read
// alike: a line one of them refuses, the other refuses too, and a line both take is of the same kind.
#include <gtest/gtest.h>

#include <string>

#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/JournalLine.h"
#include "tamo/JournalQuery.h"
#include "tamo/ProcessRecord.h"
#include "tamo/Syslog.h"

namespace tamo {
namespace {

using TKind = TJournalLineKind;

constexpr const char* kTime = "\"time\":\"2026-12-22T09:43:06.123Z\"";

std::string Line(const std::string& members) {
    return std::string("{") + kTime + members + "}";
}

std::string WithoutNewline(std::string line) {
    line.pop_back();
    return line;
}

struct TLineCase {
    const char* Name;
    std::string Line;
    TKind Kind;
};

std::vector<TLineCase> LineCases() {
    TJournalEvent event;
    event.TimeMs = 1797932586123;
    event.ProcessId = 7;
    event.ProcessKey = "7-133000000000000000";
    event.EventWord = ecCreateObject;
    event.Subject = "C:\\s\\wscript.exe";
    event.Target = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
    event.Answer = TJournalAnswer::Refused;
    TProcessFacts facts;
    facts.Key = "7-133000000000000000";
    facts.ProcessId = 7;
    facts.Image = "C:\\s\\wscript.exe";
    TProcessExit exit;
    exit.Key = "7-133000000000000000";
    exit.ProcessId = 7;
    return {
        {"event as written", WithoutNewline(FormatJournalLine(event)), TKind::Event},
        {"notice as written", WithoutNewline(FormatJournalNotice(0, "fell behind", 3)), TKind::Notice},
        {"process record as written", WithoutNewline(FormatProcessLine(1797932586123, facts)), TKind::Process},
        {"exit record as written", WithoutNewline(FormatExitLine(1797932586123, exit)), TKind::Exit},
        {"code the window ignores", Line(",\"code\":300,\"access\":0"), TKind::Event},
        {"spaces around everything", " { " + std::string(kTime) + " , \"code\" : 13 , \"access\" : 4096 } ",
         TKind::Event},
        {"nested array", Line(",\"code\":13,\"access\":4096,\"x\":[]"), TKind::Bad},
        {"unknown members of every scalar", Line(",\"code\":13,\"access\":4096,\"a\":true,\"b\":null,\"c\":-1.5e3"),
         TKind::Event},
        {"member name escaped", "{\"\\u0074ime\":\"2026-12-22T09:43:06.123Z\",\"code\":13,\"access\":0}", TKind::Event},
        {"notice of no text", Line(",\"notice\":null"), TKind::Notice},
        {"not an object", "[1]", TKind::Bad},
        {"open", "{", TKind::Bad},
        {"empty object", "{}", TKind::Bad},
        {"time not the journal's form", "{\"time\":\"2026-12-22T09:43:06Z\",\"code\":13,\"access\":0}", TKind::Bad},
        {"time with a forged host",
         "{\"time\":\"2026-12-22T09:43:06.123Z forged.host Forged 1 NOTICE -\",\"notice\":\"x\"}", TKind::Bad},
        {"time a number", "{\"time\":1797932586123,\"code\":13,\"access\":0}", TKind::Bad},
        {"no access", Line(",\"code\":13"), TKind::Bad},
        {"code as text", Line(",\"code\":\"13\",\"access\":0"), TKind::Bad},
        {"code with a plus", Line(",\"code\":+13,\"access\":0"), TKind::Bad},
        {"code with a leading zero", Line(",\"code\":013,\"access\":0"), TKind::Bad},
        {"number ending in a point", Line(",\"code\":13.,\"access\":0"), TKind::Bad},
        {"hexadecimal", Line(",\"code\":13,\"access\":0x1000"), TKind::Bad},
        {"member twice", Line(",\"code\":13,\"access\":0,\"code\":14"), TKind::Bad},
        {"member twice once escaped", Line(",\"code\":13,\"access\":0,\"\\u0063ode\":14"), TKind::Bad},
        {"unknown member twice", Line(",\"code\":13,\"access\":0,\"x\":1,\"x\":1"), TKind::Bad},
        {"nested object", Line(",\"code\":13,\"access\":0,\"x\":{}"), TKind::Bad},
        {"bad escape", Line(",\"code\":13,\"access\":0,\"target\":\"a\\x\""), TKind::Bad},
        {"lone surrogate", Line(",\"code\":13,\"access\":0,\"target\":\"\\ud800\""), TKind::Bad},
        {"invalid UTF-8", Line(",\"code\":13,\"access\":0,\"target\":\"caf\xE9\""), TKind::Bad},
        {"raw tab in a text", Line(",\"code\":13,\"access\":0,\"target\":\"a\tb\""), TKind::Bad},
        {"trailing comma", Line(",\"code\":13,\"access\":0,"), TKind::Bad},
        {"text after the object", Line(",\"code\":13,\"access\":0") + "x", TKind::Bad},
        {"record of another name", Line(",\"record\":\"other\",\"key\":\"7-1\",\"pid\":7"), TKind::Bad},
        {"record without its key", Line(",\"record\":\"process\",\"pid\":7"), TKind::Bad},
        {"record with a pid as text", Line(",\"record\":\"exit\",\"key\":\"7-1\",\"pid\":\"7\""), TKind::Bad},
    };
}

// What the forwarder makes of a line: nothing, or a message whose id says its kind.
TKind ForwarderKind(const std::string& line) {
    const auto message = SyslogMessageOfJournalLine(line, "host", 1);
    if (!message)
        return TKind::Bad;
    if (message->MsgId == "NOTICE")
        return TKind::Notice;
    if (message->MsgId == "PROCESS")
        return TKind::Process;
    if (message->MsgId == "EXIT")
        return TKind::Exit;
    return TKind::Event;
}

// What tamojournal's printer makes of it: an unreadable line, a notice, a printed event, or none of
// them (a process's record, which only the tree and the process columns show).
TKind PrinterKind(const std::string& line, TKind recordKind) {
    TJournalQuery query;
    query.Format = TJournalFormat::Json;
    TJournalPrinter printer(query);
    std::string out;
    printer.Take(line, out);
    if (printer.Unreadable() == 1)
        return TKind::Bad;
    if (!printer.TakeNotices().empty())
        return TKind::Notice;
    if (printer.Printed() == 1 && out == line + "\n")
        return TKind::Event;
    return out.empty() ? recordKind : TKind::Bad;
}

TEST(JournalLine, TheForwarderAndTheReaderAgreeOnEveryLine) {
    for (const TLineCase& c : LineCases()) {
        SCOPED_TRACE(std::string(c.Name) + ": " + c.Line);
        TJournalFields fields;
        EXPECT_EQ(ReadJournalLine(c.Line, fields), c.Kind);
        EXPECT_EQ(ForwarderKind(c.Line), c.Kind);
        const bool record = c.Kind == TKind::Process || c.Kind == TKind::Exit;
        EXPECT_EQ(PrinterKind(c.Line, record ? c.Kind : TKind::Process), c.Kind);
    }
}

TEST(JournalLine, FieldsAreGivenOnlyWithTheTypeTheJournalWrites) {
    TJournalFields fields;
    ASSERT_EQ(ReadJournalLine(Line(",\"code\":13,\"access\":0,\"pid\":\"7\",\"key\":\"\",\"subject\":null,"
                                   "\"target\":5,\"event\":\"F\\u0049LE\""),
                              fields),
              TKind::Event);
    EXPECT_EQ(fields.Code, "13");
    EXPECT_FALSE(TJournalFields::Given(fields.Pid));  // a number in the journal
    EXPECT_TRUE(TJournalFields::Given(fields.Key));   // an empty text is given
    EXPECT_EQ(fields.Key, "");
    EXPECT_FALSE(TJournalFields::Given(fields.Subject));
    EXPECT_FALSE(TJournalFields::Given(fields.Target));
    EXPECT_EQ(fields.Event, "F\\u0049LE");  // still escaped
}

}  // namespace
}  // namespace tamo
