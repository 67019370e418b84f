// Programs that run before the monitor starts: they get the probe when it starts, pass it on to what
// they start, and stop passing it on when it has gone. Both machines' launchers.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProbeTestSupport.h"
#include "tamo/EventRecord.h"
#include "tamo/Json.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/SessionRecord.h"

namespace tamo::testing {
namespace {

constexpr char kFileSystemObject[] = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
constexpr DWORD kAnswerTimeoutMs = 90000;
constexpr DWORD kAttachTimeoutMs = 90000;

// A monitor's rule that refuses the file-system object and lets everything else be.
std::int32_t RefuseTheFileSystemObject(const TRecordedEvent& e) {
    return e.Code == ecCreateObject && e.Target == kFileSystemObject ? kReplyRefused : kReplyNoObjection;
}

// A running program of the user's that the test tells what to do, line by line.
class TLauncher : public TLineDrivenProgram {
public:
    explicit TLauncher(const std::string& program) : TLineDrivenProgram(BinFolder() + program, kAnswerTimeoutMs) {}
};

// `tamorun --status`'s line for the process, empty when it lists none.
std::string StatusOf(DWORD processId) {
    const TRunResult status = RunTamorun("--status", 60000);
    const std::string id = std::to_string(processId);
    std::size_t at = 0;
    while (at < status.Output.size()) {
        std::size_t end = status.Output.find('\n', at);
        if (end == std::string::npos)
            end = status.Output.size();
        const std::string line = status.Output.substr(at, end - at);
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, id.size() + 1, id + " ") == 0)
            return line;
        at = end + 1;
    }
    return {};
}

// Waits until the status says `reach` for the process; the last status line seen otherwise.
::testing::AssertionResult Becomes(DWORD processId, const std::string& reach) {
    const DWORD started = ::GetTickCount();
    std::string line;
    while (::GetTickCount() - started < kAttachTimeoutMs) {
        line = StatusOf(processId);
        if (line.find("  " + reach + " ") != std::string::npos)
            return ::testing::AssertionSuccess();
        ::Sleep(200);
    }
    return ::testing::AssertionFailure() << "process " << processId << " is not " << reach << ": [" << line << "]";
}

// A value of this user's TamoWatch settings for the scope of a test; the old one comes back after.
class TSetting {
public:
    TSetting(const char* name, DWORD type, const std::string& bytes) : name_(name) {
        ::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoWatch", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                          nullptr);
        DWORD size = 0;
        if (::RegQueryValueExA(key_, name, nullptr, &oldType_, nullptr, &size) == ERROR_SUCCESS) {
            old_.resize(size);
            ::RegQueryValueExA(key_, name, nullptr, &oldType_, reinterpret_cast<BYTE*>(old_.data()), &size);
            hadOld_ = true;
        }
        ::RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
    }
    ~TSetting() {
        if (hadOld_)
            ::RegSetValueExA(key_, name_.c_str(), 0, oldType_, reinterpret_cast<const BYTE*>(old_.data()),
                             static_cast<DWORD>(old_.size()));
        else
            ::RegDeleteValueA(key_, name_.c_str());
        ::RegCloseKey(key_);
    }
    TSetting(const TSetting&) = delete;
    TSetting& operator=(const TSetting&) = delete;

private:
    std::string name_;
    HKEY key_ = nullptr;
    std::string old_;
    DWORD oldType_ = 0;
    bool hadOld_ = false;
};

std::string MultiString(const std::vector<std::string>& strings) {
    std::string value;
    for (const std::string& one : strings) value.append(one).push_back('\0');
    value.push_back('\0');
    return value;
}

std::string Text(const std::string& text) {
    return text + '\0';
}

// Every journal file of the folder, one after the other.
std::string JournalText(const std::string& folder) {
    std::string text;
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder + "\\*.jsonl").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return text;
    do text += ReadWholeFile(folder + "\\" + found.cFileName);
    while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return text;
}

bool NamesProgram(const TRecordedEvent& e, const std::string& fileName) {
    const std::string subject = Lower(e.Subject);
    return subject.size() >= fileName.size() &&
           subject.compare(subject.size() - fileName.size(), fileName.size(), Lower(fileName)) == 0;
}

