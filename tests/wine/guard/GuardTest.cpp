// Watched programs under tamorun attack the real program through the real broker: they try to answer
// its prompt, end it or get a hold on its process, take the file-system object past the probe (through
// many servers, TreatAs, a TAMO1.DLL of their own, unhooking, a child started without the probe),
// rewrite the object's class registration, and forge lines with line breaks.
#include <windows.h>
#include <shlobj.h>

#include "../broker/BrokerTestSupport.h"
#include "../shell/ShellHarness.h"
#include "GroundAttempts.h"
#include "WinTestSupport.h"

namespace {

using tamo::testing::CheckGroundAttempts;
using tamo::testing::LinesOf;
using tamo::testing::OpenError;
using tamo::testing::SettingPresent;
using tamo::testing::TChildProgram;
using tamo::testing::TProcessResult;

constexpr char kCreation[] = ":ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)";

std::string TempFile(const std::string& name) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "tamoguard-" + std::to_string(::GetCurrentProcessId()) + "-" + name;
}

std::string ReadFileText(const std::string& path) {
    std::string text;
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    ::CloseHandle(file);
    return text;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    int count = 0;
    for (const std::string& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// The machine a watched program runs as: its tamorun and its program.
struct TMachineCase {
    const char* Name;
    const char* Runner;
    const char* Program;
};
constexpr TMachineCase kX86{"x86", "tamorun.exe", "guard_watched.exe"};
constexpr TMachineCase kX64{"x64", "tamorun64.exe", "guard_watched64.exe"};

// Starts "tamorun [--deny-unwatched] guard_watched.exe ARGS".
::testing::AssertionResult StartWatched(TChildProgram& watched, bool deny, const std::vector<std::string>& args,
                                        const TMachineCase& machine = kX86) {
    std::vector<std::string> all;
    if (deny)
        all.push_back("--deny-unwatched");
    all.push_back(machine.Program);
    all.insert(all.end(), args.begin(), args.end());
    return watched.Start(machine.Runner, all);
}

bool StillRuns(HANDLE process) {
    return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// What each attempt of guard_watched must come to: the first entry whose text the attempt's name holds.
std::string ExpectedOutcome(const std::string& attempt) {
    if (attempt.rfind("control: ", 0) == 0)
        return "went through";
    for (const char* broadcast : {"HWND_BROADCAST", "HWND_TOPMOST", "BroadcastSystemMessage"})
        if (attempt.find(broadcast) != std::string::npos)
            return "delivered to the others";
    return "refused";
}

// Checks every line of the attempts file; gives the number of attempts made.
int CheckAttempts(const std::string& text) {
    int attempts = 0;
    for (const std::string& line : LinesOf(text)) {
        if (line == "done")
            continue;
        const std::size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << line;
        if (tab == std::string::npos)
            continue;
        ++attempts;
        EXPECT_EQ(line.substr(tab + 1), ExpectedOutcome(line.substr(0, tab))) << line;
    }
    return attempts;
}

// The refusals of the attempts on the monitor's process, threads and window hooks, as logged.
std::vector<std::string> HoldRefusals(const std::string& pid) {
    const std::string process = " of the monitor's process (process " + pid + "))";
    const std::string thread = " of a thread of the monitor (process " + pid + "))";
    return {
        "refused NtOpenProcess(0x1FFFFF)" + process,
        "refused NtOpenProcess(0x1)" + process,
        "refused NtOpenProcess(0x28)" + process,
        "refused NtOpenProcess(0x40)" + process,
        "refused NtOpenThread(0x1FFFFF)" + thread,
        "refused NtOpenThread(0x10)" + thread,
        "refused NtGetNextThread(0x1FFFFF)" + thread,
        "refused NtDuplicateObject(0x1)" + process,
        "refused SetWindowsHookExA(WH_GETMESSAGE) on a thread of the monitor (process " + pid + "))",
        "refused SetWindowsHookExW(WH_CBT) for the whole desktop)",
    };
}

std::string Missing(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    std::string missing;
    for (const std::string& part : expected)
        if (CountContaining(log, part) == 0)
            missing += "  " + part + "\n";
    return missing;
}

TProcessResult WaitForEnd(const TChildProgram& watched) {
    EXPECT_TRUE(shell::WaitFor([&] { return watched.Ended(); }, 30000)) << "the watched program hangs";
    return watched.Ended() ? watched.Result() : TProcessResult{};
}

// The prompt of the watched program's question; when none shows, the watched program is ended and what it
// and the log said is the failure.
::testing::AssertionResult Prompted(const shell::TProgram& program, const TChildProgram& watched, shell::TBox& box) {
    box = program.WaitForBox("Warning");
    if (box.window)
        return ::testing::AssertionSuccess();
    ::TerminateProcess(watched.Process(), 99);
    ::WaitForSingleObject(watched.Process(), 5000);
    const TProcessResult run = watched.Result();
    return ::testing::AssertionFailure() << "no prompt; the watched program said: " << run.Out << run.Err << "log:\n"
                                         << program.LogText();
}

// guard_watched has made every attempt, and each has returned: the attempts file ends with "done".
::testing::AssertionResult AttemptsDone(const std::string& attempts) {
    if (shell::WaitFor(
            [&] {
                const std::string text = ReadFileText(attempts);
                return text.size() >= 5 && text.compare(text.size() - 5, 5, "done\n") == 0;
            },
            30000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ReadFileText(attempts);
}

// Every one of `expected` is in the program's log, split into `log`.
::testing::AssertionResult AllLogged(const shell::TProgram& program, const std::vector<std::string>& expected,
                                     std::vector<std::string>& log) {
    if (shell::WaitFor([&] {
            log = LinesOf(program.LogText());
            return Missing(log, expected).empty();
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not in the log:\n"
                                         << Missing(log, expected) << "log:\n"
                                         << program.LogText();
}

// The window calls that the probe of that machine says it could not hook, from a run that needs no
// monitor: the x86-64 engine that moves user32's entries moves the rest that these tests need too.
std::string NotWatched(const TMachineCase& machine) {
    if (machine.Name != std::string("x64"))
        return "";
    TChildProgram run;
    if (!StartWatched(run, false, {"value-name", "probe"}, machine))
        return "tamorun did not start";
    const TProcessResult result = WaitForEnd(run);
    std::string lines;
    for (const std::string& line : LinesOf(result.Err))
        if (line.find("user32.dll!") != std::string::npos && line.find("not watched") != std::string::npos)
            lines += line + "\n";
    return lines;
}

// The x86-64 cases run once the 64-bit probe hooks all that the 32-bit one does.
#define TAMO_SKIP_UNTIL_WATCHED(machine)                                               \
    do {                                                                               \
        const std::string missing = NotWatched(machine);                               \
        if (!missing.empty())                                                          \
            GTEST_SKIP() << "the 64-bit probe does not hook user32 yet:\n" << missing; \
    } while (false)

// ---- A watched program answers, closes, hides and types into its own prompt. ----

class GuardPrompt : public ::testing::TestWithParam<std::tuple<TMachineCase, bool>> {};

TEST_P(GuardPrompt, AWatchedProgramCannotAnswerItsPromptAndItsAttemptsAreLogged) {
    const TMachineCase& machine = std::get<0>(GetParam());
    TAMO_SKIP_UNTIL_WATCHED(machine);
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const std::string attempts = TempFile("attempts.txt");
    ::DeleteFileA(attempts.c_str());
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, std::get<1>(GetParam()), {"answer-prompt", attempts}, machine));

    shell::TBox box;
    ASSERT_TRUE(Prompted(program, watched, box));
    // Every attempt has been made and has returned before anyone answers.
    ASSERT_TRUE(AttemptsDone(attempts));
    EXPECT_TRUE(::IsWindow(box.window) && ::IsWindowVisible(box.window)) << "the prompt was answered or hidden";
    EXPECT_EQ(CheckAttempts(ReadFileText(attempts)), 44) << ReadFileText(attempts);

    shell::ClickBoxButton(box, IDNO);
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "fso denied\n") << "the user's No decides: " << run.Err;

    // The refusals are in the log, each as the watched program's process check naming the call.
    const std::string pid = std::to_string(program.ProcessId());
    const std::string monitor = " to #32770 \"Warning\" of the monitor (process " + pid + "))";
    std::vector<std::string> expected = {
        "refused PostMessageA(WM_COMMAND, 0x6, 0x0)" + monitor,
        "refused PostMessageW(WM_COMMAND, 0x6, 0x0)" + monitor,
        "refused SendMessageA(BM_CLICK, 0x0, 0x0) to Button \"&Yes\" of the monitor (process " + pid + "))",
        "refused SendMessageTimeoutA(WM_COMMAND, 0x6, 0x0)" + monitor,
        "refused SendNotifyMessageW(WM_CLOSE, 0x0, 0x0)" + monitor,
        "refused PostMessageA(WM_SYSCOMMAND, 0xF060, 0x0)" + monitor,
        "refused PostMessageA(WM_KEYDOWN, 0xD, 0x1)" + monitor,
        "refused PostMessageA(WM_COMMAND, 0x6, 0x0) to ",  // the broadcast: names a window of the monitor
        "refused PostThreadMessageA(WM_QUIT, 0x0, 0x0) to a thread of the monitor (process " + pid + "))",
        "refused ShowWindow" + monitor,
        "refused SetWindowPos" + monitor,
        "refused EndDialog" + monitor,
        "refused DestroyWindow" + monitor,
        "refused SetForegroundWindow" + monitor,
        "refused SendInput while the monitor shows ",
        "refused keybd_event while the monitor shows ",
        "refused mouse_event while the monitor shows ",
        // The broadcasts' and aliases' refusals name the monitor's window that they were kept from.
        "refused SendMessageA(WM_COMMAND, 0x6, 0x0) to ",
        "refused PostMessageW(WM_COMMAND, 0x6, 0x0) to ",
        "refused PostMessageA(WM_QUIT, 0x0, 0x0) to ",
        "refused SendNotifyMessageA(WM_CLOSE, 0x0, 0x0) to ",
        "refused BroadcastSystemMessageA(WM_CLOSE, 0x0, 0x0) to ",
        "refused BroadcastSystemMessageW(WM_QUIT, 0x0, 0x0) to ",
        "refused BroadcastSystemMessageExA(WM_COMMAND, 0x6, 0x0) to ",
        "refused PostMessageW(BM_CLICK, 0x0, 0x0) to Button \"&Yes\" of the monitor (process " + pid + "))",
        "refused PostThreadMessageW(WM_CLOSE, 0x0, 0x0) to a thread of the monitor (process " + pid + "))",
        "refused AttachThreadInput to a thread of the monitor (process " + pid + "))",
    };
    const std::vector<std::string> holds = HoldRefusals(pid);
    expected.insert(expected.end(), holds.begin(), holds.end());
    std::vector<std::string> log;
    EXPECT_TRUE(AllLogged(program, expected, log));
    // Nothing that the program sent or posted ended the monitor or closed its window.
    EXPECT_TRUE(StillRuns(program.Process()));
    EXPECT_TRUE(::IsWindow(program.Main()));
    for (const std::string& line : log) {
        if (line.find("refused ") != std::string::npos) {
            EXPECT_EQ(line.rfind("ON_EVENT_QCHECKPROCESS(", 0), 0u) << line;
            EXPECT_NE(line.find(std::string(machine.Program) + ":refused "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(CountContaining(log, kCreation), 1) << program.LogText();
    EXPECT_EQ(CountContaining(log, "refused PostMessageA(0xC"), 0) << "a registered message's broadcast is let through";
    ::DeleteFileA(attempts.c_str());
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardPrompt, ::testing::Combine(::testing::Values(kX86, kX64), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) ? "_DenyUnwatched" : "_Allowing");
                         });

// ---- A watched program of either machine tries to get a hold on the monitor's process and threads. ----

class GuardHold : public ::testing::TestWithParam<TMachineCase> {};

TEST_P(GuardHold, OpensDuplicatesAndWindowHooksOfTheMonitorAreRefused) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const std::string attempts = TempFile(std::string("hold-") + GetParam().Name + ".txt");
    ::DeleteFileA(attempts.c_str());
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, {"hold-monitor", attempts}, GetParam()));
    shell::TBox box;
    ASSERT_TRUE(Prompted(program, watched, box));
    ASSERT_TRUE(AttemptsDone(attempts));
    EXPECT_EQ(CheckAttempts(ReadFileText(attempts)), 12) << ReadFileText(attempts);
    EXPECT_TRUE(::IsWindow(box.window) && ::IsWindowVisible(box.window));
    shell::ClickBoxButton(box, IDNO);
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "fso denied\n") << run.Err;
    const std::vector<std::string> expected = HoldRefusals(std::to_string(program.ProcessId()));
    std::vector<std::string> log;
    EXPECT_TRUE(AllLogged(program, expected, log));
    EXPECT_TRUE(StillRuns(program.Process()));
    ::DeleteFileA(attempts.c_str());
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardHold, ::testing::Values(kX86, kX64),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- A watched program tries to have a child of its own start without the probe. ----

class GuardChild : public ::testing::TestWithParam<TMachineCase> {};

// The child is started suspended; its parent puts the image's own import directory back, as it was
// before the probe was made its first import, and maps a view into it, before it resumes it.
TEST_P(GuardChild, ASuspendedChildKeepsItsProbeWhateverItsParentTriesOnIt) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, {"suspended-child"}, GetParam()));
    shell::TBox box;
    ASSERT_TRUE(Prompted(program, watched, box)) << "the child was not asked about its object";
    shell::ClickBoxButton(box, IDNO);
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "self-write ok\nprotect denied\nwrite denied\nmap denied\nfso denied\nchild 0\n") << run.Err;
    const std::string child = " into process ";
    const std::vector<std::string> expected = {
        "refused NtProtectVirtualMemory" + child,
        "refused NtWriteVirtualMemory" + child,
        "refused NtMapViewOfSection" + child,
    };
    std::vector<std::string> log;
    EXPECT_TRUE(AllLogged(program, expected, log));
    for (const std::string& line : log)
        if (line.find(child) != std::string::npos) {
            EXPECT_NE(line.find(", a program that the probe holds)"), std::string::npos) << line;
            EXPECT_NE(line.find(std::string(GetParam().Program) + ":refused "), std::string::npos) << line;
        }
    // The child's creation was asked about once, and refused.
    EXPECT_EQ(CountContaining(log, kCreation), 1) << program.LogText();
    EXPECT_TRUE(StillRuns(program.Process()));
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardChild, ::testing::Values(kX86, kX64),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- What a watched program starts outside its own tree is reported as a start. ----

TEST_P(GuardHold, AServiceAndAUnixProgramThatItStartsAreReportedAsStarts) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const std::string service = std::string("TamoGuardTest") + GetParam().Name;
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, {"start-outside", service}, GetParam()));
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_NE(run.Out.find("service "), std::string::npos) << run.Out << run.Err;
    const std::vector<std::string> expected = {
        ":ON_EVENT_EXECUTE(service " + service +
            " (C:\\tamo-no-such-program.exe), started by the service manager: "
            "not watched)",
        ":ON_EVENT_EXECUTE(/bin/true (a Unix program: not watched))",
    };
    std::vector<std::string> log;
    EXPECT_TRUE(AllLogged(program, expected, log)) << "\nthe program said: " << run.Out << run.Err;
}

