// probe_actions under tamorun, with a monitor that refuses what the test marks: each hooked call is
// made allowed and refused, and each one's event is checked field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "ProbeTestSupport.h"
#include "tamo/EventRecord.h"

namespace tamo::testing {
namespace {

constexpr char kDictionary[] = "{EE09B103-97E0-11CF-978F-00A02463E06F}";
constexpr char kFileSystemObject[] = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
constexpr char kTestKey[] = "Software\\TamoProbeTest";
const std::string kKeyPath = std::string("HKEY_CURRENT_USER\\") + kTestKey;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string OwnPid() {
    return std::to_string(::GetCurrentProcessId());
}

// What the test's monitor refuses: anything named "refuse...", the file-system object, a file of a
// child named "childblock", enumerating the key EnumNo, and a check on the test itself.
int Answer(const TRecordedEvent& e) {
    const std::string target = Lower(e.Target);
    const bool refused = target.find("refuse") != std::string::npos ||
                         (e.Code == ecCreateObject && e.Target == kFileSystemObject) ||
                         (e.Code == ecFile && target.find("childblock") != std::string::npos) ||
                         (e.Access == akEnum && EndsWith(target, "\\enumno")) ||
                         (e.Code == ecRegKey && e.Access == akReadOpen && EndsWith(target, "\\infono")) ||
                         (e.Code == ecQCheckProcess && EndsWith(e.Target, "(" + OwnPid() + ")"));
    return refused ? kReplyRefused : kReplyNoObjection;
}

void PrepareRegistry() {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
    // A key below the test's key, holding these string values.
    auto create = [](const std::string& sub, std::initializer_list<const char*> values = {}, const char* data = "x") {
        HKEY key = nullptr;
        ::RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kTestKey) + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr);
        for (const char* name : values) ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), 2);
        ::RegCloseKey(key);
    };
    for (const char* sub : {"\\RefuseKeyA", "\\RefuseKeyW", "\\EnumNo\\S", "\\InfoNo", "\\RenFrom", "\\RenKeep",
                            "\\NtParent", "\\EnumAll\\A", "\\EnumAll\\B", "\\EnumAll\\C"})
        create(sub);
    create("\\Dup", {"DupMe", "DupMeToo"});
    create("\\Dup2", {"DupMe2"});
    create("\\KV", {"DelKV", "RefuseDelKV"});
    create("\\EnumNo", {"V"}, "v");
    create("\\Values", {"ReadMe", "RefuseValueA", "RefuseValueW"});
}

bool KeyExists(const std::string& sub) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kTestKey) + sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

bool ValueExistsIn(const std::string& sub, const std::string& name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kTestKey) + sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool exists = ::RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return exists;
}

bool ValueExists(const std::string& name) {
    return ValueExistsIn("\\Values", name);
}

// One run of every action, shared by the tests below.
struct TActionsRun {
    TScratchFolder Folder;
    TRunResult Result;
    std::map<std::string, std::string> Lines;  // action -> result
    std::vector<TRecordedEvent> Events;
    std::string Exe;
    std::string Pid;
};