int CountBySubject(const std::vector<TRecordedEvent>& events, const std::string& fileName) {
    int count = 0;
    for (const TRecordedEvent& e : events) count += NamesProgram(e, fileName) ? 1 : 0;
    return count;
}

int CreationsByScriptHost(const std::vector<TRecordedEvent>& events) {
    int count = 0;
    for (const TRecordedEvent& e : events)
        count += e.Code == ecCreateObject && e.Target == kFileSystemObject && NamesProgram(e, "cscript.exe") ? 1 : 0;
    return count;
}

struct TMachineCase {
    const char* Launcher;
    const char* Spawner;
    const char* OwnLibraries;  // a folder of libraries named as the monitor's and that machine's probe
    const char* ProbeFile;
};

class SessionWatch : public ::testing::TestWithParam<TMachineCase> {
protected:
    std::string ScriptCommand(const std::string& output) {
        const std::string script = folder_.File("write.vbs");
        if (!FileExists(script))
            WriteWholeFile(script, kWriteScript);
        return "cscript.exe //nologo \"" + script + "\" \"" + output + "\"";
    }
    std::string FileName(const std::string& path) const { return path.substr(path.find_last_of('\\') + 1); }

    TScratchFolder folder_;
};

TEST_P(SessionWatch, ScriptStartedByARunningProgramIsAsked) {
    TLauncher launcher(GetParam().Launcher);
    ASSERT_NE(launcher.Id(), 0u);
    ASSERT_EQ(launcher.Tell("probes"), "probes 0");
    std::atomic<int> asked{0};
    TTestMonitor monitor(
        [&](const TRecordedEvent& e) {
            if (e.Code != ecCreateObject || e.Target != kFileSystemObject)
                return kReplyNoObjection;
            return ++asked == 1 ? kReplyRefused : kReplyNoObjection;  // No first, then Yes
        },
        0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "followed"));

    const std::string refused = folder_.File("refused.txt");
    EXPECT_EQ(launcher.Tell("run " + ScriptCommand(refused)), "exit 3");
    EXPECT_FALSE(FileExists(refused));
    const std::string allowed = folder_.File("allowed.txt");
    EXPECT_EQ(launcher.Tell("run " + ScriptCommand(allowed)), "exit 0");
    EXPECT_TRUE(FileExists(allowed));
    const auto events = monitor.Events();
    EXPECT_EQ(CreationsByScriptHost(events), 2) << Describe(events);
    // A followed program reports nothing of its own.
    EXPECT_EQ(CountBySubject(events, FileName(launcher.Program())), 0) << Describe(events);
}

TEST_P(SessionWatch, ProgramNotInWatchIsFollowedAndWhatItStartsIsWatched) {
    TLauncher launcher(GetParam().Launcher);
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyNoObjection; }, 0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
    const std::string output = folder_.File("out.txt");
    const std::string own = folder_.File("own.txt");
    EXPECT_EQ(launcher.Tell("write " + own), "written");
    EXPECT_EQ(launcher.Tell("run \"" + BinFolder() + GetParam().Spawner + "\" " + ScriptCommand(output)), "exit 0");
    EXPECT_TRUE(FileExists(output));
    // The child got the probe before it ran, and passed it on in turn.
    EXPECT_EQ(launcher.Tell("run \"" + launcher.Program() + "\" --has-probe"), "exit 1");
    const auto events = monitor.Events();
    EXPECT_EQ(CreationsByScriptHost(events), 1) << Describe(events);
    EXPECT_EQ(CountBySubject(events, GetParam().Spawner), 0) << Describe(events);
    EXPECT_EQ(CountBySubject(events, FileName(launcher.Program())), 0) << Describe(events);
}