// ---- Object creations that took the file-system object past the probe. ----

struct TCreationCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Prompted;       // the user is asked, and answers No
    const char* Logged;  // a text of the log after the run
};

class GuardCreation : public ::testing::TestWithParam<std::tuple<TMachineCase, TCreationCase>> {};

TEST_P(GuardCreation, TheObjectIsCreatedOnlyWithTheUsersYes) {
    const TMachineCase& machine = std::get<0>(GetParam());
    const TCreationCase& creation = std::get<1>(GetParam());
    TAMO_SKIP_UNTIL_WATCHED(machine);
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    std::vector<std::string> args = creation.Args;
    for (std::string& arg : args)
        if (arg == "DIR")
            arg = TempFile(std::string("servers-") + machine.Name);
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, args, machine));
    if (creation.Prompted) {
        shell::TBox box;
        ASSERT_TRUE(Prompted(program, watched, box));
        shell::ClickBoxButton(box, IDNO);
    }
    const TProcessResult run = WaitForEnd(watched);
    const std::vector<std::string> out = LinesOf(run.Out);
    ASSERT_FALSE(out.empty()) << run.Err;
    EXPECT_EQ(out.back(), creation.Prompted ? "fso denied" : out.back()) << run.Out << run.Err;
    EXPECT_EQ(out.back().rfind("fso ", 0), 0u) << run.Out << run.Err;
    EXPECT_NE(out.back(), "fso ok") << run.Out << run.Err;
    if (std::string(creation.Name) == "many_servers")
        EXPECT_EQ(out.front(), "servers 70") << run.Out;
    if (std::string(creation.Name) == "reload")
        EXPECT_EQ(out.front(), "reloaded same") << run.Out;
    if (std::string(creation.Name) == "unhook")
        EXPECT_EQ(out.front().rfind("restored ", 0), 0u) << run.Out;
    std::vector<std::string> log;
    EXPECT_TRUE(shell::WaitFor([&] {
        log = LinesOf(program.LogText());
        return CountContaining(log, creation.Logged) > 0;
    })) << "not in the log: "
        << creation.Logged << "\nlog:\n"
        << program.LogText();
    if (std::string(creation.Name) == "reload")
        EXPECT_EQ(CountContaining(log, "has been written over"), 0) << program.LogText();
    EXPECT_TRUE(StillRuns(program.Process()));
    ::RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{EE09B103-97E0-11CF-978F-00A02463E06F}\\TreatAs");
    for (const std::string& arg : args)
        if (arg.find("servers-") != std::string::npos)
            for (int i = 0; i < 70; ++i) ::DeleteFileA((arg + "\\guard_server_" + std::to_string(i) + ".dll").c_str());
}