class ProbeActions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Run = std::make_unique<TActionsRun>();
        for (const char* name :
             {"refuse-w.txt", "refuse-del-a.txt", "refuse-del-w.txt", "w-del.txt", "attr.txt", "refuse-attr.txt",
              "nt-del.txt", "refuse-nt-del.txt", "bare-src.txt", "bare-keep.txt", "move-src.txt", "move-keep.txt",
              "refuse-src.txt", "replace-src.txt", "a.dat", "refuse-x.dat", "x.dup"})
            WriteWholeFile(Run->Folder.File(name), name);
        WriteWholeFile(Run->Folder.File("replace-dst.txt"), "old");
        for (const char* name : {"olddir", "refuse-rmdir"}) ::CreateDirectoryA(Run->Folder.File(name).c_str(), nullptr);
        for (const char* name : {"library.dll", "refuse-library.dll"})
            ::CopyFileA((BinFolder() + "probe_library.dll").c_str(), Run->Folder.File(name).c_str(), FALSE);
        PrepareRegistry();
        TTestMonitor monitor(Answer);
        Installed = monitor.Installed();
        if (!Installed)
            return;
        Run->Result =
            RunTamorun("\"" + BinFolder() + "probe_actions.exe\" run \"" + Run->Folder.Path() + "\" " + OwnPid());
        Run->Events = monitor.Events();
        std::istringstream lines(Run->Result.Output);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos)
                Run->Lines[line.substr(0, tab)] = line.substr(tab + 1);
        }
        Run->Exe = Run->Lines["exe"];
        Run->Pid = Run->Lines["pid"];
        if (::getenv("TAMO_SHOW_EVENTS"))
            std::printf("%s\n%s", Run->Result.Output.c_str(), Describe(Run->Events).c_str());
    }
    static void TearDownTestSuite() {
        Run.reset();
        ::RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
    }
    void SetUp() override {
        ASSERT_TRUE(Installed) << "the test monitor could not install the broker";
        ASSERT_TRUE(Run->Result.Finished) << Run->Result.Errors;
        ASSERT_EQ(Run->Result.ExitCode, 0u) << Run->Result.Output << Run->Result.Errors;
        ASSERT_EQ(Run->Lines["done"], "ok") << Run->Result.Output << Run->Result.Errors;
    }

    // The action's outcome, and its one event: code, access kind and target, from the watched program.
    static void ExpectAction(const std::string& action, const std::string& outcome, std::uint32_t code,
                             std::uint32_t access, const std::string& target) {
        SCOPED_TRACE(action);
        EXPECT_EQ(Run->Lines[action], outcome);
        EXPECT_TRUE(HasOneEvent(Run->Events, code, access, target, Run->Exe, Run->Pid));
    }
    // One action of a table: its outcome and its one event.
    struct TActionCase {
        const char* action;
        const char* outcome;
        std::uint32_t code;
        std::uint32_t access;
        std::string target;
    };
    static void ExpectActions(const std::vector<TActionCase>& cases) {
        for (const TActionCase& c : cases) ExpectAction(c.action, c.outcome, c.code, c.access, c.target);
    }
    // Each function was called once to be allowed and once to be refused, and came out so; their events are
    // counted by the test.
    static void ExpectAllowedAndRefused(std::initializer_list<const char*> functions) {
        for (const char* function : functions) {
            SCOPED_TRACE(function);
            EXPECT_EQ(Run->Lines[std::string(function) + ":allow"], "ok");
            EXPECT_EQ(Run->Lines[std::string(function) + ":refuse"], "denied");
        }
    }
    static int Count(std::uint32_t code, std::uint32_t access, const std::string& target) {
        int count = 0;
        for (const TRecordedEvent& e : Run->Events) {
            if (e.Code == code && e.Access == access && Lower(e.Target) == Lower(target)) {
                EXPECT_EQ(Lower(e.Subject), Lower(Run->Exe)) << e.Target;
                EXPECT_EQ(e.Context, Run->Pid) << e.Target;
                ++count;
            }
        }
        return count;
    }
    static std::string File(const char* name) { return Run->Folder.File(name); }

    static std::unique_ptr<TActionsRun> Run;
    static bool Installed;
};

std::unique_ptr<TActionsRun> ProbeActions::Run;
bool ProbeActions::Installed = false;

TEST_F(ProbeActions, ObjectCreation) {
    ExpectAllowedAndRefused({"CoCreateInstance", "CoGetClassObject", "CoCreateInstanceEx", "DllGetClassObject"});
    // One event per call: the calls that one creation makes inside combase, down to the server's own
    // DllGetClassObject, are not reported again; the factory taken from the server directly is.
    EXPECT_EQ(Count(ecCreateObject, 0, kDictionary), 4) << Describe(Run->Events);
    EXPECT_EQ(Count(ecCreateObject, 0, kFileSystemObject), 4) << Describe(Run->Events);
}

TEST_F(ProbeActions, Files) {
    ExpectActions({
        {"CreateFileA:allow", "ok", ecFile, akWriteCreate, File("a-write.txt")},
        {"CreateFileA:refuse", "denied", ecFile, akWriteCreate, File("refuse-a.txt")},
        {"CreateFileW:allow", "ok", ecFile, akReadOpen, File("a-write.txt")},
        {"CreateFileW:refuse", "denied", ecFile, akReadOpen, File("refuse-w.txt")},
        {"DeleteFileA:allow", "ok", ecFile, akDelete, File("a-write.txt")},
        {"DeleteFileA:refuse", "denied", ecFile, akDelete, File("refuse-del-a.txt")},
        {"DeleteFileW:allow", "ok", ecFile, akDelete, File("w-del.txt")},
        {"DeleteFileW:refuse", "denied", ecFile, akDelete, File("refuse-del-w.txt")},
    });
    ExpectAllowedAndRefused({"FindFirstFileA", "FindFirstFileW"});
    EXPECT_EQ(Count(ecFile, akEnum, File("*.txt")), 2);
    EXPECT_EQ(Count(ecFile, akEnum, File("refuse*.txt")), 2);

    // A path longer than the field keeps its end, the file name, and stays inside the field.
    const std::string longPath = File((std::string(300, 'l') + ".txt").c_str());
    ASSERT_GT(longPath.size(), 260u);
    EXPECT_EQ(Count(ecFile, akReadOpen, longPath.substr(longPath.size() - 260)), 1) << Describe(Run->Events);

    EXPECT_FALSE(FileExists(File("refuse-a.txt")));
    EXPECT_TRUE(FileExists(File("refuse-del-a.txt")));
    EXPECT_TRUE(FileExists(File("refuse-del-w.txt")));
    EXPECT_FALSE(FileExists(File("a-write.txt")));
    EXPECT_FALSE(FileExists(File("w-del.txt")));
}

