// The journal's writer on a small volume in memory: which files are its own, and what a full disk
// does to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tamo/EventRecord.h"
#include "tamo/JournalQuery.h"
#include "tamo/JournalWriter.h"
#include "tamo/ProcessRecord.h"

namespace tamo {
namespace {

constexpr int kToday = 20261222;

// A folder on a volume of `Capacity` bytes (the journal's files only; the state file is kept apart
// and fails when StateFails is set). Writes take what fits, as a full disk does.
class TMemoryDisk : public TJournalDisk {
public:
    std::map<std::string, std::string> Files;
    std::optional<std::string> State;
    std::uint64_t Capacity = 1 << 30;
    bool StateFails = false;
    std::vector<std::string> Deleted;  // files that held something
    std::vector<std::string> Created;

    std::uint64_t Used() const {
        std::uint64_t used = 0;
        for (const auto& [name, bytes] : Files) used += bytes.size();
        return used;
    }
    TCreated CreateNew(const std::string& name, std::string_view bytes, std::uint64_t& written) override {
        if (Files.count(name))
            return TCreated::Exists;
        const std::uint64_t room = Capacity - std::min(Capacity, Used());
        written =
            WholeLinesLength(bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()))));
        if (written == 0)
            return TCreated::Failed;
        Files[name] = std::string(bytes.substr(0, static_cast<std::size_t>(written)));
        Created.push_back(name);
        open_ = name;
        return TCreated::Created;
    }
    bool OpenExisting(const std::string& name, std::uint64_t& length) override {
        if (!Files.count(name))
            return false;
        std::string& bytes = Files[name];
        bytes.resize(WholeLinesLength(bytes));
        length = bytes.size();
        open_ = name;
        return true;
    }
    std::uint64_t Write(std::string_view bytes) override {
        const std::uint64_t room = Capacity - std::min(Capacity, Used());
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
        Files.at(open_).append(bytes.substr(0, taken));
        return taken;
    }
    bool Truncate(std::uint64_t length) override {
        Files.at(open_).resize(static_cast<std::size_t>(length));
        return true;
    }
    void Flush() override {}
    void Close() override { open_.clear(); }
    bool Delete(const std::string& name) override {
        const auto file = Files.find(name);
        if (file == Files.end())
            return false;
        if (!file->second.empty())
            Deleted.push_back(name);
        Files.erase(file);
        return true;
    }
    bool Exists(const std::string& name) override { return Files.count(name) > 0; }
    std::vector<std::string> ListJournalNames() override {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : Files) names.push_back(name);
        return SortJournalFiles(names);
    }
    std::optional<std::string> ReadState() override { return State; }
    bool WriteState(const std::string& text) override {
        if (StateFails)
            return false;
        State = text;
        return true;
    }

private:
    std::string open_;
};

// Line `n`, 100 bytes with its "\n".
std::string Line(int n) {
    std::string line = "{\"n\":" + std::to_string(1000000 + n) + ",\"pad\":\"";
    line += std::string(100 - line.size() - 3, 'x');
    return line + "\"}\n";
}

std::vector<std::string> Lines(int first, int count) {
    std::vector<std::string> lines;
    for (int n = first; n < first + count; ++n) lines.push_back(Line(n));
    return lines;
}

// Every line on the disk in the journal's files, oldest first.
std::string Written(const TMemoryDisk& disk, const TJournalWriter& writer) {
    std::string all;
    for (const auto& file : writer.Files()) all += disk.Files.at(file.Name);
    return all;
}

std::string Joined(int first, int count) {
    std::string all;
    for (const auto& line : Lines(first, count)) all += line;
    return all;
}