// A running program that `Watch` names, or every one with `*`: its own later calls are logged.
void ExpectWatchedInFull(const std::string& launcherProgram, const std::vector<std::string>& watchEntries,
                         const std::string& own) {
    TLauncher launcher(launcherProgram);
    std::vector<std::string> entries;
    for (const std::string& entry : watchEntries) entries.push_back(entry.empty() ? launcher.Program() : entry);
    const TSetting watch("Watch", REG_MULTI_SZ, MultiString(entries));
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyNoObjection; }, 0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "watched"));
    EXPECT_EQ(launcher.Tell("write " + own), "written");
    const std::string program = launcher.Program().substr(launcher.Program().find_last_of('\\') + 1);
    const auto logged = [&] {
        for (const TRecordedEvent& e : monitor.Events())
            if (Lower(e.Target) == Lower(own) && NamesProgram(e, program) && e.Context == std::to_string(launcher.Id()))
                return true;
        return false;
    };
    // File events are not waited for by the monitor: they may arrive after the call has returned.
    bool seen = false;
    for (const DWORD started = ::GetTickCount(); !(seen = logged()) && ::GetTickCount() - started < kAnswerTimeoutMs;)
        ::Sleep(50);
    EXPECT_TRUE(seen) << Describe(monitor.Events());
}

TEST_P(SessionWatch, RunningProgramNamedInWatchIsWatchedInFull) {
    ExpectWatchedInFull(GetParam().Launcher, {"", "cscript.exe"}, folder_.File("own.txt"));  // "": its full path
}

// `*` gives every program of the session the probe in full, Wine's own among them: this runs in a
// Wine prefix of its own, so that no other test meets those probes.
TEST_P(SessionWatch, EveryProgramIsWatchedWithAStar) {
    ExpectWatchedInFull(GetParam().Launcher, {"*"}, folder_.File("own.txt"));
}

TEST_P(SessionWatch, ClosedMonitorLetsScriptsRunAndAReopenedOneUsesTheProbesInPlace) {
    TLauncher launcher(GetParam().Launcher);
    {
        TTestMonitor first([](const TRecordedEvent&) { return kReplyRefused; }, 0);
        ASSERT_TRUE(first.Installed());
        ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
        first.Close();
        const std::string unasked = folder_.File("unasked.txt");
        EXPECT_EQ(launcher.Tell("run " + ScriptCommand(unasked)), "exit 0");
        EXPECT_TRUE(FileExists(unasked));
        EXPECT_EQ(launcher.Tell("run \"" + launcher.Program() + "\" --has-probe"), "exit 0");
        EXPECT_EQ(CreationsByScriptHost(first.Events()), 0) << Describe(first.Events());
    }
    TTestMonitor second(RefuseTheFileSystemObject, 0);
    ASSERT_TRUE(second.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
    EXPECT_EQ(launcher.Tell("probes"), "probes 1");
    const std::string refused = folder_.File("refused.txt");
    EXPECT_EQ(launcher.Tell("run " + ScriptCommand(refused)), "exit 3");
    EXPECT_FALSE(FileExists(refused));
    EXPECT_EQ(CreationsByScriptHost(second.Events()), 1) << Describe(second.Events());
}

TEST_P(SessionWatch, ReportingOffStopsThePassingOn) {
    TLauncher launcher(GetParam().Launcher);
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyRefused; }, 0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
    monitor.DisableReporting();
    EXPECT_EQ(launcher.Tell("run \"" + launcher.Program() + "\" --has-probe"), "exit 0");
    const std::string unasked = folder_.File("unasked.txt");
    EXPECT_EQ(launcher.Tell("run " + ScriptCommand(unasked)), "exit 0");
    EXPECT_TRUE(FileExists(unasked));
}

// A library's name makes no monitor and no probe: a running program with a TAMO1.DLL or a probe's file
// of its own is followed like any other, and listed so, and what it starts is asked about.
TEST_P(SessionWatch, AProgramWithALibraryNamedLikeOursIsFollowedAndWhatItStartsIsAsked) {
    for (const std::string library : {std::string("TAMO1.DLL"), std::string(GetParam().ProbeFile)}) {
        SCOPED_TRACE(library);
        TLauncher launcher(GetParam().Launcher);
        ASSERT_EQ(launcher.Tell("load " + BinFolder() + GetParam().OwnLibraries + "\\" + library), "loaded");
        TTestMonitor monitor(RefuseTheFileSystemObject, 0);
        ASSERT_TRUE(monitor.Installed());
        ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
        // The probe beside a library of its own of the probe's name.
        EXPECT_EQ(launcher.Tell("probes"), library == "TAMO1.DLL" ? "probes 1" : "probes 2");
        const std::string refused = folder_.File("refused.txt");
        EXPECT_EQ(launcher.Tell("run " + ScriptCommand(refused)), "exit 3");
        EXPECT_FALSE(FileExists(refused));
        EXPECT_EQ(CreationsByScriptHost(monitor.Events()), 1) << Describe(monitor.Events());
        monitor.Close();
    }
}