// The system calls called directly, and the Win32 calls that reach files by other calls than an open.
TEST_F(ProbeActions, FilesAtTheSystemCalls) {
    struct TCase {
        const char* action;
        const char* outcome;
        TAccessKind access;
        const char* target;
    };
    const TCase cases[] = {
        {"NtCreateFile:allow", "ok", akWriteCreate, "nt-create.txt"},
        {"NtCreateFile:refuse", "denied", akWriteCreate, "refuse-nt-create.txt"},
        {"NtOpenFile:allow", "ok", akReadOpen, nullptr},  // attr.txt is read by several actions
        {"NtDeleteFile:allow", "ok", akDelete, "nt-del.txt"},
        {"NtDeleteFile:refuse", "denied", akDelete, "refuse-nt-del.txt"},
        {"NtCreateFile:relative", "ok", akWriteCreate, "relative.txt"},
        {"NtCreateFile:relative-refuse", "denied", akWriteCreate, "refuse-relative.txt"},
        {"NtSetInformationFile:rename", "ok", akWriteCreate, "bare-renamed.txt"},
        {"NtSetInformationFile:rename-refuse", "denied", akWriteCreate, "refuse-bare.txt"},
        {"CreateDirectoryA:allow", "ok", akWriteCreate, "newdir"},
        {"CreateDirectoryA:refuse", "denied", akWriteCreate, "refuse-dir"},
        {"RemoveDirectoryA:allow", "ok", akDelete, "olddir"},
        {"RemoveDirectoryA:refuse", "denied", akDelete, "refuse-rmdir"},
        {"GetFileAttributesA:allow", "ok", akReadOpen, nullptr},
        {"GetFileAttributesExW:allow", "ok", akReadOpen, nullptr},
        {"MoveFileExA:allow", "ok", akWriteCreate, "moved.txt"},
        {"MoveFileExA:refuse-target", "denied", akWriteCreate, "refuse-moved.txt"},
        {"MoveFileExA:refuse-source", "denied", akDelete, "refuse-src.txt"},
        {"MoveFileExW:replace", "ok", akWriteCreate, "replace-dst.txt"},
        {"CopyFileA:allow", "ok", akWriteCreate, "copy.txt"},
        {"CreateHardLinkA:allow", "ok", akWriteCreate, "link.txt"},
        {"CreateHardLinkA:refuse", "denied", akWriteCreate, "refuse-link.txt"},
        {"CreateFileA:delete-on-close", "ok", akDelete, "temporary.txt"},
        {"FindFirstFileExA:allow", "ok", akEnum, "*.dat"},
        {"FindFirstFileExA:refuse", "denied", akEnum, "refuse*.dat"},
        {"LoadLibraryA:allow", "ok", akReadOpen, "library.dll"},  // the image the loader maps
        {"LoadLibraryA:refuse", "denied", akReadOpen, "refuse-library.dll"},
        {"LoadLibraryA:refused-not-loaded", "ok", akReadOpen, nullptr},
    };
    for (const TCase& c : cases) {
        if (c.target)
            ExpectAction(c.action, c.outcome, ecFile, c.access, File(c.target));
        else
            EXPECT_EQ(Run->Lines[c.action], c.outcome) << c.action;
    }
    // A handle the probe did not see opened is named all the same.
    ExpectAction("NtQueryDirectoryFile:duplicate", "ok", ecFile, akEnum, File("*.dup"));
    ExpectAction("RegQueryValueExA:duplicate", "ok", ecRegValue, akReadOpen, kKeyPath + "\\Dup\\DupMe");
    // Its name is asked of the system once and kept for the next call; once the handle is closed, that
    // name is gone with it, and another key's duplicate in the same place is named anew.
    ExpectAction("RegQueryValueExA:duplicate-again", "ok", ecRegValue, akReadOpen, kKeyPath + "\\Dup\\DupMeToo");
    ExpectAction("RegQueryValueExA:other-duplicate", "ok", ecRegValue, akReadOpen, kKeyPath + "\\Dup2\\DupMe2");
    EXPECT_EQ(Count(ecRegValue, akReadOpen, kKeyPath + "\\Dup\\DupMe2"), 0) << Describe(Run->Events);

    // A rename or move is the source taken away and the target written.
    for (const char* source : {"bare-src.txt", "bare-keep.txt", "move-src.txt", "move-keep.txt", "replace-src.txt"})
        EXPECT_TRUE(HasOneEvent(Run->Events, ecFile, akDelete, File(source), Run->Exe, Run->Pid)) << source;
    EXPECT_EQ(Count(ecFile, akReadOpen, File("refuse-attr.txt")), 2) << Describe(Run->Events);
    // Opened, its attributes read twice, copied, and linked to twice.
    EXPECT_EQ(Count(ecFile, akReadOpen, File("attr.txt")), 6) << Describe(Run->Events);

    // What was refused left nothing behind; what was allowed happened.
    for (const char* made :
         {"nt-create.txt", "relative.txt", "bare-renamed.txt", "newdir", "moved.txt", "move-keep.txt", "refuse-src.txt",
          "copy.txt", "link.txt", "refuse-nt-del.txt", "refuse-rmdir", "bare-keep.txt"})
        EXPECT_TRUE(FileExists(File(made))) << made;
    for (const char* gone : {"refuse-nt-create.txt", "refuse-relative.txt", "refuse-bare.txt", "refuse-dir",
                             "refuse-moved.txt", "not-moved.txt", "refuse-link.txt", "nt-del.txt", "olddir",
                             "bare-src.txt", "move-src.txt", "replace-src.txt", "temporary.txt"})
        EXPECT_FALSE(FileExists(File(gone))) << gone;
    EXPECT_EQ(ReadWholeFile(File("replace-dst.txt")), "replace-src.txt");
}