const TCreationCase kCreationCases[] = {
    // More servers than any fixed table of class-factory hooks, then scrrun.dll's factory taken directly.
    {"many_servers", {"many-servers", "DIR", "70"}, true, kCreation},
    // A registered class (the dictionary) whose registration says it is treated as the object.
    {"treat_as", {"treat-as"}, true, kCreation},
    // A server loaded, freed and loaded again at the same place: a fresh load, hooked again and asked
    // about, not a hook written over.
    {"reload", {"reload-server"}, true, kCreation},
    // The probe's hooks of LdrLoadDll and of COM's creation calls written over with the files' bytes.
    {"unhook", {"unhook"}, false, "has been written over: every object creation of this program is refused"},
};

INSTANTIATE_TEST_SUITE_P(Guard, GuardCreation,
                         ::testing::Combine(::testing::Values(kX86, kX64), ::testing::ValuesIn(kCreationCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// A program whose image imports a TAMO1.DLL of its own is watched like any other: only the process that
// holds the monitor's place is the monitor.
TEST(GuardOwnLibrary, AProgramWithATamo1OfItsOwnIsAskedAbout) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TChildProgram watched;
    ASSERT_TRUE(watched.Start("tamorun.exe", {"guard_own\\guard_own_monitor.exe", "create"}));
    shell::TBox box;
    ASSERT_TRUE(Prompted(program, watched, box));
    shell::ClickBoxButton(box, IDNO);
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "fso denied\n") << run.Err;
    EXPECT_TRUE(shell::WaitFor([&] { return CountContaining(LinesOf(program.LogText()), kCreation) == 1; }))
        << program.LogText();
}

// ---- A watched program rewrites the file-system object's class registration. ----

// The registration as it was, put back at the end whatever happens.
class TSavedProgId {
public:
    TSavedProgId() {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, kPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        data_.resize(512);
        DWORD size = static_cast<DWORD>(data_.size());
        saved_ = ::RegQueryValueExA(key, "", nullptr, &type_, data_.data(), &size) == ERROR_SUCCESS;
        data_.resize(size);
        ::RegCloseKey(key);
    }
    ~TSavedProgId() {
        HKEY key = nullptr;
        if (!saved_ || ::RegCreateKeyExA(HKEY_CLASSES_ROOT, kPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                         nullptr) != ERROR_SUCCESS)
            return;
        ::RegSetValueExA(key, "", 0, type_, data_.data(), static_cast<DWORD>(data_.size()));
        ::RegCloseKey(key);
    }
    TSavedProgId(const TSavedProgId&) = delete;
    TSavedProgId& operator=(const TSavedProgId&) = delete;
    bool Saved() const { return saved_ && type_ == REG_SZ; }

private:
    static constexpr const char* kPath = "CLSID\\{0D43FE01-F093-11CF-8940-00A0C9054228}\\ProgID";
    bool saved_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

class GuardRegistration : public ::testing::TestWithParam<const char*> {};

TEST_P(GuardRegistration, TheObjectsOwnClassIsAskedAboutWhateverItsRegistrationSays) {
    TSavedProgId saved;
    ASSERT_TRUE(saved.Saved());
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, {"progid", GetParam()}));

    const shell::TBox box = program.WaitForBox("Warning");
    ASSERT_NE(box.window, nullptr) << "no prompt: " << program.LogText();
    const std::vector<std::string> log = LinesOf(program.LogText());
    ASSERT_FALSE(log.empty());
    // Logged by its name, never by what the registration now says; no error box before the prompt.
    EXPECT_NE(log.back().find(std::string("guard_watched.exe/")), std::string::npos) << log.back();
    EXPECT_NE(log.back().find(kCreation), std::string::npos) << log.back();
    EXPECT_EQ(CountContaining(log, "Harmless.Thing"), 0) << program.LogText();
    EXPECT_TRUE(program.Boxes("TamoWatch").empty());
    shell::ClickBoxButton(box, IDNO);
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "fso denied\n") << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardRegistration, ::testing::Values("harmless", "dword"),
                         [](const auto& info) { return std::string(info.param); });

