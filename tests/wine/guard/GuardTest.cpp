// Watched programs under tamorun attack the real program through the real broker: they try to answer
// its prompt, rewrite the file-system object's class registration, and forge lines with line breaks.
#include <windows.h>

#include <sstream>

#include "../broker/BrokerTestSupport.h"
#include "../shell/ShellHarness.h"

namespace {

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

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    int count = 0;
    for (const std::string& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Starts "tamorun [--deny-unwatched] guard_watched.exe ARGS".
::testing::AssertionResult StartWatched(TChildProgram& watched, bool deny, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    if (deny)
        all.push_back("--deny-unwatched");
    all.push_back("guard_watched.exe");
    all.insert(all.end(), args.begin(), args.end());
    return watched.Start("tamorun.exe", all);
}

TProcessResult WaitForEnd(const TChildProgram& watched) {
    EXPECT_TRUE(shell::WaitFor([&] { return watched.Ended(); }, 30000)) << "the watched program hangs";
    return watched.Ended() ? watched.Result() : TProcessResult{};
}

shell::TStartOptions RealLibrary() {
    shell::TStartOptions options;
    options.realLibrary = true;
    return options;
}

// ---- A watched program answers, closes, hides and types into its own prompt. ----

class GuardPrompt : public ::testing::TestWithParam<bool> {};

TEST_P(GuardPrompt, AWatchedProgramCannotAnswerItsPromptAndItsAttemptsAreLogged) {
    shell::TProgram program(RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const std::string attempts = TempFile("attempts.txt");
    ::DeleteFileA(attempts.c_str());
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, GetParam(), {"answer-prompt", attempts}));

    const shell::TBox box = program.WaitForBox("Warning");
    if (!box.window) {
        ::TerminateProcess(watched.Process(), 99);
        ::WaitForSingleObject(watched.Process(), 5000);
        const TProcessResult run = watched.Result();
        FAIL() << "no prompt; the watched program said: " << run.Out << run.Err << "log:\n" << program.LogText();
    }
    // Every attempt has been made and has returned before anyone answers.
    ASSERT_TRUE(shell::WaitFor(
        [&] {
            const std::string text = ReadFileText(attempts);
            return text.size() >= 5 && text.compare(text.size() - 5, 5, "done\n") == 0;
        },
        30000))
        << ReadFileText(attempts);
    EXPECT_TRUE(::IsWindow(box.window) && ::IsWindowVisible(box.window)) << "the prompt was answered or hidden";
    const std::vector<std::string> results = SplitLines(ReadFileText(attempts));
    int refused = 0;
    for (const std::string& line : results) {
        if (line == "done")
            continue;
        const bool control = line.rfind("control: ", 0) == 0;
        EXPECT_NE(line.find(control ? "\twent through" : "\trefused"), std::string::npos) << line;
        refused += control ? 0 : 1;
    }
    EXPECT_EQ(refused, 17) << ReadFileText(attempts);

    shell::ClickBoxButton(box, IDNO);
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "fso denied\n") << "the user's No decides: " << run.Err;

    // The refusals are in the log, each as the watched program's process check naming the call.
    const std::string pid = std::to_string(program.ProcessId());
    const std::string monitor = " to #32770 \"Warning\" of the monitor (process " + pid + "))";
    const std::vector<std::string> expected = {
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
    };
    std::vector<std::string> log;
    const bool logged = shell::WaitFor([&] {
        log = SplitLines(program.LogText());
        for (const std::string& part : expected) {
            if (CountContaining(log, part) == 0)
                return false;
        }
        return true;
    });
    std::string missing;
    for (const std::string& part : expected)
        if (CountContaining(log, part) == 0)
            missing += "  " + part + "\n";
    EXPECT_TRUE(logged) << "not in the log:\n" << missing << "log:\n" << program.LogText();
    for (const std::string& line : log) {
        if (line.find("refused ") != std::string::npos) {
            EXPECT_EQ(line.rfind("ON_EVENT_QCHECKPROCESS(", 0), 0u) << line;
            EXPECT_NE(line.find("guard_watched.exe:refused "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(CountContaining(log, kCreation), 1) << program.LogText();
    EXPECT_EQ(CountContaining(log, "refused PostMessageA(0xC"), 0) << "a registered message's broadcast is let through";
    ::DeleteFileA(attempts.c_str());
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardPrompt, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "DenyUnwatched" : "Allowing"); });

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
    shell::TProgram program(RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, {"progid", GetParam()}));

    const shell::TBox box = program.WaitForBox("Warning");
    ASSERT_NE(box.window, nullptr) << "no prompt: " << program.LogText();
    const std::vector<std::string> log = SplitLines(program.LogText());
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

// ---- A registry value name with CR LF cannot make a line of its own. ----

TEST(GuardText, AValueNameWithALineBreakStaysInsideItsOwnLine) {
    shell::TProgram program(RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const std::string forged = std::string("C:\\forged.exe/4242") + kCreation;
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, false, {"value-name", "v\\r\\n" + forged}));
    const TProcessResult run = WaitForEnd(watched);
    EXPECT_EQ(run.Out, "value ok\n") << run.Err;

    const std::string shown = "\\TamoGuardTest\\v\\x0D\\x0A" + forged + ")";
    std::vector<std::string> log;
    ASSERT_TRUE(shell::WaitFor([&] {
        log = SplitLines(program.LogText());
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