TEST_F(ProbeActions, ProcessesAndChildren) {
    const std::string self = "\"" + Run->Exe + "\"";
    ExpectActions({
        {"CreateProcessA:allow", "ok exit 7", ecExecute, 0, self + " exit 7"},
        {"CreateProcessA:refuse", "denied", ecExecute, 0, self + " exit 7 refuse-a"},
        {"CreateProcessW:allow", "ok exit 0", ecExecute, 0, self + " child-write \"" + File("child.txt") + "\""},
        {"CreateProcessW:refuse", "denied", ecExecute, 0, self + " exit 7 refuse-w"},
        {"CreateProcessW:child-refused", "ok exit 5", ecExecute, 0,
         self + " child-write \"" + File("childblock.txt") + "\""},
    });

    // The children are watched: their own file calls arrive under their own process ids.
    const std::string childPid = Run->Lines["child-pid"];
    const std::string refusedChildPid = Run->Lines["refused-child-pid"];
    ASSERT_FALSE(childPid.empty());
    EXPECT_NE(childPid, Run->Pid);
    EXPECT_TRUE(HasOneEvent(Run->Events, ecFile, akWriteCreate, File("child.txt"), Run->Exe, childPid));
    EXPECT_TRUE(HasOneEvent(Run->Events, ecFile, akWriteCreate, File("childblock.txt"), Run->Exe, refusedChildPid));
    EXPECT_TRUE(FileExists(File("child.txt")));
    EXPECT_FALSE(FileExists(File("childblock.txt")));

    // Every way of starting a program is asked about once and watches the child.
    struct TStart {
        const char* action;
        const char* file;
    };
    for (const TStart& start :
         {TStart{"_spawnl:allow", "spawned.txt"}, TStart{"CreateProcessAsUserA:allow", "as-user-a.txt"},
          TStart{"CreateProcessAsUserW:allow", "as-user-w.txt"}}) {
        SCOPED_TRACE(start.action);
        EXPECT_EQ(Run->Lines[start.action], "ok exit 0");
        const std::string quoted = "\"" + File(start.file) + "\"";
        int executed = 0;
        for (const TRecordedEvent& e : Run->Events) {
            if (e.Code == ecExecute && (EndsWith(e.Target, " child-write " + quoted) ||
                                        EndsWith(e.Target, " child-write " + File(start.file))))
                ++executed;
        }
        EXPECT_EQ(executed, 1) << Describe(Run->Events);
        // The child's own write arrives under a process id that is not the parent's.
        int written = 0;
        for (const TRecordedEvent& e : Run->Events) {
            if (e.Code == ecFile && e.Access == akWriteCreate && Lower(e.Target) == Lower(File(start.file))) {
                EXPECT_NE(e.Context, Run->Pid);
                ++written;
            }
        }
        EXPECT_EQ(written, 1) << Describe(Run->Events);
        EXPECT_TRUE(FileExists(File(start.file)));
    }

    // OpenProcess and NtOpenProcess called directly: one check each.
    char test[MAX_PATH] = {};
    const std::string testExe(test, ::GetModuleFileNameA(nullptr, test, MAX_PATH));
    ExpectAllowedAndRefused({"OpenProcess", "NtOpenProcess"});
    EXPECT_EQ(Count(ecQCheckProcess, 0, Run->Exe + " (" + Run->Pid + ")"), 2) << Describe(Run->Events);
    EXPECT_EQ(Count(ecQCheckProcess, 0, testExe + " (" + OwnPid() + ")"), 2) << Describe(Run->Events);
}