// The session's record says what only the monitor may say. One that the monitor did not write (here it
// names another process as its maker, with reporting off) is not its word: while the monitor runs, what
// a followed program starts is watched in full and asks the monitor itself.
TEST_P(SessionWatch, ARecordThatIsNotTheMonitorsWordIsNotTaken) {
    TLauncher launcher(GetParam().Launcher);
    TTestMonitor monitor(RefuseTheFileSystemObject, 0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
    std::string error;
    const std::optional<std::string> name = SessionRecordName(error);
    ASSERT_TRUE(name) << error;
    const TUniqueKernelHandle section(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, name->c_str()));
    ASSERT_TRUE(section);
    const TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(TSessionLayout)));
    ASSERT_TRUE(view);
    auto* layout = static_cast<TSessionLayout*>(view.Get());
    layout->MonitorId = launcher.Id();
    ::InterlockedExchange(&layout->Reporting, 0);

    const std::string refused = folder_.File("refused.txt");
    EXPECT_EQ(launcher.Tell("run " + ScriptCommand(refused)), "exit 3");
    EXPECT_FALSE(FileExists(refused));
    EXPECT_EQ(CreationsByScriptHost(monitor.Events()), 1) << Describe(monitor.Events());
    // The forger's word is not taken for what the probes say either.
    EXPECT_NE(RunTamorun("--status", 60000).Output.find("is not its own"), std::string::npos);
}

TEST_P(SessionWatch, ProcessThatCannotBeOpenedIsNamed) {
    TLauncher launcher(GetParam().Launcher);
    ASSERT_EQ(launcher.Tell("hide"), "hidden");
    TScratchFolder journal;
    const TSetting journalOn("Journal", REG_SZ, Text("1"));
    const TSetting journalFolder("JournalFolder", REG_SZ, Text(journal.Path()));
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyNoObjection; }, 0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "not reached"));
    const std::string line = StatusOf(launcher.Id());
    EXPECT_NE(line.find("cannot be opened"), std::string::npos) << line;
    EXPECT_EQ(launcher.Tell("probes"), "probes 0");
    // The journal names it too, with the system's reason, once the attaching has come to it.
    const std::string program = launcher.Program().substr(launcher.Program().find_last_of('\\') + 1);
    const std::string named =
        Lower("session: not reached: " + program + " (" + std::to_string(launcher.Id()) + ") cannot be opened: ");
    std::string text;
    for (const DWORD started = ::GetTickCount(); ::GetTickCount() - started < kAttachTimeoutMs; ::Sleep(100)) {
        text = Lower(JournalText(journal.Path()));
        if (text.find(named) != std::string::npos)
            break;
    }
    EXPECT_NE(text.find(named), std::string::npos) << text;
    monitor.Close();
}

// The journal's lines as objects, in their order.
std::vector<TJsonValue> JournalObjects(const std::string& folder) {
    std::vector<TJsonValue> objects;
    const std::string text = JournalText(folder);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        if (std::optional<TJsonValue> value = ParseJson(std::string_view(text).substr(at, end - at)))
            objects.push_back(std::move(*value));
        at = end + 1;
    }
    return objects;
}

std::string Member(const TJsonValue& object, const char* name) {
    const TJsonValue* value = object.Find(name);
    return value && !value->IsNull() ? value->Text : std::string();
}

bool EndsWith(const std::string& text, const std::string& end) {
    const std::string lower = Lower(text);
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), Lower(end)) == 0;
}

