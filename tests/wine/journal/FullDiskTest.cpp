// The journal on a disk that fills up: a small volume that full_disk_test.sh mounts, filled further
// by the test until only a little room is left. Skipped when run on its own.
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "BrokerFixture.h"
#include "JournalTestSupport.h"
#include "tamo/JournalFormat.h"

namespace tamo::testing {
namespace {

// Walks the journal's lines, events and the notices that count what is missing between them: each event
// must be the next number after the ones before it and those counted missing. Returns the number
// after the last one.
int WalkCounting(const std::vector<TJournalLine>& lines) {
    int expected = 0;
    for (const auto& line : lines) {
        if (line.Value.Find("subject")) {
            EXPECT_EQ(FloodNumber(TextOf(line.Value, "subject")), expected) << line.Text;
            ++expected;
        } else if (const TJsonValue* count = line.Value.Find("lost")) {
            EXPECT_EQ(TextOf(line.Value, "notice"),
                      "the journal could not write to its folder: events are missing here");
            expected += static_cast<int>(count->Number);
        } else {
            ADD_FAILURE() << "a line of neither kind: " << line.Text;
        }
        if (::testing::Test::HasFailure())
            break;
    }
    return expected;
}

class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* volume = std::getenv("TAMO_SMALL_VOLUME");
        if (!volume)
            GTEST_SKIP() << "needs the small volume that full_disk_test.sh mounts";
        Folder = std::string(volume) + "\\journal-" + std::to_string(::GetCurrentProcessId());
        Filler = std::string(volume) + "\\filler";
        ASSERT_NE(Window.Handle(), nullptr);
    }
    void TearDown() override {
        if (Installed) {
            EXPECT_EQ(TamoUninstall(), 1);
        }
        ::DeleteFileA(Filler.c_str());
    }

    // Fills the volume, then gives back `roomBytes` of it.
    ::testing::AssertionResult FillLeaving(std::uint64_t roomBytes) {
        tamo::TUniqueKernelHandle file(
            ::CreateFileA(Filler.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!file)
            return ::testing::AssertionFailure() << "cannot make the filler: " << ::GetLastError();
        const std::string block(4096, 'f');
        std::uint64_t size = 0;
        for (DWORD written = 0; ::WriteFile(file.Get(), block.data(), 4096, &written, nullptr) && written > 0;)
            size += written;
        if (size < roomBytes)
            return ::testing::AssertionFailure() << "the volume holds only " << size << " bytes";
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(size - roomBytes);
        if (!::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get()))
            return ::testing::AssertionFailure() << "cannot give room back: " << ::GetLastError();
        return ::testing::AssertionSuccess();
    }

    std::string Folder, Filler;
    TTestWindow Window;
    bool Installed = false;
};

// What is written stays; no file is made that holds nothing; what could not be written is counted in
// the journal once there is room again.
TEST_F(FullDiskTest, NothingWrittenIsDeletedAndWhatWasNotIsCounted) {
    // Three files of 16 KiB fit in the room left, the count limit keeps ten: only the disk limits here.
    TJournalSettingsScope settings({{"Journal", 1}, {"JournalFileSizeKB", 16}, {"JournalFileCount", 10}},
                                   {{"JournalFolder", Folder}});
    TWatchdog watchdog(120000, "the flood on a full disk");
    ASSERT_TRUE(::CreateDirectoryA(Folder.c_str(), nullptr));
    ASSERT_TRUE(FillLeaving(48 * 1024));
    ASSERT_EQ(TamoInstall(Window.Handle(), 0), 1);
    Installed = true;
    constexpr int kFlood = 2000;  // some 800 KB of lines: far more than the room
    // Meanwhile the folder is looked at all the time: not even for a moment is there an empty file.
    std::atomic<bool> watching{true};
    std::set<std::string> seenEmpty;
    std::thread watcher([&] {
        while (watching) {
            WIN32_FIND_DATAA found;
            const HANDLE search = ::FindFirstFileA((Folder + "\\tamowatch-*.jsonl").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                if (found.nFileSizeLow == 0 && found.nFileSizeHigh == 0)
                    seenEmpty.insert(found.cFileName);
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
    });
    const ::testing::AssertionResult flooded = SendFlood(0, kFlood, 1);  // one client: in the numbers' order
    watching = false;
    watcher.join();
    ASSERT_TRUE(flooded);
    EXPECT_TRUE(seenEmpty.empty()) << *seenEmpty.begin() << " was there empty";
    // What the disk took, as it stands (files only grow, and each read is of whole lines).
    std::vector<TJournalLine> full;
    ASSERT_TRUE(PumpUntil([&] { return ReadJournal(Folder, full) && full.size() > 10; }));
    const std::vector<std::string> filesWhenFull = JournalFiles(Folder);
    for (const auto& name : filesWhenFull)
        EXPECT_FALSE(ReadWholeFile(Folder + "\\" + name).empty()) << name << " is empty";
    ASSERT_LT(full.size(), static_cast<std::size_t>(kFlood));
    // The first events are all there (nothing was deleted to make room for later ones), and where
    // some are missing a notice counts them: a short notice may fit where an event did not.
    EXPECT_EQ(FloodNumber(TextOf(full.front().Value, "subject")), 0);
    EXPECT_LE(WalkCounting(full), kFlood);

    // Room again: the next events are written, after a notice that counts the ones that were not.
    ASSERT_TRUE(::DeleteFileA(Filler.c_str()));
    ASSERT_TRUE(SendFlood(kFlood, 10, 1));
    ASSERT_EQ(TamoUninstall(), 1);
    Installed = false;

    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder, lines));
    std::uint64_t lost = 0;
    for (const auto& line : lines)
        if (const TJsonValue* count = line.Value.Find("lost"))
            lost += static_cast<std::uint64_t>(count->Number);
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(WalkCounting(lines), kFlood + 10);
    EXPECT_EQ(FloodNumber(TextOf(lines.back().Value, "subject")), kFlood + 9);
    for (std::size_t i = 0; i < full.size(); ++i) EXPECT_EQ(lines[i].Text, full[i].Text) << "kept as it was";
    for (const auto& name : JournalFiles(Folder)) EXPECT_FALSE(ReadWholeFile(Folder + "\\" + name).empty()) << name;
}

}  // namespace
}  // namespace tamo::testing