// Every registry action with an event of its own: its outcome and its one event, on a key or value below
// the test's key.
TEST_F(ProbeActions, EachRegistryActionHasItsOutcomeAndOneEvent) {
    const TActionCase belowTheTestKey[] = {
        {"RegCreateKeyExA:allow", "ok", ecRegKey, akWriteCreate, "\\NewA"},
        {"RegCreateKeyExA:refuse", "denied", ecRegKey, akWriteCreate, "\\RefuseNewA"},
        {"RegCreateKeyExW:allow", "ok", ecRegKey, akWriteCreate, "\\NewW"},
        {"RegCreateKeyExW:refuse", "denied", ecRegKey, akWriteCreate, "\\RefuseNewW"},
        // Opened with every right, to be changed: Write/Create.
        {"RegOpenKeyExA:allow", "ok", ecRegKey, akWriteCreate, ""},
        {"RegOpenKeyExA:refuse", "denied", ecRegKey, akReadOpen, "\\RefuseKeyA"},
        {"RegOpenKeyExW:allow", "ok", ecRegKey, akWriteCreate, "\\Values"},
        {"RegOpenKeyExW:refuse", "denied", ecRegKey, akReadOpen, "\\RefuseKeyW"},
        {"RegDeleteKeyExA:allow", "ok", ecRegKey, akDelete, "\\NewA"},
        {"RegDeleteKeyExA:refuse", "denied", ecRegKey, akDelete, "\\RefuseKeyA"},
        {"RegDeleteKeyExW:allow", "ok", ecRegKey, akDelete, "\\NewW"},
        {"RegDeleteKeyExW:refuse", "denied", ecRegKey, akDelete, "\\RefuseKeyW"},
        // The registry's system calls called directly, and the Win32 calls that reach keys by more than one.
        {"NtOpenKey:allow", "ok", ecRegKey, akReadOpen, "\\Values"},
        {"NtOpenKey:refuse", "denied", ecRegKey, akReadOpen, "\\RefuseNtKey"},
        {"NtCreateKey:allow", "ok", ecRegKey, akWriteCreate, "\\NtParent\\NtNew"},
        {"NtCreateKey:refuse", "denied", ecRegKey, akWriteCreate, "\\NtParent\\RefuseNtNew"},
        {"RegSetKeyValueA:allow", "ok", ecRegKey, akWriteCreate, "\\SetKV"},
        {"RegSetKeyValueA:allow", "ok", ecRegValue, akWriteCreate, "\\SetKV\\V"},
        {"RegSetKeyValueA:refuse", "denied", ecRegKey, akWriteCreate, "\\RefuseKV"},
        {"RegDeleteKeyValueA:allow", "ok", ecRegValue, akDelete, "\\KV\\DelKV"},
        {"RegDeleteKeyValueA:refuse", "denied", ecRegValue, akDelete, "\\KV\\RefuseDelKV"},
        {"RegQueryInfoKeyA:allow", "ok", ecRegKey, akReadOpen, ""},
        {"RegQueryInfoKeyA:refuse", "denied", ecRegKey, akReadOpen, "\\InfoNo"},
        {"RegRenameKey:allow", "ok", ecRegKey, akDelete, "\\RenFrom"},
        {"RegRenameKey:allow", "ok", ecRegKey, akWriteCreate, "\\RenTo"},
        {"RegRenameKey:refuse", "denied", ecRegKey, akWriteCreate, "\\RefuseRen"},
        // The values.
        {"RegQueryValueExA:refuse", "denied", ecRegValue, akReadOpen, "\\Values\\RefuseValueA"},
        {"RegQueryValueExW:refuse", "denied", ecRegValue, akReadOpen, "\\Values\\RefuseValueW"},
        {"RegSetValueExA:allow", "ok", ecRegValue, akWriteCreate, "\\Values\\SetA"},
        {"RegSetValueExA:refuse", "denied", ecRegValue, akWriteCreate, "\\Values\\RefuseSetA"},
        {"RegSetValueExW:allow", "ok", ecRegValue, akWriteCreate, "\\Values\\SetW"},
        {"RegSetValueExW:refuse", "denied", ecRegValue, akWriteCreate, "\\Values\\RefuseSetW"},
        {"RegDeleteValueA:allow", "ok", ecRegValue, akDelete, "\\Values\\SetA"},
        {"RegDeleteValueA:refuse", "denied", ecRegValue, akDelete, "\\Values\\RefuseValueA"},
        {"RegDeleteValueW:allow", "ok", ecRegValue, akDelete, "\\Values\\SetW"},
        {"RegDeleteValueW:refuse", "denied", ecRegValue, akDelete, "\\Values\\RefuseValueW"},
    };
    for (const TActionCase& c : belowTheTestKey)
        ExpectAction(c.action, c.outcome, c.code, c.access, kKeyPath + c.target);
    ExpectAction("NtOpenKey:classes", "ok", ecRegKey, akReadOpen, "HKEY_CLASSES_ROOT\\CLSID");
}