TEST(JournalStateTest, FormatsAndReadsBack) {
    const TJournalState state{{{"tamowatch-2026-12-22-001.jsonl", 10484991}, {"tamowatch-2026-12-23-001.jsonl", 0}},
                              {"tamowatch-2099-12-31-001.jsonl"}};
    const std::string text = FormatJournalState(state);
    EXPECT_EQ(text,
              "TamoWatch journal 1\n"
              "file tamowatch-2026-12-22-001.jsonl 10484991\n"
              "file tamowatch-2026-12-23-001.jsonl 0\n"
              "foreign tamowatch-2099-12-31-001.jsonl\n");
    const auto parsed = ParseJournalState(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Files, state.Files);
    EXPECT_EQ(parsed->Foreign, state.Foreign);
    EXPECT_TRUE(ParseJournalState("TamoWatch journal 1\n"));
    for (const char* bad : {
             "",
             "TamoWatch journal 1",                                            // no end of line
             "TamoWatch journal 2\n",                                          // another format
             "TamoWatch journal 1\nfile tamowatch-2026-12-22-001.jsonl\n",     // no length
             "TamoWatch journal 1\nfile tamowatch-2026-12-22-001.jsonl -1\n",  // not a length
             "TamoWatch journal 1\nfile notes.txt 5\n",                        // not a journal file
             "TamoWatch journal 1\nfile tamowatch-2026-12-22-002.jsonl 5\nfile tamowatch-2026-12-22-001.jsonl 5\n",
             "TamoWatch journal 1\nfile tamowatch-2026-12-22-001.jsonl 5\nfile tamowatch-2026-12-22-001.jsonl 5\n",
             "TamoWatch journal 1\nfile tamowatch-2026-12-22-001.jsonl 5\nforeign tamowatch-2026-12-22-001.jsonl\n",
             "TamoWatch journal 1\nfile tamowatch-2026-12-22-001.jsonl 5\r\n",
             "TamoWatch journal 1\nkept tamowatch-2026-12-22-001.jsonl 5\n",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseJournalState(bad));
    }
}

TEST(JournalWriterTest, FilesItDidNotWriteAreLeftAloneAndNamedOnce) {
    TMemoryDisk disk;
    const std::string planted = "{\"time\":\"2099-12-31T00:00:00.000Z\",\"notice\":\"planted\"}\n";
    disk.Files["tamowatch-2099-12-31-001.jsonl"] = planted;       // a later day
    disk.Files["tamowatch-2026-12-22-001.jsonl"] = "{\"half\":";  // today's first name, a line without an end
    const std::map<std::string, std::string> foreign = disk.Files;
    std::vector<std::string> notices;
    {
        TJournalWriter writer(disk, {1000, 2});
        writer.Open(kToday, notices);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_NE(
            notices[0].find("tamowatch-2026-12-22-001.jsonl in the journal's folder was not written by the journal"),
            std::string::npos);
        EXPECT_NE(notices[1].find("tamowatch-2099-12-31-001.jsonl"), std::string::npos);
        notices.clear();
        EXPECT_TRUE(disk.Created.empty()) << "no file before there is a line for it";
        // Far more than the count limit keeps: rotation goes through the journal's own files only.
        for (int batch = 0; batch < 10; ++batch) EXPECT_EQ(writer.Append(Lines(batch * 7, 7), kToday, notices), 0u);
        EXPECT_TRUE(notices.empty()) << notices.front();
        const std::vector<TJournalStateFile> files = writer.Files();
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files.front().Name, "tamowatch-2026-12-22-007.jsonl");  // 002 to 008: seven files of ten lines
        EXPECT_EQ(files.back().Name, "tamowatch-2026-12-22-008.jsonl");
        EXPECT_EQ(Written(disk, writer), Joined(50, 20));
        for (const auto& file : files) EXPECT_EQ(file.Length, disk.Files.at(file.Name).size());
        writer.Close();
    }
    for (const auto& [name, bytes] : foreign) EXPECT_EQ(disk.Files.at(name), bytes) << name << " was touched";
    EXPECT_EQ(disk.Deleted.size(), 5u);
    for (const auto& name : disk.Deleted) EXPECT_EQ(foreign.count(name), 0u) << name;

    // The next start knows them already, and one planted since is named.
    disk.Files["tamowatch-2026-12-22-009.jsonl"] = planted;
    TJournalWriter again(disk, {1000, 2});
    again.Open(kToday, notices);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].substr(0, 30), "tamowatch-2026-12-22-009.jsonl");
    notices.clear();
    EXPECT_EQ(again.Append(Lines(70, 1), kToday, notices), 0u);  // 008 is full: the next name free is 010
    EXPECT_EQ(again.Files().back().Name, "tamowatch-2026-12-22-010.jsonl");
    EXPECT_EQ(disk.Files.at("tamowatch-2026-12-22-009.jsonl"), planted);
}

