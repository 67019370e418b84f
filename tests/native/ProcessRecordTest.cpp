#include <gtest/gtest.h>

#include "tamo/Journal.h"
#include "tamo/Json.h"
#include "tamo/ProcessRecord.h"
#include "tamo/Syslog.h"

namespace tamo {
namespace {

// 2026-12-22T10:14:05.1200000Z as a FILETIME.
constexpr std::uint64_t kCreated = kFileTimeOfUnixEpoch + 17979344451200000ULL;

TEST(ProcessKeyTest, IdAndCreationTimeToTheHundredNanoseconds) {
    const struct {
        std::uint32_t pid;
        std::uint64_t created;
        const char* key;
    } cases[] = {
        {1844, kCreated, "1844@2026-12-22T10:14:05.1200000Z"},
        {1844, kCreated + 1, "1844@2026-12-22T10:14:05.1200001Z"},  // a reused id: another key
        {4, kFileTimeOfUnixEpoch + 9999, "4@1970-01-01T00:00:00.0009999Z"},
        {0xFFFFFFFFu, kFileTimeOfUnixEpoch - 1, "4294967295@1969-12-31T23:59:59.9999999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ProcessKey(c.pid, c.created), c.key);
        EXPECT_EQ(ProcessIdOfKey(c.key), c.pid);
    }
    for (const char* bad : {"", "1844", "@2026-12-22T10:14:05.1200000Z", "x@2026-12-22T10:14:05.1200000Z",
                            "1844@2026-12-22T10:14:05.120Z", "99999999999@2026-12-22T10:14:05.1200000Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ProcessIdOfKey(bad));
    }
}

TEST(ProcessRecordTest, ProcessLineNamesTheParentsViewAndTheProgramsClaimApart) {
    TProcessFacts facts;
    facts.ProcessId = 1844;
    facts.CreationFileTime = kCreated;
    facts.Key = ProcessKey(1844, kCreated);
    facts.Image = "C:\\windows\\system32\\cscript.exe";
    facts.CommandLine = "cscript //nologo \"C:\\a b\\x.vbs\"";
    facts.CommandLineKnown = true;
    facts.ClaimedCommandLine = "innocent.exe";
    facts.ClaimKnown = true;
    facts.Folder = "C:\\a b";
    facts.ParentId = 300;
    facts.ParentKey = "300@2026-12-22T10:00:00.0000000Z";
    facts.UserSid = "S-1-5-21-1-2-3-1000";
    facts.UserName = "PC\\me";
    facts.Session = 1;
    facts.Integrity = "medium";
    facts.Machine = "x86";
    facts.How = TWatchedHow::WatchEntry;
    const std::string line = FormatProcessLine(1797934446000, facts);
    ASSERT_EQ(line.back(), '\n');
    const auto parsed = ParseJson(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    const struct {
        const char* member;
        const char* text;  // null: JSON null
    } members[] = {
        {"record", "process"},
        {"key", "1844@2026-12-22T10:14:05.1200000Z"},
        {"image", "C:\\windows\\system32\\cscript.exe"},
        {"commandLine", "cscript //nologo \"C:\\a b\\x.vbs\""},
        {"claimedCommandLine", "innocent.exe"},
        {"folder", "C:\\a b"},
        {"parentKey", "300@2026-12-22T10:00:00.0000000Z"},
        {"userSid", "S-1-5-21-1-2-3-1000"},
        {"user", "PC\\me"},
        {"integrity", "medium"},
        {"machine", "x86"},
        {"watched", "watch entry"},
        {"started", "2026-12-22T10:14:05.1200000Z"},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.member);
        const TJsonValue* value = parsed->Find(m.member);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->Text, m.text);
    }
    EXPECT_EQ(parsed->Find("pid")->Text, "1844");
    EXPECT_EQ(parsed->Find("parentPid")->Text, "300");
    EXPECT_EQ(parsed->Find("session")->Text, "1");
    EXPECT_EQ(line.rfind("{\"time\":\"2026-12-22T10:14:06.000Z\",\"record\":\"process\",\"key\":", 0), 0u);

    // What was not learnt is null, never an empty text that looks like a known one.
    TProcessFacts unknown;
    unknown.Key = ProcessKey(7, kCreated);
    unknown.ProcessId = 7;
    unknown.CreationFileTime = kCreated;
    const std::string bare = FormatProcessLine(0, unknown);
    const auto bareParsed = ParseJson(std::string_view(bare).substr(0, bare.size() - 1));
    ASSERT_TRUE(bareParsed);
    for (const char* member :
         {"commandLine", "claimedCommandLine", "folder", "parentKey", "userSid", "user", "session", "integrity"}) {
        SCOPED_TRACE(member);
        ASSERT_TRUE(bareParsed->Find(member));
        EXPECT_TRUE(bareParsed->Find(member)->IsNull());
    }
    EXPECT_EQ(bareParsed->Find("watched")->Text, "unknown");
}

TEST(ProcessRecordTest, ExitLine) {
    TProcessExit exit;
    exit.Key = ProcessKey(1844, kCreated);
    exit.ProcessId = 1844;
    exit.ExitFileTime = kCreated + 25000000;
    exit.ExitCode = 3;
    EXPECT_EQ(
        FormatExitLine(1797934446000, exit),
        "{\"time\":\"2026-12-22T10:14:06.000Z\",\"record\":\"exit\",\"key\":\"1844@2026-12-22T10:14:05.1200000Z\","
        "\"pid\":1844,\"ended\":\"2026-12-22T10:14:07.6200000Z\",\"exitCode\":3}\n");
    exit.ExitFileTime = 0;
    exit.ExitCode.reset();
    EXPECT_NE(FormatExitLine(0, exit).find("\"ended\":null,\"exitCode\":null}"), std::string::npos);
}

TEST(ProcessRecordTest, WatchedHowNamesGoBothWays) {
    for (const TWatchedHow how :
         {TWatchedHow::Unknown, TWatchedHow::Tamorun, TWatchedHow::Followed, TWatchedHow::Attached,
          TWatchedHow::WatchEntry, TWatchedHow::WatchedParent, TWatchedHow::Sender, TWatchedHow::Parent}) {
        SCOPED_TRACE(std::string(WatchedHowName(how)));
        EXPECT_EQ(WatchedHowOfName(WatchedHowName(how)), how);
    }
    EXPECT_FALSE(WatchedHowOfName("everything"));
}

// Every forwarded message carries a key: the line's own, else the monitor's.
TEST(ProcessRecordTest, ForwardedWithTheKeyInTheStructuredData) {
    TProcessFacts facts;
    facts.ProcessId = 1844;
    facts.CreationFileTime = kCreated;
    facts.Key = ProcessKey(1844, kCreated);
    facts.ParentId = 300;
    facts.ParentKey = "300@2026-12-22T10:00:00.0000000Z";
    TProcessExit exit;
    exit.Key = facts.Key;
    exit.ProcessId = 1844;
    exit.ExitCode = 0;
    TJournalEvent event;
    event.ProcessId = 1844;
    event.ProcessKey = facts.Key;
    event.EventWord = 13 | 0x1000;
    const std::string own = "96@2026-12-22T08:00:00.0000000Z";
    const struct {
        std::string line;
        const char* msgId;
        std::string sd;
    } cases[] = {
        {FormatProcessLine(0, facts), "PROCESS",
         "[tamo@32473 key=\"" + facts.Key + "\" pid=\"1844\" parentKey=\"" + facts.ParentKey + "\"]"},
        {FormatExitLine(0, exit), "EXIT", "[tamo@32473 key=\"" + facts.Key + "\" pid=\"1844\" exitCode=\"0\"]"},
        {FormatJournalLine(event), "FILE",
         "[tamo@32473 key=\"" + facts.Key + "\" code=\"13\" event=\"FILE\" access=\"4096\"]"},
        {FormatJournalNotice(0, "fell behind", 3), "NOTICE", "[tamo@32473 key=\"" + own + "\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msgId);
        const std::string line = c.line.substr(0, c.line.size() - 1);
        const auto message = SyslogMessageOfJournalLine(line, "host", 96, own);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->MsgId, c.msgId);
        EXPECT_EQ(message->StructuredData, c.sd);
    }
    // A record without its key, or of a kind the journal does not write, is not sent.
    for (const char* bad :
         {"{\"time\":\"2026-12-22T09:43:06.123Z\",\"record\":\"process\",\"pid\":1}",
          "{\"time\":\"2026-12-22T09:43:06.123Z\",\"record\":\"thread\",\"key\":\"1@x\",\"pid\":1}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SyslogMessageOfJournalLine(bad, "host", 96, own));
    }
}

}  // namespace
}  // namespace tamo