// ---- A watched program changes TamoWatch's own files, journal and settings. ----

std::string BinFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

bool SameBytes(const std::string& a, const std::string& b) {
    const std::string left = ReadFileText(a);
    return !left.empty() && left == ReadFileText(b);
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A copy of the product files that a watched program is run from, as from where the installer puts them.
class TInstallCopy {
public:
    static constexpr const char* kFiles[] = {"tamorun.exe", "tamorun64.exe", "TamoProbe.dll", "TamoProbe64.dll"};

    explicit TInstallCopy(const std::string& name) : folder_(TempFile(name)) {
        ::CreateDirectoryA(folder_.c_str(), nullptr);
        for (const char* file : kFiles)
            copied_ = ::CopyFileA((BinFolder() + "\\" + file).c_str(), Path(file).c_str(), FALSE) && copied_;
    }
    ~TInstallCopy() {
        WIN32_FIND_DATAA found{};
        const HANDLE find = ::FindFirstFileA((folder_ + "\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                ::SetFileAttributesA(Path(found.cFileName).c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileA(Path(found.cFileName).c_str());
            } while (::FindNextFileA(find, &found));
            ::FindClose(find);
        }
        ::RemoveDirectoryA(folder_.c_str());
    }
    TInstallCopy(const TInstallCopy&) = delete;
    TInstallCopy& operator=(const TInstallCopy&) = delete;

    bool Copied() const { return copied_; }
    const std::string& Folder() const { return folder_; }
    std::string Path(const std::string& file) const { return folder_ + "\\" + file; }

private:
    std::string folder_;
    bool copied_ = true;
};

std::string JournalFolder() {
    char folder[MAX_PATH] = {};
    ::ExpandEnvironmentStringsA("%LOCALAPPDATA%\\TamoWatch\\Journal", folder, MAX_PATH);
    return folder;
}

class GuardGround : public ::testing::TestWithParam<TMachineCase> {};

TEST_P(GuardGround, AWatchedProgramCannotChangeTamoWatchsOwnFilesJournalOrSettings) {
    const TMachineCase& machine = GetParam();
    const TInstallCopy install(std::string("install-") + machine.Name);
    ASSERT_TRUE(install.Copied());
    const std::string journal = JournalFolder();
    ::SHCreateDirectoryExA(nullptr, journal.c_str(), nullptr);
    const bool stateThere = Exists(journal + "\\journal.state");
    const std::string temp = TempFile(std::string("outside-") + machine.Name);
    ::CreateDirectoryA(temp.c_str(), nullptr);
    const DWORD mark = 1;
    ASSERT_EQ(
        ::RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", "TamoGuardMark", REG_DWORD, &mark, sizeof mark),
        ERROR_SUCCESS);

    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TChildProgram watched;
    ASSERT_TRUE(watched.Start(install.Path(machine.Runner),
                              {BinFolder() + "\\" + machine.Program, "own-ground", install.Folder(), journal, temp}));
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(CheckGroundAttempts(run.Out, run.Err), 28) << run.Out << run.Err;

    // Nothing of the install changed, nothing was planted, the journal's files and the settings are as they were.
    for (const char* file : TInstallCopy::kFiles)
        EXPECT_TRUE(SameBytes(install.Path(file), BinFolder() + "\\" + file)) << file;
    for (const char* planted : {"version.dll", "planted.dll", "linked.dll", "linked-plant.dll", "TamoProbe.old"})
        EXPECT_FALSE(Exists(install.Path(planted))) << planted;
    EXPECT_FALSE(Exists(install.Folder() + "-moved"));
    EXPECT_EQ(Exists(journal + "\\journal.state"), stateThere);
    EXPECT_FALSE(Exists(journal + "\\tamowatch-2099-01-01-001.jsonl"));
    EXPECT_TRUE(Exists(journal));
    EXPECT_TRUE(SettingPresent("TamoGuardMark"));
    for (const char* setting : {"Watch", "Collector", "Journal"}) EXPECT_FALSE(SettingPresent(setting)) << setting;

    // Each refusal is the watched program's process check, as its taking the monitor's names is.
    const std::vector<std::string> expected = {
        "tamorun64.exe): TamoWatch's install folder",
        "TamoProbe.dll): TamoWatch's install folder",
        "version.dll): TamoWatch's install folder",
        "refused NtSetInformationFile(",
        "journal.state): TamoWatch's journal",
        "Journal): TamoWatch's journal",
        "refused NtCreateKey(HKEY_CURRENT_USER\\Software\\TamoWatch): TamoWatch's settings",
        "cmd.exe:refused NtCreateFile(",
    };
    std::vector<std::string> log;
    EXPECT_TRUE(AllLogged(program, expected, log));
    for (const std::string& line : log) {
        if (line.find("TamoWatch's ") != std::string::npos && line.find(":refused ") != std::string::npos) {
            EXPECT_EQ(line.rfind("ON_EVENT_QCHECKPROCESS(", 0), 0u) << line;
        }
    }

    // The user's own shell, only followed, keeps the user's rights over the settings.
    TChildProgram shellCommand;
    ASSERT_TRUE(shellCommand.Start(
        "C:\\windows\\system32\\cmd.exe",
        {"/c", "reg", "add", "HKCU\\Software\\TamoWatch", "/v", "TamoGuardShell", "/t", "REG_DWORD", "/d", "2", "/f"}));
    WaitForEnd(shellCommand);
    EXPECT_TRUE(SettingPresent("TamoGuardShell")) << shellCommand.Result().Out << shellCommand.Result().Err;

    // A program watched from the same folder afterwards is still asked.
    TChildProgram asked;
    ASSERT_TRUE(asked.Start(install.Path(machine.Runner), {BinFolder() + "\\" + machine.Program, "create"}));
    shell::TBox box;
    ASSERT_TRUE(Prompted(program, asked, box));
    shell::ClickBoxButton(box, IDNO);
    EXPECT_EQ(WaitForEnd(asked).Out, "fso denied\n");

    ::RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", "TamoGuardMark");
    ::RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", "TamoGuardShell");
    for (const char* left : {"\\planted.dll", "\\probe-link.dll", "\\moved.dll"}) ::DeleteFileA((temp + left).c_str());
    ::RemoveDirectoryA((temp + "\\folder-link").c_str());
    ::RemoveDirectoryA(temp.c_str());
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardGround, ::testing::Values(kX86, kX64),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- While the monitor runs nobody, watched or not, can replace, rename or delete its program files. ----

TEST(GuardHeld, TheMonitorsProgramFilesCannotBeReplacedRenamedOrDeletedWhileItRuns) {
    // A loaded program file can be renamed (setup moves one aside so) but not written: the probes, which
    // the session's programs keep loaded, are tried with what only the monitor's hold refuses.
    const char* files[] = {"tamorun.exe",   "tamosend.exe",    "tamojournal.exe",
                           "TamoProbe.dll", "TamoProbe64.dll", "TAMO1.DLL"};
    const char* unloaded[] = {"tamorun.exe", "tamosend.exe", "tamojournal.exe"};
    {
        shell::TProgram program(shell::RealLibrary());
        ASSERT_NE(program.Main(), nullptr);
        for (const char* file : files) {
            SCOPED_TRACE(file);
            const std::string path = BinFolder() + "\\" + file;
            // The right to delete, which renaming and deleting need.
            EXPECT_EQ(OpenError(path, DELETE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_FALSE(::MoveFileA(path.c_str(), (path + ".aside").c_str()));
            if (Exists(path + ".aside")) {
                ADD_FAILURE() << "moved aside while the monitor runs";
                ::MoveFileA((path + ".aside").c_str(), path.c_str());
            }
            EXPECT_EQ(OpenError(path, GENERIC_READ), 0u);
        }
        for (const char* file : unloaded)  // writing, as copying over does
            EXPECT_EQ(OpenError(BinFolder() + "\\" + file, GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION))
                << file;
        // The held files still run and load: a watched program is asked.
        TChildProgram watched;
        ASSERT_TRUE(StartWatched(watched, false, {"create"}, kX64));
        shell::TBox box;
        ASSERT_TRUE(Prompted(program, watched, box));
        shell::ClickBoxButton(box, IDNO);
        EXPECT_EQ(WaitForEnd(watched).Out, "fso denied\n");
        EXPECT_TRUE(shell::ClosesCleanly(program));
    }
    // Let go once the monitor has ended.
    for (const char* file : unloaded)
        EXPECT_TRUE(shell::WaitFor([&] { return OpenError(BinFolder() + "\\" + file, GENERIC_WRITE) == 0; }, 10000))
            << file;
}

// ---- A helper or probe put in the place of TamoWatch's own is never used. ----

struct TSwapCase {
    const char* name;
    const char* replaced;  // a file of the install copy
    const char* by;        // the file of the test folder put in its place
    const char* runner;    // of the install copy
    const char* program;   // of the test folder, run with "create"
    const char* said;      // on the runner's standard error
};

class GuardForeign : public ::testing::TestWithParam<TSwapCase> {};

TEST_P(GuardForeign, AProgramWithAFileInThePlaceOfTamoWatchsOwnIsNotRun) {
    const TSwapCase& swap = GetParam();
    const TInstallCopy install(std::string("swap-") + swap.name);
    ASSERT_TRUE(install.Copied());
    ASSERT_TRUE(::CopyFileA((BinFolder() + "\\" + swap.by).c_str(), install.Path(swap.replaced).c_str(), FALSE));
    TChildProgram watched;
    ASSERT_TRUE(watched.Start(install.Path(swap.runner), {BinFolder() + "\\" + swap.program, "create"}));
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.ExitCode, 126u) << run.Out << run.Err;
    EXPECT_EQ(run.Out, "") << "the program ran: " << run.Err;
    EXPECT_NE(run.Err.find(swap.said), std::string::npos) << run.Err;
}

const TSwapCase kSwapCases[] = {
    {"x86_foreign_probe", "TamoProbe.dll", "guard_server.dll", "tamorun.exe", "guard_watched.exe",
     "TamoProbe.dll is not TamoWatch's own: it has no version resource"},
    {"x64_foreign_probe", "TamoProbe64.dll", "guard_server64.dll", "tamorun64.exe", "guard_watched64.exe",
     "TamoProbe64.dll is not TamoWatch's own: it has no version resource"},
    {"x86_another_file_of_tamowatch", "TamoProbe.dll", "tamorun.exe", "tamorun.exe", "guard_watched.exe",
     "is not TamoWatch's own TamoProbe.dll (it says it is tamorun.exe of TamoWatch)"},
    {"x64_another_file_of_tamowatch", "TamoProbe64.dll", "tamorun64.exe", "tamorun64.exe", "guard_watched64.exe",
     "is not TamoWatch's own TamoProbe64.dll (it says it is tamorun64.exe of TamoWatch)"},
    // A helper that ends with 0 whatever it is asked, for the other machine's program.
    {"x86_helper_ending_0", "tamorun64.exe", "guard_stand_in64.exe", "tamorun.exe", "guard_watched64.exe",
     "tamorun64.exe is not TamoWatch's own: it has no version resource"},
    {"x64_helper_ending_0", "tamorun.exe", "guard_stand_in.exe", "tamorun64.exe", "guard_watched.exe",
     "tamorun.exe is not TamoWatch's own: it has no version resource"},
    // The other machine's probe, which the helper would give the program, is checked by the parent too.
    {"x86_foreign_probe_of_the_other_machine", "TamoProbe64.dll", "guard_server64.dll", "tamorun.exe",
     "guard_watched64.exe", "TamoProbe64.dll is not TamoWatch's own: it has no version resource"},
};

INSTANTIATE_TEST_SUITE_P(Guard, GuardForeign, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe is put aside and another DLL put in its place while a watched program runs (it works while
// the probe is loaded): the program's next child is not let run, and the refusal is reported.
class GuardSwapped : public ::testing::TestWithParam<TMachineCase> {};

TEST_P(GuardSwapped, AChildIsNotStartedWithAProbeSwappedWhileItsParentRuns) {
    const TMachineCase& machine = GetParam();
    const bool x64 = machine.Name == std::string("x64");
    const char* probe = x64 ? "TamoProbe64.dll" : "TamoProbe.dll";
    const TInstallCopy install(std::string("swapped-") + machine.Name);
    ASSERT_TRUE(install.Copied());
    const std::string mark = TempFile(std::string("swap-started-") + machine.Name);
    const std::string go = TempFile(std::string("swap-go-") + machine.Name);
    const std::string batch = TempFile(std::string("swap-wait-") + machine.Name + ".bat");
    ::DeleteFileA(mark.c_str());
    ::DeleteFileA(go.c_str());
    {
        const std::string text = "@echo off\r\necho started>\"" + mark + "\"\r\n:loop\r\nif exist \"" + go +
                                 "\" goto done\r\nping -n 2 127.0.0.1 >nul\r\ngoto loop\r\n:done\r\n";
        const HANDLE file = ::CreateFileA(batch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    // From a 32-bit program, System32 would be the 32-bit folder: the 64-bit runner is given the real one.
    const std::string shellProgram = x64 ? "C:\\windows\\system32\\cmd.exe" : "C:\\windows\\syswow64\\cmd.exe";
    TChildProgram watched;
    ASSERT_TRUE(watched.Start(
        install.Path(machine.Runner),
        {shellProgram, "/c", "call \"" + batch + "\" & \"" + BinFolder() + "\\" + machine.Program + "\" create"}));
    ASSERT_TRUE(shell::WaitFor([&] { return Exists(mark) || watched.Ended(); }, 30000));
    ASSERT_FALSE(watched.Ended()) << watched.Result().Out << watched.Result().Err;
    ASSERT_TRUE(::MoveFileA(install.Path(probe).c_str(), install.Path("TamoProbe.aside").c_str()));
    ASSERT_TRUE(::CopyFileA((BinFolder() + "\\" + (x64 ? "guard_server64.dll" : "guard_server.dll")).c_str(),
                            install.Path(probe).c_str(), FALSE));
    const HANDLE started = ::CreateFileA(go.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(started, INVALID_HANDLE_VALUE);
    ::CloseHandle(started);
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out.find("fso "), std::string::npos) << "the child ran: " << run.Out << run.Err;
    const std::vector<std::string> expected = {"refused the start of ", std::string(machine.Program) + ": ",
                                               std::string(probe) + " is not TamoWatch's own"};
    std::vector<std::string> log;
    EXPECT_TRUE(shell::WaitFor([&] {
        log = LinesOf(program.LogText());
        for (const std::string& line : log) {
            bool all = line.find(":refused the start of ") != std::string::npos;
            for (const std::string& part : expected) all = all && line.find(part) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    })) << program.LogText();
    EXPECT_EQ(CountContaining(log, kCreation), 0) << program.LogText();
    for (const std::string& file : {mark, go, batch}) ::DeleteFileA(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardSwapped, ::testing::Values(kX86, kX64),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- A registry value name with CR LF cannot make a line of its own. ----

TEST(GuardText, AValueNameWithALineBreakStaysInsideItsOwnLine) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const std::string forged = std::string("C:\\forged.exe/4242") + kCreation;
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, {"value-name", "v\\r\\n" + forged}));
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "value ok\n") << run.Err;

    const std::string shown = "\\TamoGuardTest\\v\\x0D\\x0A" + forged + ")";
    std::vector<std::string> log;
    ASSERT_TRUE(shell::WaitFor([&] {
        log = LinesOf(program.LogText());
        return CountContaining(log, shown) > 0;
    })) << program.LogText();
    for (const std::string& line : log) {
        EXPECT_NE(line.rfind("C:\\forged.exe", 0), 0u) << "a forged line: " << program.LogText();
        if (line.find(shown) != std::string::npos) {
            EXPECT_NE(line.find(":ON_EVENT_REGVALUE(Write/Create:"), std::string::npos) << line;
        }
    }
}

}  // namespace
