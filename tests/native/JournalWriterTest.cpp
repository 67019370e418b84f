// The journal's writer on a small volume in memory: which files are its own, and what a full disk
// does to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tamo/JournalWriter.h"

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

}  // namespace
}  // namespace tamo