constexpr char kSpawnScript[] =
    "Set sh = CreateObject(\"WScript.Shell\")\r\n"
    "For i = 1 To 2\r\n"
    "  code = sh.Run(\"\"\"\" & WScript.Arguments(0) & \"\"\" --rewrite-and-write \"\"\" & WScript.Arguments(1) & i "
    "& \"\"\"\", 0, True)\r\n"
    "  If code <> 0 Then WScript.Quit 10 + code\r\n"
    "Next\r\n"
    "WScript.Quit 0\r\n";

// A followed launcher starts a script host with a command line, which starts a program twice: the
// journal names the three kinds of process with their parents and command lines, every event says
// whose it is, and tamojournal finds exactly that subtree.
TEST_P(SessionWatch, EveryEventSaysWhoseItIsAndTheJournalHoldsTheTree) {
    TScratchFolder journal;
    const TSetting journalOn("Journal", REG_SZ, Text("1"));
    const TSetting journalFolder("JournalFolder", REG_SZ, Text(journal.Path()));
    TLauncher launcher(GetParam().Launcher);
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyNoObjection; }, 0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
    const std::string script = folder_.File("spawn.vbs");
    WriteWholeFile(script, kSpawnScript);
    const std::string output = folder_.File("out");
    const std::string command =
        "cscript.exe //nologo \"" + script + "\" \"" + launcher.Program() + "\" \"" + output + "\"";
    ASSERT_EQ(launcher.Tell("run " + command), "exit 0");
    ASSERT_TRUE(FileExists(output + "1"));
    ASSERT_TRUE(FileExists(output + "2"));

    // Each ended child's exit is written once it has ended and its events are in.
    std::vector<TJsonValue> lines;
    const auto exits = [&] {
        int count = 0;
        for (const TJsonValue& line : lines) count += Member(line, "record") == "exit" ? 1 : 0;
        return count;
    };
    for (const DWORD started = ::GetTickCount(); ::GetTickCount() - started < kAnswerTimeoutMs; ::Sleep(200)) {
        lines = JournalObjects(journal.Path());
        if (exits() >= 3)
            break;
    }
    monitor.Close();
    lines = JournalObjects(journal.Path());

    std::map<std::string, const TJsonValue*> records;  // by key
    const TJsonValue* launcherRecord = nullptr;
    const TJsonValue* hostRecord = nullptr;
    std::vector<const TJsonValue*> children;
    int events = 0;
    for (const TJsonValue& line : lines) {
        const std::string key = Member(line, "key");
        if (Member(line, "record") == "process") {
            EXPECT_EQ(records.count(key), 0u) << "one record per process: " << key;
            records[key] = &line;
            if (Member(line, "pid") == std::to_string(launcher.Id()))
                launcherRecord = &line;
            else if (EndsWith(Member(line, "image"), "\\cscript.exe"))
                hostRecord = &line;
            else if (EndsWith(Member(line, "image"), GetParam().Launcher))
                children.push_back(&line);
        } else if (line.Find("code")) {
            ++events;
            // Every event carries its process's key, whose record came before it.
            EXPECT_FALSE(key.empty()) << Member(line, "subject") << " " << Member(line, "target");
            EXPECT_EQ(records.count(key), 1u) << key;
        }
    }
    EXPECT_GT(events, 0);
    ASSERT_TRUE(launcherRecord && hostRecord) << JournalText(journal.Path());
    ASSERT_EQ(children.size(), 2u) << JournalText(journal.Path());
    EXPECT_EQ(Member(*launcherRecord, "watched"), "followed");
    EXPECT_EQ(Member(*hostRecord, "parentKey"), Member(*launcherRecord, "key"));
    EXPECT_EQ(Member(*hostRecord, "watched"), "watch entry");
    EXPECT_NE(Member(*hostRecord, "commandLine").find("spawn.vbs"), std::string::npos)
        << Member(*hostRecord, "commandLine");
    for (const TJsonValue* child : children) {
        EXPECT_EQ(Member(*child, "parentKey"), Member(*hostRecord, "key"));
        EXPECT_EQ(Member(*child, "watched"), "watched parent");
        // What its parent gave it, not what it says of itself once it runs.
        const std::string given = Member(*child, "commandLine");
        EXPECT_NE(given.find("--rewrite-and-write"), std::string::npos) << given;
        EXPECT_EQ(given.find("innocent"), std::string::npos) << given;
        EXPECT_EQ(Member(*child, "machine"),
                  std::string(GetParam().Launcher).find("64") != std::string::npos ? "x64" : "x86");
    }
    // Two processes, two keys, whether or not the system gave the second the first one's id.
    EXPECT_NE(Member(*children[0], "key"), Member(*children[1], "key"));
    // Each child's write is its own, under its own key.
    for (int i = 0; i < 2; ++i) {
        const std::string target = Lower(output + std::to_string(i + 1));
        bool found = false;
        for (const TJsonValue& line : lines)
            if (line.Find("code") && Lower(Member(line, "target")) == target &&
                Member(line, "key") == Member(*children[i], "key"))
                found = true;
        EXPECT_TRUE(found) << target;
    }

    // The subtree, and nothing else, by the script's name in the host's command line.
    const std::string tamojournal = "\"" + BinFolder() + "tamojournal.exe\" --folder \"" + journal.Path() + "\"";
    const TRunResult tree = RunProgram(tamojournal + " --tree --within spawn.vbs", 60000);
    ASSERT_EQ(tree.ExitCode, 0u) << tree.Errors;
    EXPECT_EQ(tree.Output.rfind(Member(*hostRecord, "key") + "  pid ", 0), 0u) << tree.Output;
    for (const TJsonValue* child : children)
        EXPECT_NE(tree.Output.find("\n  " + Member(*child, "key") + "  pid "), std::string::npos) << tree.Output;
    EXPECT_EQ(CountOf(tree.Output, "\n"), 3) << tree.Output;
    const TRunResult within = RunProgram(tamojournal + " --format json --within spawn.vbs", 60000);
    ASSERT_EQ(within.ExitCode, 0u) << within.Errors;
    EXPECT_EQ(within.Output.find("\"key\":\"" + Member(*launcherRecord, "key") + "\""), std::string::npos);
    for (const TJsonValue* child : children)
        EXPECT_NE(within.Output.find("\"key\":\"" + Member(*child, "key") + "\""), std::string::npos) << within.Output;
    const TRunResult parent = RunProgram(tamojournal + " --format json --parent spawn.vbs", 60000);
    EXPECT_EQ(parent.Output.find("\"key\":\"" + Member(*hostRecord, "key") + "\""), std::string::npos);
}