TEST(JournalWriterTest, GoesOnInItsNewestFileAndForgetsFilesDeletedMeanwhile) {
    TMemoryDisk disk;
    std::vector<std::string> notices;
    {
        TJournalWriter writer(disk, {1000, 10});
        writer.Open(kToday, notices);
        EXPECT_EQ(writer.Append(Lines(0, 15), kToday, notices), 0u);
        writer.Close();
    }
    const auto state = ParseJournalState(*disk.State);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->Files.size(), 2u);
    EXPECT_EQ(state->Files[1].Length, 500u) << "closed: the state has the newest file's whole length";
    disk.Files.erase(state->Files[0].Name);
    disk.Files[state->Files[1].Name] += "{\"cut";  // a crash in a write
    TJournalWriter writer(disk, {1000, 10});
    writer.Open(kToday, notices);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(writer.Append(Lines(15, 2), kToday, notices), 0u);
    ASSERT_EQ(writer.Files().size(), 1u);
    EXPECT_EQ(Written(disk, writer), Joined(10, 7));
    // A new day starts a new file.
    EXPECT_EQ(writer.Append(Lines(17, 1), kToday + 1, notices), 0u);
    ASSERT_EQ(writer.Files().size(), 2u);
    EXPECT_EQ(writer.Files().back().Name, "tamowatch-2026-12-23-001.jsonl");
}

