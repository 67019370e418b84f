#include <gtest/gtest.h>

#include <algorithm>

#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/JournalQuery.h"
#include "tamo/Json.h"
#include "tamo/ProcessRecord.h"
#include "tamo/ProcessTree.h"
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
        EXPECT_EQ(CreationTimeOfKey(c.key), c.created);
    }
    for (const char* bad : {"", "1844", "@2026-12-22T10:14:05.1200000Z", "x@2026-12-22T10:14:05.1200000Z",
                            "1844@2026-12-22T10:14:05.120Z", "99999999999@2026-12-22T10:14:05.1200000Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ProcessIdOfKey(bad));
        EXPECT_FALSE(CreationTimeOfKey(bad));
        EXPECT_FALSE(FormatKeyOnlyProcessLine(0, bad));
    }
    EXPECT_FALSE(CreationTimeOfKey("1844@2026-13-22T10:14:05.1200000Z"));
    EXPECT_FALSE(CreationTimeOfKey("1844@2026-12-22T10:14:05.12x0000Z"));
}

// A parent known by its key alone: a record of what the key says, everything else null.
TEST(ProcessRecordTest, KeyOnlyRecordSaysWhatTheKeySaysAndNothingMore) {
    const std::optional<std::string> line =
        FormatKeyOnlyProcessLine(1797934446000, "1844@2026-12-22T10:14:05.1200000Z");
    ASSERT_TRUE(line);
    EXPECT_EQ(
        *line,
        "{\"time\":\"2026-12-22T10:14:06.000Z\",\"record\":\"process\",\"key\":\"1844@2026-12-22T10:14:05.1200000Z\","
        "\"pid\":1844,\"image\":null,\"commandLine\":null,\"claimedCommandLine\":null,\"folder\":null,"
        "\"parentPid\":null,\"parentKey\":null,\"userSid\":null,\"user\":null,\"session\":null,"
        "\"integrity\":null,\"machine\":null,\"watched\":\"parent\",\"started\":\"2026-12-22T10:14:05.1200000Z\"}\n");

    // A reader that had the full record keeps it when the key-only one comes after it; the other way
    // round the full one is taken.
    const auto node = [](const char* image) {
        TProcessNode n;
        n.Key = "1844@2026-12-22T10:14:05.1200000Z";
        n.Image = image;
        return n;
    };
    TProcessTable table;
    table.TakeProcess(node("C:\\a.exe"));
    table.TakeProcess(node(""));
    EXPECT_EQ(table.Find("1844@2026-12-22T10:14:05.1200000Z")->Image, "C:\\a.exe");
    TProcessTable later;
    later.TakeProcess(node(""));
    later.TakeProcess(node("C:\\a.exe"));
    EXPECT_EQ(later.Find("1844@2026-12-22T10:14:05.1200000Z")->Image, "C:\\a.exe");
    EXPECT_EQ(later.Size(), 1u);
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
    for (const TWatchedHow how : {TWatchedHow::Unknown, TWatchedHow::Tamorun, TWatchedHow::Followed,
                                  TWatchedHow::Attached, TWatchedHow::WatchEntry, TWatchedHow::WatchedParent,
                                  TWatchedHow::Sender, TWatchedHow::Parent, TWatchedHow::Monitor}) {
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
        // What a process's probe could not watch is that process's.
        {FormatJournalNotice(0, "process 1844 (C:\\a.exe): not watched: x", 0, facts.Key), "NOTICE",
         "[tamo@32473 key=\"" + facts.Key + "\"]"},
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

namespace tamo {
namespace {

// A launcher that starts cscript with a script, which starts a child; beside them an unrelated
// program, and a later process that has cscript's id again.
struct TSampleProcess {
    std::uint32_t pid;
    std::uint64_t created;
    std::uint32_t parentPid;
    std::uint64_t parentCreated;  // 0: no parent known
    const char* image;
    const char* commandLine;
    TWatchedHow how;
};
constexpr std::uint64_t kT0 = kFileTimeOfUnixEpoch + 17979344451200000ULL;
constexpr std::uint64_t kSecond = 10000000;
const TSampleProcess kSample[] = {
    {500, kT0, 4, 0, "C:\\Tools\\launcher.exe", "launcher.exe go", TWatchedHow::Followed},
    {600, kT0 + kSecond, 500, kT0, "C:\\Windows\\cscript.exe", "cscript //nologo C:\\s\\a.vbs",
     TWatchedHow::WatchEntry},
    {700, kT0 + 2 * kSecond, 600, kT0 + kSecond, "C:\\Windows\\ping.exe", "ping -n 1 x", TWatchedHow::WatchedParent},
    {800, kT0, 4, 0, "C:\\Apps\\editor.exe", "editor.exe", TWatchedHow::Attached},
    {600, kT0 + 9 * kSecond, 800, kT0, "C:\\Apps\\notepad.exe", "notepad.exe", TWatchedHow::WatchedParent},
};

std::vector<std::string> SampleTreeJournal() {
    std::vector<std::string> lines;
    const auto add = [&](std::string line) {
        line.pop_back();
        lines.push_back(std::move(line));
    };
    for (const TSampleProcess& p : kSample) {
        TProcessFacts facts;
        facts.ProcessId = p.pid;
        facts.CreationFileTime = p.created;
        facts.Key = ProcessKey(p.pid, p.created);
        facts.Image = p.image;
        facts.CommandLine = p.commandLine;
        facts.CommandLineKnown = true;
        facts.ParentId = p.parentPid;
        if (p.parentCreated)
            facts.ParentKey = ProcessKey(p.parentPid, p.parentCreated);
        facts.How = p.how;
        add(FormatProcessLine(UnixMsOfFileTime(p.created), facts));
        for (int i = 0; i < 2; ++i) {
            TJournalEvent event;
            event.TimeMs = UnixMsOfFileTime(p.created) + 100 + i;
            event.ProcessId = p.pid;
            event.ProcessKey = facts.Key;
            event.EventWord = ecFile | akReadOpen;
            event.Subject = p.image;
            event.Target = std::string("C:\\data\\") + std::to_string(p.pid) + ".txt";
            add(FormatJournalLine(event));
        }
    }
    TProcessExit exit;
    exit.Key = ProcessKey(600, kT0 + kSecond);
    exit.ProcessId = 600;
    exit.ExitFileTime = kT0 + 5 * kSecond;
    exit.ExitCode = 0;
    add(FormatExitLine(UnixMsOfFileTime(exit.ExitFileTime), exit));
    return lines;
}

std::size_t CountLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string PrintSample(const TJournalQuery& query, std::uint64_t* unreadable = nullptr) {
    TJournalPrinter printer(query);
    std::string out = printer.Header();
    for (const std::string& line : SampleTreeJournal()) printer.Take(line, out);
    out += printer.Finish();
    if (unreadable)
        *unreadable = printer.Unreadable();
    return out;
}

TEST(ProcessSelection, ParentAndWithinSelectExactlyTheSubtree) {
    const struct {
        const char* option;
        const char* value;
        std::vector<std::uint32_t> pids;  // whose events are printed, two each
    } cases[] = {
        {"--within", "CSCRIPT", {600, 700}},  // not the later process with cscript's id
        {"--within", "a.vbs", {600, 700}},    // the command line counts too
        {"--within", "launcher", {500, 600, 700}}, {"--parent", "cscript", {700}},
        {"--parent", "launcher", {600}},           {"--parent", "ping", {}},
        {"--within", "nothing such", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        TJournalQuery query;
        query.Format = TJournalFormat::Json;
        std::string error;
        ASSERT_TRUE(ApplyQueryOption(c.option, c.value, query, error)) << error;
        std::uint64_t unreadable = 99;
        const std::string out = PrintSample(query, &unreadable);
        EXPECT_EQ(unreadable, 0u);  // the records are the journal's lines, not unreadable ones
        std::vector<std::uint32_t> pids;
        std::size_t at = 0;
        while ((at = out.find("\"pid\":", at)) != std::string::npos) {
            at += 6;
            pids.push_back(static_cast<std::uint32_t>(std::stoul(out.substr(at))));
        }
        std::vector<std::uint32_t> expected;
        for (const std::uint32_t pid : c.pids) expected.insert(expected.end(), {pid, pid});
        EXPECT_EQ(pids, expected) << out;
    }
    TJournalQuery both;
    std::string error;
    ASSERT_TRUE(ApplyQueryOption("--within", "a", both, error));
    ASSERT_TRUE(ApplyQueryOption("--parent", "b", both, error));
    EXPECT_FALSE(CheckQuery(both, error));
}

TEST(ProcessSelection, TreeShowsEachProcessUnderItsParentWithItsEvents) {
    TJournalQuery query;
    ASSERT_TRUE(ApplyQueryFlag("--tree", query));
    const std::string tree = PrintSample(query);
    const std::string k500 = ProcessKey(500, kT0), k600 = ProcessKey(600, kT0 + kSecond),
                      k700 = ProcessKey(700, kT0 + 2 * kSecond), k800 = ProcessKey(800, kT0),
                      k600b = ProcessKey(600, kT0 + 9 * kSecond);
    EXPECT_EQ(
        tree,
        k500 +
            "  pid 500  C:\\Tools\\launcher.exe  [launcher.exe go]  followed  2026-12-22T10:14:05.120Z to -  2 "
            "events\r\n" +
            "  " + k600 +
            "  pid 600  C:\\Windows\\cscript.exe  [cscript //nologo C:\\s\\a.vbs]  watch entry  "
            "2026-12-22T10:14:06.120Z to 2026-12-22T10:14:10.120Z (exit code 0)  2 events\r\n" +
            "    " + k700 +
            "  pid 700  C:\\Windows\\ping.exe  [ping -n 1 x]  watched parent  2026-12-22T10:14:07.120Z to -  2 "
            "events\r\n" +
            k800 +
            "  pid 800  C:\\Apps\\editor.exe  [editor.exe]  attached  2026-12-22T10:14:05.120Z to -  2 events\r\n" +
            "  " + k600b + "  pid 600  C:\\Apps\\notepad.exe  [notepad.exe]  watched parent  " +
            "2026-12-22T10:14:14.120Z to -  2 events\r\n");
    // The subtree alone, with --within; the children alone, with --parent.
    std::string error;
    TJournalQuery within = query;
    ASSERT_TRUE(ApplyQueryOption("--within", "cscript", within, error));
    EXPECT_EQ(PrintSample(within),
              k600 +
                  "  pid 600  C:\\Windows\\cscript.exe  [cscript //nologo C:\\s\\a.vbs]  watch entry  "
                  "2026-12-22T10:14:06.120Z to 2026-12-22T10:14:10.120Z (exit code 0)  2 events\r\n" +
                  "  " + k700 +
                  "  pid 700  C:\\Windows\\ping.exe  [ping -n 1 x]  watched parent  2026-12-22T10:14:07.120Z to -  2 "
                  "events\r\n");
    TJournalQuery children = query;
    ASSERT_TRUE(ApplyQueryOption("--parent", "launcher", children, error));
    const std::string childTree = PrintSample(children);
    EXPECT_EQ(childTree.rfind(k600 + "  pid 600  C:\\Windows\\cscript.exe", 0), 0u) << childTree;
    EXPECT_EQ(CountLines(childTree), 1u) << childTree;
    // A time range: the processes alive then, with the events counted in it.
    ASSERT_TRUE(ApplyQueryOption("--from", "2026-12-22T10:14:11", query, error));
    const std::string later = PrintSample(query);
    EXPECT_EQ(later.find(k600 + " "), std::string::npos) << later;  // ended before
    // Its parent ended before the range: it stands as a root of its own.
    EXPECT_NE(later.find("\n" + k700 + "  pid 700"), std::string::npos) << later;
    EXPECT_NE(later.find("[notepad.exe]  watched parent  2026-12-22T10:14:14.120Z to -  2 events"), std::string::npos);
    EXPECT_NE(later.find("[editor.exe]  attached  2026-12-22T10:14:05.120Z to -  0 events"), std::string::npos);
}

TEST(ProcessSelection, ColumnsCarryTheKeyTheParentsProgramAndTheCommandLine) {
    TJournalQuery csv;
    csv.Format = TJournalFormat::Csv;
    const std::string out = PrintSample(csv);
    const std::string k700 = ProcessKey(700, kT0 + 2 * kSecond);
    EXPECT_NE(out.find("," + k700 + ",C:\\Windows\\cscript.exe,ping -n 1 x\r\n"), std::string::npos) << out;
    // The launcher's parent has no record: its column is empty.
    EXPECT_NE(out.find("," + ProcessKey(500, kT0) + ",,launcher.exe go\r\n"), std::string::npos) << out;

    TJournalQuery json;
    json.Format = TJournalFormat::Json;
    const std::string lines = PrintSample(json);
    EXPECT_NE(lines.find("\"key\":\"" + k700 + "\",\"code\":13"), std::string::npos);
    EXPECT_NE(lines.find(",\"parentProgram\":\"C:\\\\Windows\\\\cscript.exe\",\"commandLine\":\"ping -n 1 x\"}\n"),
              std::string::npos)
        << lines;

    TJournalQuery windowLines;
    ASSERT_TRUE(ApplyQueryFlag("--with-process", windowLines));
    std::string error;
    ASSERT_TRUE(CheckQuery(windowLines, error)) << error;
    const std::string shown = PrintSample(windowLines);
    EXPECT_NE(shown.find("C:\\data\\700.txt)\t[" + k700 + " from C:\\Windows\\cscript.exe: ping -n 1 x]\r\n"),
              std::string::npos)
        << shown;
    TJournalQuery withCsv = csv;
    withCsv.WithProcess = true;
    EXPECT_FALSE(CheckQuery(withCsv, error));
}

}  // namespace
}  // namespace tamo

#include "tamo/ProcessBook.h"

namespace tamo {
namespace {

TEST(ProcessBookTest, OneRecordPerKeyAndTheExitAfterTheLastConnection) {
    TProcessBook book;
    EXPECT_TRUE(book.Came("parent", false));  // named as a parent: looked at at once
    EXPECT_TRUE(book.Came("child", true));
    EXPECT_FALSE(book.Came("child", true));  // a second connection: no second record
    EXPECT_FALSE(book.Came("parent", false));
    EXPECT_EQ(book.AwaitingExit(), std::vector<std::string>{"parent"});
    book.Left("child");
    EXPECT_EQ(book.AwaitingCount(), 1u);  // one connection is still there
    book.Left("child");
    EXPECT_EQ(book.AwaitingExit(), (std::vector<std::string>{"child", "parent"}));
    EXPECT_EQ(book.AwaitingCount(), 2u);
    // It connects again before its end was seen: not looked at while it is connected.
    EXPECT_FALSE(book.Came("child", true));
    EXPECT_EQ(book.AwaitingExit(), std::vector<std::string>{"parent"});
    book.Left("child");
    book.Exited("child");
    book.Exited("parent");
    EXPECT_TRUE(book.AwaitingExit().empty());
    EXPECT_EQ(book.AwaitingCount(), 0u);
    // After its exit, a late connection of the same key writes nothing, and leaves nothing to look at.
    EXPECT_FALSE(book.Came("child", true));
    book.Left("child");
    EXPECT_TRUE(book.AwaitingExit().empty());
    // A reused id is another key: a record of its own.
    EXPECT_TRUE(book.Came("child'", true));
    // Leaving what was never there changes nothing.
    book.Left("nobody");
    book.Exited("nobody");
    EXPECT_EQ(book.AwaitingCount(), 0u);
}

}  // namespace
}  // namespace tamo

namespace tamo {
namespace {

TEST(ProbeOriginTest, WhatTheParentGaveAndWhatTheProgramClaimsStayApart) {
    const struct {
        const char* name;
        bool atStart;
        const char* said;
        const char* monitorClaim;  // null: the monitor could read none itself
        bool commandLineKnown;
        const char* commandLine;
        const char* claim;  // null: no claim
    } cases[] = {
        {"read before the program ran", true, "a.exe /x", "a.exe /x", true, "a.exe /x", "a.exe /x"},
        {"the program rewrote it later", true, "a.exe /x", "innocent.exe", true, "a.exe /x", "innocent.exe"},
        {"given to a running program, the monitor read it", false, "b.exe", "b.exe /y", false, "", "b.exe /y"},
        {"given to a running program, only the probe read it", false, "b.exe", nullptr, false, "", "b.exe"},
        {"nothing said at all", false, "", nullptr, false, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TProcessFacts facts;
        if (c.monitorClaim) {
            facts.ClaimedCommandLine = c.monitorClaim;
            facts.ClaimKnown = true;
        }
        TProbeOrigin origin;
        origin.How = TWatchedHow::WatchEntry;
        origin.AtStart = c.atStart;
        origin.CommandLine = c.said;
        origin.Folder = "C:\\w";
        ApplyProbeOrigin(facts, origin);
        EXPECT_EQ(facts.How, TWatchedHow::WatchEntry);
        EXPECT_EQ(facts.CommandLineKnown, c.commandLineKnown);
        EXPECT_EQ(facts.CommandLine, c.commandLine);
        EXPECT_EQ(facts.ClaimKnown, c.claim != nullptr);
        EXPECT_EQ(facts.ClaimedCommandLine, c.claim ? c.claim : "");
        EXPECT_EQ(facts.Folder, "C:\\w");
    }
    EXPECT_EQ(HowOfUnheardParent(TWatchedHow::WatchEntry), TWatchedHow::Followed);
    EXPECT_EQ(HowOfUnheardParent(TWatchedHow::WatchedParent), TWatchedHow::Parent);
    EXPECT_EQ(HowOfUnheardParent(TWatchedHow::Tamorun), TWatchedHow::Parent);
}

}  // namespace
}  // namespace tamo
