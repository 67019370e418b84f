#include <gtest/gtest.h>

#include "tamo/WatchList.h"

namespace tamo {
namespace {

using TStrings = std::vector<std::string>;

TEST(WatchListTest, AbsentMeansTheScriptHostsInFullAndOfficeAtTheObjectsLevel) {
    std::vector<std::string> problems;
    const TWatchList list = ParseWatchSetting(std::nullopt, false, problems);
    for (const char* host : {"wscript.exe", "cscript.exe", "mshta.exe", "regsvr32.exe", "rundll32.exe",
                             "powershell.exe", "pwsh.exe", "msiexec.exe", "hh.exe", "wmic.exe"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(WatchLevelOf(list, std::string("C:\\Windows\\System32\\") + host), TWatchLevel::Full);
    }
    for (const char* office :
         {"WINWORD.EXE", "excel.exe", "powerpnt.exe", "outlook.exe", "msaccess.exe", "mspub.exe", "visio.exe"}) {
        SCOPED_TRACE(office);
        EXPECT_EQ(WatchLevelOf(list, std::string("C:\\Program Files\\Microsoft Office\\") + office),
                  TWatchLevel::Objects);
    }
    EXPECT_EQ(list.Entries.size(), 17u);
    EXPECT_FALSE(WatchLevelOf(list, "C:\\Windows\\notepad.exe"));
    EXPECT_FALSE(list.All);
    EXPECT_TRUE(problems.empty());
}

TEST(WatchListTest, AnEntryMaySayHowMuchToWatch) {
    const struct {
        const char* entry;
        const char* image;
        std::optional<TWatchLevel> level;  // nothing: not watched by this entry
        bool watched;                      // what WatchListMatches says
    } cases[] = {
        {"cscript.exe", "C:\\w\\cscript.exe", TWatchLevel::Full, true},
        {"cscript.exe:full", "C:\\w\\cscript.exe", TWatchLevel::Full, true},
        {"winword.exe:objects", "C:\\o\\WinWord.exe", TWatchLevel::Objects, true},
        {"WINWORD.EXE:Objects", "C:\\o\\winword.exe", TWatchLevel::Objects, true},
        {"setup.exe:follow", "C:\\d\\setup.exe", TWatchLevel::Follow, false},
        {"C:\\Tools\\run.exe:objects", "C:\\tools\\RUN.exe", TWatchLevel::Objects, true},
        {"C:\\Tools\\run.exe", "\\??\\C:\\Tools\\run.exe", TWatchLevel::Full, true},
        {"winword.exe:objects", "C:\\o\\winword.exe.bak", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " / " + c.image);
        std::vector<std::string> problems;
        const TWatchList list = ParseWatchSetting(TStrings{c.entry}, false, problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(WatchLevelOf(list, c.image), c.level);
        EXPECT_EQ(WatchListMatches(list, c.image), c.watched);
        // What the section between the monitor and its probes carries keeps the level.
        EXPECT_EQ(WatchLevelOf(UnpackWatchList(PackWatchList(list)), c.image), c.level);
    }
    // A named entry holds before `*`, whatever their order.
    std::vector<std::string> problems;
    const TWatchList all = ParseWatchSetting(TStrings{"*", "setup.exe:follow", "winword.exe:objects"}, false, problems);
    EXPECT_EQ(WatchLevelOf(all, "C:\\d\\setup.exe"), TWatchLevel::Follow);
    EXPECT_EQ(WatchLevelOf(all, "C:\\o\\winword.exe"), TWatchLevel::Objects);
    EXPECT_EQ(WatchLevelOf(all, "C:\\x\\other.exe"), TWatchLevel::Full);
    // A level that is none of the three, or no program before it, is named and left out.
    const TWatchList bad =
        ParseWatchSetting(TStrings{"cscript.exe:everything", ":objects", "wscript.exe"}, false, problems);
    EXPECT_EQ(bad.Entries, TStrings{"wscript.exe"});
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("\"cscript.exe:everything\" has a level that is none of objects, follow and full"),
              std::string::npos)
        << problems[0];
    EXPECT_NE(problems[1].find("names no program"), std::string::npos) << problems[1];
}

TEST(WatchListTest, WrongTypeIsNamedAndGivesTheDefault) {
    std::vector<std::string> problems;
    const TWatchList list = ParseWatchSetting(std::nullopt, true, problems);
    EXPECT_EQ(list.Entries, DefaultWatchList().Entries);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Software\\TamoWatch\\Watch"), std::string::npos) << problems[0];
}

TEST(WatchListTest, EmptyListTurnsWatchingOff) {
    std::vector<std::string> problems;
    EXPECT_TRUE(ParseWatchSetting(TStrings{}, false, problems).Off());
    EXPECT_TRUE(ParseWatchSetting(TStrings{"  ", ""}, false, problems).Off());
    EXPECT_TRUE(problems.empty());
}

TEST(WatchListTest, BadEntriesAreNamedAndLeftOut) {
    struct TCase {
        const char* Entry;
        const char* Why;
    };
    const TCase cases[] = {
        {"note?.exe", "characters"},
        {"bin\\tool.exe", "neither"},
        {"C:\\tools\\", "folder"},
        {"*.exe", "characters"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> problems;
        const TWatchList list = ParseWatchSetting(TStrings{c.Entry, "Good.exe"}, false, problems);
        EXPECT_EQ(list.Entries, TStrings{"good.exe"}) << c.Entry;
        ASSERT_EQ(problems.size(), 1u) << c.Entry;
        EXPECT_NE(problems[0].find(std::string("\"") + c.Entry + "\""), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find(c.Why), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find("left out"), std::string::npos) << problems[0];
    }
}

TEST(WatchListTest, MatchesByNameOrFullPathWhateverTheCase) {
    std::vector<std::string> problems;
    const TWatchList list = ParseWatchSetting(TStrings{" CScript.EXE ", "C:/Tools/Run.exe"}, false, problems);
    ASSERT_TRUE(problems.empty());
    struct TCase {
        const char* Image;
        bool Watched;
    };
    const TCase cases[] = {
        {"C:\\windows\\system32\\cscript.exe", true},
        {"\\??\\C:\\Windows\\SysWOW64\\CSCRIPT.exe", true},
        {"cscript.exe", true},
        {"C:\\windows\\system32\\wscript.exe", false},
        {"C:\\tools\\run.exe", true},
        {"\\??\\c:\\TOOLS\\RUN.EXE", true},
        {"D:\\tools\\run.exe", false},
        {"C:\\x\\cscript.exe.bak", false},
        {"", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(WatchListMatches(list, c.Image), c.Watched) << c.Image;
}

TEST(WatchListTest, StarWatchesEveryProgram) {
    std::vector<std::string> problems;
    const TWatchList list = ParseWatchSetting(TStrings{"*"}, false, problems);
    EXPECT_TRUE(list.All);
    EXPECT_TRUE(WatchListMatches(list, "C:\\windows\\explorer.exe"));
}

TEST(WatchListTest, MultiStringBytesSplitAndPackRoundTrips) {
    const std::string bytes("a.exe\0C:\\b\\c.exe\0\0", 19);
    EXPECT_EQ(SplitMultiString(bytes), (TStrings{"a.exe", "C:\\b\\c.exe"}));
    EXPECT_EQ(SplitMultiString(std::string("one.exe")), TStrings{"one.exe"});
    TWatchList list;
    list.All = true;
    list.Entries = {"a.exe", "c:\\b\\c.exe"};
    const TWatchList back = UnpackWatchList(PackWatchList(list));
    EXPECT_TRUE(back.All);
    EXPECT_EQ(back.Entries, list.Entries);
}

// What a following probe passes on, by what the session's record says and who made it.
TEST(ChildWatchTest, OnlyTheMonitorsOwnRecordIsTakenAtItsWord) {
    const TWatchList scripts = DefaultWatchList();
    const TWatchList off;
    const struct {
        const char* name;
        TSessionWord word;
        const TWatchList* list;
        const char* image;
        TChildWatch expected;
    } cases[] = {
        {"no record: no monitor", {false, false, false, false}, &scripts, "C:\\w\\cscript.exe", TChildWatch::None},
        {"the monitor's, a listed program",
         {true, true, true, true},
         &scripts,
         "C:\\w\\cscript.exe",
         TChildWatch::Watch},
        {"the monitor's, another program",
         {true, true, true, true},
         &scripts,
         "C:\\w\\notepad.exe",
         TChildWatch::Follow},
        {"the monitor's, an Office program: its objects",
         {true, true, true, true},
         &scripts,
         "C:\\o\\WINWORD.EXE",
         TChildWatch::Objects},
        {"another maker's, an Office program: in full",
         {true, false, true, true},
         &scripts,
         "C:\\o\\winword.exe",
         TChildWatch::Watch},
        {"the monitor's, reporting off", {true, true, true, false}, &scripts, "C:\\w\\cscript.exe", TChildWatch::None},
        {"the monitor's, an empty list", {true, true, true, true}, &off, "C:\\w\\cscript.exe", TChildWatch::None},
        // Another maker's word, reporting off or a list of its own, while a monitor runs: watched in full.
        {"another maker's, reporting off",
         {true, false, true, false},
         &scripts,
         "C:\\w\\cscript.exe",
         TChildWatch::Watch},
        {"another maker's, an empty list", {true, false, true, true}, &off, "C:\\w\\notepad.exe", TChildWatch::Watch},
        {"another maker's, no monitor", {true, false, false, true}, &scripts, "C:\\w\\cscript.exe", TChildWatch::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChildWatchFor(c.word, *c.list, c.image), c.expected);
    }
}

}  // namespace
}  // namespace tamo
