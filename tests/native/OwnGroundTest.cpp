#include <gtest/gtest.h>

#include "tamo/OwnGround.h"

namespace tamo {
namespace {

const TOwnGround kGround{{"C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch"},
                         {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal"},
                         {"C:\\Users\\me\\AppData\\Local\\Temp"}};

TEST(OwnGroundTest, ComparablePathsDropWhatNamesTheSameFile) {
    struct TCase {
        const char* path;
        const char* expected;
    };
    const TCase cases[] = {
        {"C:\\a\\b", "C:\\a\\b"},
        {"C:/a//b\\", "C:\\a\\b"},
        {"\\\\?\\C:\\a\\b", "C:\\a\\b"},
        {"\\\\.\\C:\\a\\.\\b", "C:\\a\\b"},
        {"C:\\a\\x\\..\\b", "C:\\a\\b"},
        {"C:\\..\\..\\a", "C:\\a"},
        {"C:\\a\\b.exe:evil:$DATA", "C:\\a\\b.exe"},
        {"C:\\a::$INDEX_ALLOCATION\\b", "C:\\a\\b"},
        {"\\\\?\\UNC\\srv\\share\\a", "\\\\srv\\share\\a"},
        {"\\\\srv\\share\\a", "\\\\srv\\share\\a"},
        {"", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(ComparablePath(c.path), c.expected) << c.path;
}

TEST(OwnGroundTest, TheInstallFolderTheJournalAndSetupsFoldersAreGround) {
    struct TCase {
        const char* path;
        TGroundKind expected;
    };
    const TCase cases[] = {
        {"C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch", TGroundKind::InstallFolder},
        {"C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch\\tamorun64.exe", TGroundKind::InstallFolder},
        {"c:\\users\\ME\\appdata\\local\\programs\\tamowatch\\TAMOPROBE.DLL", TGroundKind::InstallFolder},
        {"\\\\?\\C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch\\version.dll", TGroundKind::InstallFolder},
        {"C:\\Users\\me\\AppData\\Local\\Programs\\Other\\..\\TamoWatch\\x.exe", TGroundKind::InstallFolder},
        {"C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch\\tamorun.exe:s", TGroundKind::InstallFolder},
        {"C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch.old\\x.exe", TGroundKind::None},
        {"C:\\Users\\me\\AppData\\Local\\Programs", TGroundKind::None},
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal", TGroundKind::Journal},
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal\\tamowatch-2026-12-22-001.jsonl", TGroundKind::Journal},
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal\\journal.state", TGroundKind::Journal},
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal\\journal.new", TGroundKind::Journal},
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal\\forwarded.cursor.new", TGroundKind::Journal},
        // The user's own files beside the journal stay the user's.
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal\\notes.txt", TGroundKind::None},
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch\\Journal\\sub\\journal.state", TGroundKind::None},
        {"C:\\Users\\me\\AppData\\Local\\Temp\\TamoWatch-in-use-nsA1.tmp", TGroundKind::InUseFolder},
        {"C:\\Users\\me\\AppData\\Local\\Temp\\tamowatch-IN-USE-nsA1.tmp\\TamoProbe.dll", TGroundKind::InUseFolder},
        {"C:\\Users\\me\\AppData\\Local\\Temp\\other\\TamoWatch-in-use-x", TGroundKind::None},
        {"C:\\Users\\me\\AppData\\Local\\Temp\\script.vbs", TGroundKind::None},
        {"", TGroundKind::None},
    };
    for (const TCase& c : cases) EXPECT_EQ(GroundOfPath(kGround, c.path), c.expected) << c.path;
}

TEST(OwnGroundTest, FoldersAboveTheGroundHoldIt) {
    struct TCase {
        const char* path;
        bool expected;
    };
    const TCase cases[] = {
        {"C:\\Users\\me\\AppData\\Local\\Programs", true},
        {"C:\\Users\\me\\AppData\\Local\\TamoWatch", true},
        {"C:\\Users\\me\\AppData\\Local\\Temp", true},
        {"C:\\Users\\me\\AppData", true},
        {"c:/users/me/", true},
        {"C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch", false},  // the ground itself
        {"C:\\Users\\me\\AppData\\Local\\Programs\\Tamo", false},
        {"C:\\Users\\me\\Documents", false},
        {"D:\\Users", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(HoldsGround(kGround, c.path), c.expected) << c.path;
}

TEST(OwnGroundTest, NoGroundKnownIsNoGround) {
    const TOwnGround none;
    EXPECT_EQ(GroundOfPath(none, "C:\\Users\\me\\AppData\\Local\\Programs\\TamoWatch\\tamorun.exe"), TGroundKind::None);
    EXPECT_FALSE(HoldsGround(none, "C:\\Users"));
}

TEST(OwnGroundTest, TheSettingsKeyAndTheKeysBelowItAreGround) {
    struct TCase {
        const char* key;
        bool settings;
        bool holds;
    };
    const TCase cases[] = {
        {"HKEY_CURRENT_USER\\Software\\TamoWatch", true, false},
        {"HKEY_CURRENT_USER\\software\\TAMOWATCH\\", true, false},
        {"HKEY_CURRENT_USER\\Software\\TamoWatch\\Sub", true, false},
        {"HKEY_CURRENT_USER\\Software\\TamoWatchOther", false, false},
        {"HKEY_CURRENT_USER\\Software", false, true},
        {"HKEY_CURRENT_USER", false, false},
        {"HKEY_LOCAL_MACHINE\\Software\\TamoWatch", false, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IsSettingsKey(c.key), c.settings) << c.key;
        EXPECT_EQ(HoldsSettingsKey(c.key), c.holds) << c.key;
    }
}

}  // namespace
}  // namespace tamo