TEST_F(ProbeActions, RegistryKeys) {
    ExpectAllowedAndRefused({"RegEnumKeyExA", "RegEnumKeyExW"});
    EXPECT_EQ(Count(ecRegKey, akEnum, kKeyPath), 2) << Describe(Run->Events);
    EXPECT_EQ(Count(ecRegKey, akEnum, kKeyPath + "\\EnumNo"), 2) << Describe(Run->Events);

    for (const char* kept : {"\\RefuseKeyA", "\\RefuseKeyW"}) EXPECT_TRUE(KeyExists(kept)) << kept;
    for (const char* gone : {"\\RefuseNewA", "\\RefuseNewW", "\\NewA", "\\NewW"}) EXPECT_FALSE(KeyExists(gone)) << gone;
}

// The registry's system calls called directly, and the Win32 calls that reach keys by more than one.
TEST_F(ProbeActions, RegistryAtTheSystemCalls) {
    // A listing through every entry is one action.
    EXPECT_EQ(Run->Lines["RegEnumKeyExA:all"], "ok 3");
    EXPECT_EQ(Count(ecRegKey, akEnum, kKeyPath + "\\EnumAll"), 1) << Describe(Run->Events);

    for (const char* made : {"\\NtParent\\NtNew", "\\RenTo", "\\RenKeep"}) EXPECT_TRUE(KeyExists(made)) << made;
    for (const char* gone : {"\\NtParent\\RefuseNtNew", "\\RefuseKV", "\\RenFrom", "\\RefuseRen"})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    EXPECT_TRUE(ValueExistsIn("\\SetKV", "V"));
    EXPECT_FALSE(ValueExistsIn("\\KV", "DelKV"));
    EXPECT_TRUE(ValueExistsIn("\\KV", "RefuseDelKV"));
}

TEST_F(ProbeActions, RegistryValues) {
    const std::string values = kKeyPath + "\\Values";
    ExpectAllowedAndRefused({"RegQueryValueExA", "RegQueryValueExW", "RegEnumValueA", "RegEnumValueW"});
    EXPECT_EQ(Count(ecRegValue, akReadOpen, values + "\\ReadMe"), 2) << Describe(Run->Events);
    EXPECT_EQ(Count(ecRegValue, akEnum, values), 2) << Describe(Run->Events);
    EXPECT_EQ(Count(ecRegValue, akEnum, kKeyPath + "\\EnumNo"), 2) << Describe(Run->Events);

    for (const char* kept : {"RefuseValueA", "RefuseValueW"}) EXPECT_TRUE(ValueExists(kept)) << kept;
    for (const char* gone : {"RefuseSetA", "RefuseSetW", "SetA", "SetW"}) EXPECT_FALSE(ValueExists(gone)) << gone;
}

}  // namespace
}  // namespace tamo::testing