// The disk fills while the journal writes: what is written stays, nothing empty is made, and the
// lines that did not fit are the ones counted.
TEST(JournalWriterTest, AFullDiskKeepsWhatIsWritten) {
    const struct {
        const char* Name;
        std::uint64_t Capacity;  // bytes
        std::uint32_t Count;
    } cases[] = {
        {"full at a file's end", 3000, 3},  // the next line needs a new file
        {"full within a file", 2550, 3},    // a line cut short by the disk
        {"full before the count limit", 2550, 10},
        {"room for less than a line", 50, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryDisk disk;
        disk.Capacity = c.Capacity;
        TJournalWriter writer(disk, {1000, c.Count});
        std::vector<std::string> notices;
        writer.Open(kToday, notices);
        const int fits = static_cast<int>(c.Capacity / 100);
        std::size_t unwritten = 0;
        for (int batch = 0; batch < 20; ++batch) {
            unwritten += writer.Append(Lines(batch * 5, 5), kToday, notices);
            for (const auto& [name, bytes] : disk.Files) {
                EXPECT_FALSE(bytes.empty()) << name << " is empty";
                EXPECT_EQ(WholeLinesLength(bytes), bytes.size()) << name << " ends in a piece of a line";
            }
        }
        EXPECT_EQ(unwritten, 100u - fits);
        EXPECT_TRUE(disk.Deleted.empty()) << disk.Deleted.front() << " made room";
        EXPECT_EQ(Written(disk, writer), Joined(0, fits)) << "every line that was written is still there";

        // Room again: the journal goes on where it stopped, and only now may the count limit take a file.
        disk.Capacity += 10000;
        EXPECT_EQ(writer.Append(Lines(1000, 30), kToday, notices), 0u);
        const std::string written = Written(disk, writer);
        const std::string expected = Joined(0, fits) + Joined(1000, 30);
        ASSERT_GE(expected.size(), written.size());
        EXPECT_EQ(written, expected.substr(expected.size() - written.size()));
        EXPECT_LE(writer.Files().size(), c.Count);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(JournalWriterTest, AStateTheDiskRefusedIsSavedWithTheNextLines) {
    TMemoryDisk disk;
    std::vector<std::string> notices;
    TJournalWriter writer(disk, {1000, 10});
    writer.Open(kToday, notices);
    disk.StateFails = true;
    EXPECT_EQ(writer.Append(Lines(0, 5), kToday, notices), 0u);
    disk.StateFails = false;
    EXPECT_EQ(writer.Append(Lines(5, 1), kToday, notices), 0u);
    const auto state = ParseJournalState(disk.State.value_or(""));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->Files.size(), 1u) << "the file would pass for a foreign one at the next start";
    EXPECT_EQ(state->Files[0].Name, "tamowatch-2026-12-22-001.jsonl");
}

// Rotation deletes the oldest files: each file left must still hold, before its lines, the record of
// every process they name (as the line's process or as a record's parent), the ended ancestors' exits
// included, while a process that ended with nothing left that descends from it is not written again.
TEST(JournalWriterTest, EveryFileLeftHoldsTheRecordOfEveryKeyItsLinesName) {
    constexpr std::uint64_t kStart = kFileTimeOfUnixEpoch + 17979344451200000ULL;
    const std::string explorer = ProcessKey(40, kStart - 1000);  // never heard from: known by its key
    struct TProcess {
        std::uint32_t Pid;
        const char* Image;
        std::string Parent;
        std::string Key;
    };
    TProcess monitor{90, "C:\\TamoWatch\\TamoWatch.exe", explorer, {}};
    TProcess launcher{100, "C:\\t\\launcher.exe", explorer, {}};
    TProcess script{200, "C:\\Windows\\cscript.exe", {}, {}};
    TProcess child{300, "C:\\t\\child.exe", {}, {}};
    TProcess brief{400, "C:\\t\\brief.exe", explorer, {}};
    std::uint64_t created = kStart;
    for (TProcess* p : {&monitor, &launcher, &script, &child, &brief}) p->Key = ProcessKey(p->Pid, created += 10);
    const std::string stranger = ProcessKey(500, kStart + 100);
    script.Parent = launcher.Key;
    child.Parent = script.Key;
    const auto recordOf = [](const TProcess& p) {
        TProcessFacts facts;
        facts.Key = p.Key;
        facts.ProcessId = p.Pid;
        facts.CreationFileTime = *CreationTimeOfKey(p.Key);
        facts.Image = p.Image;
        facts.ParentId = p.Parent.empty() ? 0 : *ProcessIdOfKey(p.Parent);
        facts.ParentKey = p.Parent;
        return FormatProcessLine(1797934446000, facts);
    };
    const auto eventOf = [](const TProcess& p, int n) {
        TJournalEvent event;
        event.TimeMs = 1797934446000 + n;
        event.ProcessId = p.Pid;
        event.ProcessKey = p.Key;
        event.EventWord = ecFile | akReadOpen;
        event.Subject = p.Image;
        event.Target = "C:\\data\\" + std::to_string(n) + ".txt";
        return TKeyedLine{FormatJournalLine(event), p.Key};
    };
    const auto exitOf = [](const TProcess& p) {
        TProcessExit exit;
        exit.Key = p.Key;
        exit.ProcessId = p.Pid;
        exit.ExitCode = 0;
        return TKeyedLine{FormatExitLine(1797934447000, exit), p.Key, true};
    };
    TMemoryDisk disk;
    std::vector<std::string> notices;
    TJournalWriter writer(disk, {8000, 3});
    writer.Open(kToday, notices);
    TFileRecords records;
    records.KeepOwn(monitor.Key, recordOf(monitor), monitor.Parent, 0);
    std::vector<TKeyedLine> first;
    for (const TProcess* p : {&launcher, &script, &child, &brief}) {
        records.Keep(p->Key, recordOf(*p), p->Parent, 0);
        first.push_back({{}, p->Key});
        first.push_back(eventOf(*p, 0));
    }
    first.push_back({FormatJournalNotice(0, "the journal's own", 0, {}), {}});
    first.push_back(exitOf(brief));
    first.push_back(exitOf(launcher));  // its grandchild lives on
    EXPECT_EQ(writer.Append(first, kToday, notices, records), 0u);
    // Kept again while the file has them (the monitor sends records of its own too): once a file.
    records.Keep(monitor.Key, recordOf(monitor), monitor.Parent, 0);
    records.Keep(script.Key, recordOf(script), script.Parent, 0);
    EXPECT_EQ(writer.Append({eventOf(script, 1), eventOf(monitor, 1)}, kToday, notices, records), 0u);
    ASSERT_EQ(writer.Files().size(), 1u);
    for (const TProcess* p : {&monitor, &script}) {
        const std::string& bytes = disk.Files.at(writer.Files().back().Name);
        const std::string record = "\"record\":\"process\",\"key\":\"" + p->Key + "\"";
        EXPECT_EQ(bytes.find(record), bytes.rfind(record)) << p->Image << " twice in one file";
    }
    std::size_t lines = first.size() + 2;
    for (int n = 1; n <= 200; ++n) {
        std::vector<TKeyedLine> batch{eventOf(child, n)};
        if (n % 7 == 0)
            batch.push_back({FormatJournalNotice(0, "the journal's own", 0, {}), {}});
        if (n == 150)
            batch.push_back(exitOf(script));
        if (n == 190)  // a line of a process no record was kept for: the key's own record comes first
            batch.push_back({FormatJournalNotice(0, "of a stranger", 0, stranger), stranger});
        lines += batch.size();
        EXPECT_EQ(writer.Append(batch, kToday, notices, records), 0u);
    }
    ASSERT_FALSE(disk.Deleted.empty()) << "the test needs files rotated away";
    ASSERT_EQ(writer.Files().size(), 3u);
    EXPECT_LE(records.Kept(), 5u) << "the brief process is let go";

    std::size_t written = 0, recordLines = 0, strangers = 0;
    std::string all;
    for (const auto& file : writer.Files()) {
        SCOPED_TRACE(file.Name);
        const std::string& bytes = disk.Files.at(file.Name);
        std::set<std::string> recorded;
        bool firstLine = true;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find('\n', at);
            const std::string_view line(bytes.data() + at, end - at);
            at = end + 1;
            all.append(line).append("\n");
            TJournalFields fields;
            ASSERT_TRUE(ScanJournalLine(line, fields)) << line;
            const std::string key(fields.Key), parentKey(fields.ParentKey);
            if (firstLine) {
                EXPECT_EQ(key, explorer) << "the monitor's parent, then the monitor, open every file";
            }
            firstLine = false;
            if (fields.Record == "process") {
                ++recordLines;
                EXPECT_TRUE(recorded.insert(key).second) << key << " twice in one file";
                EXPECT_TRUE(parentKey.empty() || recorded.count(parentKey)) << line;
                continue;
            }
            ++written;
            EXPECT_TRUE(recorded.count(key.empty() ? monitor.Key : key)) << line;
        }
        EXPECT_EQ(recorded.count(brief.Key), 0u) << "its file went, and nothing needs it again";
        strangers += recorded.count(stranger);
    }
    EXPECT_LT(written, lines) << "the oldest lines went with their files";
    EXPECT_EQ(strangers, 1u) << "in the file of its line, and only there";
    EXPECT_LE(recordLines, 5u * writer.Files().size() + 1) << "a record per process and file, none per event";

    // The files left, read as tamojournal reads them: the tree of what descends from the launcher.
    TJournalQuery query;
    ASSERT_TRUE(ApplyQueryFlag("--tree", query));
    std::string error;
    ASSERT_TRUE(ApplyQueryOption("--within", "launcher", query, error)) << error;
    TJournalPrinter printer(query);
    std::string out;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        printer.Take(std::string_view(all).substr(at, end - at), out);
        at = end + 1;
    }
    out += printer.Finish();
    EXPECT_EQ(printer.Unreadable(), 0u);
    EXPECT_EQ(out.rfind(launcher.Key, 0), 0u) << out;
    EXPECT_NE(out.find("\r\n  " + script.Key), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n    " + child.Key), std::string::npos) << out;
    EXPECT_EQ(out.find(brief.Key), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_NE(out.find("(exit code 0)"), std::string::npos) << "the launcher's exit came again with it: " << out;
}

}  // namespace
}  // namespace tamo