// At the objects level a script host's object creation is asked about as in full, and nothing of its
// files or registry is reported.
TEST_P(SessionWatch, ProgramWatchedAtTheObjectsLevelIsAskedAboutObjectsAlone) {
    const TSetting watch("Watch", REG_MULTI_SZ, MultiString({"cscript.exe:objects"}));
    TLauncher launcher(GetParam().Launcher);
    TTestMonitor monitor(RefuseTheFileSystemObject, 0);
    ASSERT_TRUE(monitor.Installed());
    ASSERT_TRUE(Becomes(launcher.Id(), "followed"));
    const std::string refused = folder_.File("refused.txt");
    EXPECT_EQ(launcher.Tell("run " + ScriptCommand(refused)), "exit 3");
    EXPECT_FALSE(FileExists(refused));
    const auto events = monitor.Events();
    EXPECT_EQ(CreationsByScriptHost(events), 1) << Describe(events);
    int ownFileCalls = 0;
    for (const TRecordedEvent& e : events)
        ownFileCalls +=
            NamesProgram(e, "cscript.exe") && (e.Code == ecFile || e.Code == ecRegKey || e.Code == ecRegValue);
    // Its script, its registry and its libraries were all read, and none of it is reported.
    EXPECT_EQ(ownFileCalls, 0) << Describe(events);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, SessionWatch,
    ::testing::Values(TMachineCase{"session_launcher.exe", "probe_spawn.exe", "session_own", "TamoProbe.dll"},
                      TMachineCase{"session_launcher64.exe", "probe_spawn64.exe", "session_own64", "TamoProbe64.dll"}),
    [](const ::testing::TestParamInfo<TMachineCase>& info) {
        return std::string(info.param.Launcher).find("64") != std::string::npos ? "X64" : "X86";
    });

}  // namespace
}  // namespace tamo::testing
