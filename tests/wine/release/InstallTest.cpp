// The installer as a user runs it: silently and through its wizard, per user, with TamoWatch running;
// the installed program watches and answers the installed tamosend; uninstalling leaves nothing behind
// in the folder or the temporary folder, and keeps the user's settings.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ProbeTestSupport.h"
#include "ReleaseTestSupport.h"
#include "ShellHarness.h"
#include "tamo/base/Handles.h"

namespace tamo::testing {
namespace {

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TamoWatch";

std::string StartMenuShortcut() {
    char programs[MAX_PATH] = {};
    ::SHGetFolderPathA(nullptr, CSIDL_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs);
    return std::string(programs) + "\\TamoWatch.lnk";
}

// The installed TamoWatch gives the session's running programs its probe, which stays loaded in them
// after it closes, so its files would be in use until those programs end and the uninstaller would
// rightly stop. These tests are about setup and uninstall, not session watching: it is off for them.
class TSessionWatchingOff {
public:
    TSessionWatchingOff() {
        DWORD size = sizeof(previous_);
        hadValue_ = ::RegGetValueA(HKEY_CURRENT_USER, kTamoKey, "Watch", RRF_RT_REG_MULTI_SZ, nullptr, previous_,
                                   &size) == ERROR_SUCCESS;
        previousSize_ = size;
        static const char kEmpty[2] = {};
        ::RegSetKeyValueA(HKEY_CURRENT_USER, kTamoKey, "Watch", REG_MULTI_SZ, kEmpty, sizeof(kEmpty));
    }
    ~TSessionWatchingOff() {
        if (hadValue_)
            ::RegSetKeyValueA(HKEY_CURRENT_USER, kTamoKey, "Watch", REG_MULTI_SZ, previous_, previousSize_);
        else
            ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kTamoKey, "Watch");
    }
    TSessionWatchingOff(const TSessionWatchingOff&) = delete;
    TSessionWatchingOff& operator=(const TSessionWatchingOff&) = delete;

private:
    static constexpr char kTamoKey[] = "Software\\TamoWatch";
    char previous_[4096] = {};
    DWORD previousSize_ = 0;
    bool hadValue_ = false;
};

bool UninstallKeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

std::string UninstallValue(const char* name) {
    char value[MAX_PATH] = {};
    DWORD size = sizeof value;
    if (::RegGetValueA(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

std::vector<std::string> ShippedFiles() {
    std::vector<std::string> files;
    std::istringstream list(TAMO_SHIPPED_FILES);
    for (std::string file; std::getline(list, file, ';');) files.push_back(file);
    files.push_back("README.txt");
    return files;
}

TEST(Installer, SilentInstallWatchesThenSilentUninstallLeavesNothing) {
    const TSessionWatchingOff sessionWatchingOff;
    const std::string setup = FullPathOf(BinFolder() + "..\\" TAMO_SETUP_NAME);
    ASSERT_TRUE(FileExists(setup)) << setup;
    // What a run that failed half-way may have left in this prefix.
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey);
    ::DeleteFileA(StartMenuShortcut().c_str());

    TScratchFolder folder;
    const std::string target = folder.File("Tamo Watch");  // a blank in the path, as under Program Files
    const TCommandResult installed = RunCommand("\"" + setup + "\" /S /D=" + target);
    ASSERT_TRUE(installed.Finished);
    ASSERT_EQ(installed.ExitCode, 0u) << installed.Output;

    for (const std::string& file : ShippedFiles()) EXPECT_TRUE(FileExists(target + "\\" + file)) << file;
    EXPECT_TRUE(FileExists(target + "\\Uninstall.exe"));
    EXPECT_TRUE(FileExists(StartMenuShortcut())) << StartMenuShortcut();
    EXPECT_EQ(UninstallValue("DisplayVersion"), TAMO_PRODUCT_VERSION);
    EXPECT_EQ(UninstallValue("UninstallString"), "\"" + target + "\\Uninstall.exe\"");
    for (const std::string& file : ShippedFiles()) {
        if (file == "README.txt")
            continue;
        const TVersionInfo info = ReadVersionInfo(target + "\\" + file);
        EXPECT_EQ(info.FixedFileVersion, TAMO_PRODUCT_VERSION ".0") << file;
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program{};
    std::string commandLine = "\"" + target + "\\TamoWatch.exe\"";
    ASSERT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, target.c_str(),
                                 &startup, &program));
    TUniqueKernelHandle process(program.hProcess);
    TUniqueKernelHandle thread(program.hThread);
    const HWND window = WaitForMainWindow(program.dwProcessId);
    ASSERT_NE(window, nullptr);
    const TCommandResult sent = RunCommand("\"" + target +
                                           "\\tamosend.exe\" --code FILE --access read --subject setup-test --target "
                                           "C:\\installed.txt --timeout 10000");
    EXPECT_EQ(sent.ExitCode, 0u) << sent.Output;
    EXPECT_EQ(sent.Output, "event 1: allowed (reply 0)\n");
    HWND log = ::FindWindowExA(window, nullptr, "TamoLogPane", nullptr);
    EXPECT_TRUE(shell::WaitFor([&] { return shell::WindowText(log).find("C:\\installed.txt") != std::string::npos; }))
        << shell::WindowText(log);
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    // Uninstall.exe waits for the uninstaller proper: when it returns, everything it installed is gone;
    // the uninstaller's two files and the folder go a moment later.
    const TCommandResult removed = RunCommand("\"" + target + "\\Uninstall.exe\" /S");
    ASSERT_TRUE(removed.Finished);
    EXPECT_EQ(removed.ExitCode, 0u) << removed.Output;
    EXPECT_FALSE(UninstallKeyExists());
    for (const std::string& file : ShippedFiles()) EXPECT_FALSE(FileExists(target + "\\" + file)) << file;
    EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(target); }, 30000)) << target << " is still there";
    EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(StartMenuShortcut()) && !UninstallKeyExists(); }));
    for (const std::string& file : ShippedFiles()) EXPECT_FALSE(FileExists(target + "\\" + file)) << file;
}

constexpr char kSettingsKey[] = "Software\\TamoWatch";
constexpr char kMarker[] = "InstallTestMarker";

// A value under the user's settings, standing for settings the uninstaller must keep by default.
class TSettingsMarker {
public:
    TSettingsMarker() {
        HKEY key = nullptr;
        ::RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        ::RegSetValueExA(key, kMarker, 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5);
        ::RegCloseKey(key);
    }
    ~TSettingsMarker() { ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kSettingsKey, kMarker); }
    TSettingsMarker(const TSettingsMarker&) = delete;
    TSettingsMarker& operator=(const TSettingsMarker&) = delete;
    static bool Kept() {
        char value[16] = {};
        DWORD size = sizeof value;
        return ::RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, kMarker, RRF_RT_REG_SZ, nullptr, value, &size) ==
                   ERROR_SUCCESS &&
               std::string(value) == "kept";
    }
};

// The uninstaller's copies of itself in the temporary folder ("~nsu*.tmp").
std::set<std::string> UninstallerCopies() {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    std::set<std::string> found;
    WIN32_FIND_DATAA entry;
    const HANDLE search = ::FindFirstFileA((std::string(temp) + "~nsu*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do found.insert(entry.cFileName);
    while (::FindNextFileA(search, &entry));
    ::FindClose(search);
    return found;
}

// TamoWatch started from a folder, as a user starts it.
struct TRunningMonitor {
    TUniqueKernelHandle Process;
    DWORD Id = 0;
    HWND Window = nullptr;

    explicit TRunningMonitor(const std::string& folder) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION program{};
        std::string commandLine = "\"" + folder + "\\TamoWatch.exe\"";
        if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                              &startup, &program))
            return;
        Process.Reset(program.hProcess);
        ::CloseHandle(program.hThread);
        Id = program.dwProcessId;
        Window = WaitForMainWindow(Id);
    }
    // Whether it ended within the bound through its normal close path (exit code 0).
    ::testing::AssertionResult EndsNormally(DWORD timeoutMs = 30000) const {
        if (::WaitForSingleObject(Process.Get(), timeoutMs) != WAIT_OBJECT_0)
            return ::testing::AssertionFailure() << "TamoWatch " << Id << " is still running";
        DWORD exitCode = 1;
        ::GetExitCodeProcess(Process.Get(), &exitCode);
        if (exitCode != 0)
            return ::testing::AssertionFailure() << "TamoWatch ended with " << exitCode;
        return ::testing::AssertionSuccess();
    }
};

TEST(Installer, SilentSetupAndUninstallCloseARunningTamoWatch) {
    const TSessionWatchingOff sessionWatchingOff;
    const std::string setup = FullPathOf(BinFolder() + "..\\" TAMO_SETUP_NAME);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey);
    TSettingsMarker settings;
    const std::set<std::string> copiesBefore = UninstallerCopies();
    TScratchFolder folder;
    const std::string target = folder.File("Tamo Watch");
    ASSERT_EQ(RunCommand("\"" + setup + "\" /S /D=" + target).ExitCode, 0u);

    // Setup over a running TamoWatch: it is closed first, then its files are replaced.
    TRunningMonitor first(target);
    ASSERT_NE(first.Window, nullptr);
    const TCommandResult again = RunCommand("\"" + setup + "\" /S /D=" + target);
    ASSERT_TRUE(again.Finished);
    EXPECT_EQ(again.ExitCode, 0u) << again.Output;
    EXPECT_TRUE(first.EndsNormally(0));
    for (const std::string& file : ShippedFiles()) EXPECT_TRUE(FileExists(target + "\\" + file)) << file;

    // Uninstalling a running TamoWatch: closed, then everything goes.
    TRunningMonitor second(target);
    ASSERT_NE(second.Window, nullptr);
    const TCommandResult removed = RunCommand("\"" + target + "\\Uninstall.exe\" /S");
    ASSERT_TRUE(removed.Finished);
    EXPECT_TRUE(second.EndsNormally());
    EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(target); }, 30000)) << target << " is still there";
    EXPECT_TRUE(shell::WaitFor([&] { return !UninstallKeyExists(); }));
    EXPECT_TRUE(shell::WaitFor([&] { return UninstallerCopies() == copiesBefore; }, 30000))
        << "the uninstaller's copy stays in the temporary folder";
    EXPECT_TRUE(TSettingsMarker::Kept());
}

struct TWizardSearch {
    DWORD ProcessId;
    HWND Found;
};

BOOL CALLBACK FindWizard(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<TWizardSearch*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    char name[32] = {};
    ::GetClassNameA(window, name, sizeof name);
    if (owner == search.ProcessId && ::IsWindowVisible(window) && std::string(name) == "#32770") {
        search.Found = window;
        return FALSE;
    }
    return TRUE;
}

// The visible wizard window of that process, null when there is none.
HWND WizardOf(DWORD processId) {
    TWizardSearch search{processId, nullptr};
    ::EnumWindows(FindWizard, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The check box of the wizard's page with that text, null when the page has none.
HWND CheckBoxOf(HWND page, const std::string& text) {
    for (HWND child = ::FindWindowExA(page, nullptr, "Button", nullptr); child;
         child = ::FindWindowExA(page, child, "Button", nullptr))
        if (shell::WindowText(child) == text)
            return child;
    return nullptr;
}

// Goes through the wizard of `process` as a user who takes every default: on each new page, once its
// Next (Install, Uninstall, Finish) button can be pressed and `ready` says the page is whole (it is
// asked again until then), the button is pressed. True when the process ended within the bound.
bool TakeEveryDefault(HANDLE process, DWORD processId, const std::function<bool(HWND page, HWND next)>& ready) {
    HWND lastPage = nullptr;
    const DWORD started = ::GetTickCount();
    while (::GetTickCount() - started < 120000) {
        if (::WaitForSingleObject(process, 100) == WAIT_OBJECT_0)
            return true;
        const HWND wizard = WizardOf(processId);
        const HWND page = wizard ? ::FindWindowExA(wizard, nullptr, "#32770", nullptr) : nullptr;
        const HWND next = wizard ? ::GetDlgItem(wizard, IDOK) : nullptr;
        if (!page || page == lastPage || !next || !::IsWindowEnabled(next) || !::IsWindowVisible(next) ||
            !ready(page, next))
            continue;
        lastPage = page;
        ::PostMessageA(wizard, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(next));
    }
    return false;
}

TUniqueKernelHandle Start(const std::string& commandLine, DWORD& processId) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string line = commandLine;
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return TUniqueKernelHandle();
    ::CloseHandle(info.hThread);
    processId = info.dwProcessId;
    return TUniqueKernelHandle(info.hProcess);
}

TEST(Installer, TheWizardClosesTamoWatchOffersToRunItAndItsUninstallerKeepsTheSettings) {
    const TSessionWatchingOff sessionWatchingOff;
    const std::string setup = FullPathOf(BinFolder() + "..\\" TAMO_SETUP_NAME);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey);
    TSettingsMarker settings;
    const std::set<std::string> copiesBefore = UninstallerCopies();
    TScratchFolder folder;
    const std::string target = folder.File("Tamo Watch");

    TRunningMonitor running(FullPathOf(BinFolder()));  // the user's TamoWatch, from another folder
    ASSERT_NE(running.Window, nullptr);
    DWORD setupId = 0;
    TUniqueKernelHandle setupProcess = Start("\"" + setup + "\" /D=" + target, setupId);
    ASSERT_TRUE(setupProcess);
    bool offeredRun = false;
    ASSERT_TRUE(TakeEveryDefault(setupProcess.Get(), setupId, [&](HWND page, HWND next) {
        const HWND run = CheckBoxOf(page, "Run TamoWatch");
        if (run)
            offeredRun = ::SendMessageA(run, BM_GETCHECK, 0, 0) == BST_CHECKED;
        // The last page's controls come a moment after the page itself.
        return run != nullptr || shell::WindowText(next).find("Finish") == std::string::npos;
    }));
    DWORD setupExit = 1;
    ::GetExitCodeProcess(setupProcess.Get(), &setupExit);
    EXPECT_EQ(setupExit, 0u);
    EXPECT_TRUE(offeredRun) << "the last page offers no \"Run TamoWatch\", ticked";
    EXPECT_TRUE(running.EndsNormally());
    for (const std::string& file : ShippedFiles()) EXPECT_TRUE(FileExists(target + "\\" + file)) << file;

    // Finish ran the installed TamoWatch.
    const DWORD startedId = WaitForChildProcess(setupId, "TamoWatch.exe");
    ASSERT_NE(startedId, 0u);
    TUniqueKernelHandle started(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, startedId));
    ASSERT_TRUE(started);
    ASSERT_NE(WaitForMainWindow(startedId), nullptr);

    // The uninstaller's wizard, every default taken: TamoWatch is closed, the settings stay.
    DWORD uninstallId = 0;
    TUniqueKernelHandle uninstall = Start("\"" + target + "\\Uninstall.exe\"", uninstallId);
    ASSERT_TRUE(uninstall);
    // Its wizard is the uninstaller proper's, which Uninstall.exe runs in place and waits for.
    const DWORD copyId = WaitForChildProcess(uninstallId, "TamoWatch-uninstaller.exe");
    ASSERT_NE(copyId, 0u);
    TUniqueKernelHandle copy(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, copyId));
    ASSERT_TRUE(copy);
    bool offeredRemoval = false;
    EXPECT_TRUE(TakeEveryDefault(copy.Get(), copyId, [&](HWND page, HWND next) {
        // The components page, with the settings and journal to tick, is the one whose button uninstalls.
        const bool tree = ::FindWindowExA(page, nullptr, "SysTreeView32", nullptr) != nullptr;
        offeredRemoval = offeredRemoval || tree;
        return tree || shell::WindowText(next).find("Uninstall") == std::string::npos;
    }));
    EXPECT_TRUE(offeredRemoval);
    EXPECT_EQ(::WaitForSingleObject(started.Get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD startedExit = 1;
    ::GetExitCodeProcess(started.Get(), &startedExit);
    EXPECT_EQ(startedExit, 0u);
    EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(target); }, 30000)) << target << " is still there";
    EXPECT_TRUE(shell::WaitFor([&] { return UninstallerCopies() == copiesBefore; }, 30000))
        << "the uninstaller's copy stays in the temporary folder";
    EXPECT_TRUE(TSettingsMarker::Kept());
    EXPECT_FALSE(UninstallKeyExists());
}

TEST(Installer, AFileInUseStopsSetupAndUninstallWithNothingChanged) {
    const TSessionWatchingOff sessionWatchingOff;
    const std::string setup = FullPathOf(BinFolder() + "..\\" TAMO_SETUP_NAME);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey);
    const std::set<std::string> copiesBefore = UninstallerCopies();
    TScratchFolder folder;
    const std::string target = folder.File("Tamo Watch");
    ASSERT_EQ(RunCommand("\"" + setup + "\" /S /D=" + target).ExitCode, 0u);
    const std::string probe = target + "\\TamoProbe.dll";
    const std::string probeBytes = ReadWholeFile(probe);
    {
        // Held as a watched program holds the probe: nobody may write it or delete it meanwhile.
        TUniqueKernelHandle held(::CreateFileA(probe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        const TCommandResult again = RunCommand("\"" + setup + "\" /S /D=" + target);
        ASSERT_TRUE(again.Finished);
        EXPECT_EQ(again.ExitCode, 2u);

        DWORD uninstallId = 0;
        TUniqueKernelHandle uninstall = Start("\"" + target + "\\Uninstall.exe\" /S", uninstallId);
        ASSERT_TRUE(uninstall);
        // Its wizard is the uninstaller proper's, which Uninstall.exe runs in place and waits for.
        const DWORD copyId = WaitForChildProcess(uninstallId, "TamoWatch-uninstaller.exe");
        ASSERT_NE(copyId, 0u);
        TUniqueKernelHandle copy(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, copyId));
        ASSERT_TRUE(copy);
        ASSERT_EQ(::WaitForSingleObject(copy.Get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD copyExit = 0;
        ::GetExitCodeProcess(copy.Get(), &copyExit);
        EXPECT_EQ(copyExit, 2u);
        for (const std::string& file : ShippedFiles()) EXPECT_TRUE(FileExists(target + "\\" + file)) << file;
        EXPECT_TRUE(FileExists(target + "\\Uninstall.exe"));
        EXPECT_TRUE(UninstallKeyExists());
        EXPECT_EQ(ReadWholeFile(probe), probeBytes);
    }
    // Once the file is let go, uninstalling goes through.
    ASSERT_TRUE(RunCommand("\"" + target + "\\Uninstall.exe\" /S").Finished);
    EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(target); }, 30000)) << target << " is still there";
    EXPECT_TRUE(shell::WaitFor([&] { return UninstallerCopies() == copiesBefore; }, 30000))
        << "the uninstaller's copy stays in the temporary folder";
}

constexpr char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// What the next sign-in runs to remove files that were in use: value name and command.
std::vector<std::pair<std::string, std::string>> RemovalsAtSignIn() {
    std::vector<std::pair<std::string, std::string>> found;
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return found;
    const TUniqueRegKey key(opened);
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        char command[1024] = {};
        DWORD nameSize = sizeof name;
        DWORD commandSize = sizeof command - 1;
        DWORD type = 0;
        if (::RegEnumValueA(key.Get(), index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(command),
                            &commandSize) != ERROR_SUCCESS)
            break;
        if (type == REG_SZ && std::string(name).rfind("TamoWatch-in-use-", 0) == 0)
            found.emplace_back(name, command);
    }
    return found;
}

// The folder that a removal's command ends with, in quotes.
std::string FolderOfRemoval(const std::string& command) {
    const size_t last = command.rfind('"');
    const size_t first = last == std::string::npos || last == 0 ? std::string::npos : command.rfind('"', last - 1);
    return first == std::string::npos ? std::string() : command.substr(first + 1, last - first - 1);
}

// The probe as a program that TamoWatch followed has it: mapped as a program image until it ends.
class TLoadedProbe {
public:
    explicit TLoadedProbe(const std::string& path)
        : module_(::LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES)) {}
    ~TLoadedProbe() {
        if (module_)
            ::FreeLibrary(module_);
    }
    TLoadedProbe(const TLoadedProbe&) = delete;
    TLoadedProbe& operator=(const TLoadedProbe&) = delete;
    explicit operator bool() const { return module_ != nullptr; }

private:
    HMODULE module_;
};

// The shell, say, keeps the probe loaded until the user signs out: setup and uninstall move it aside
// instead of stopping, and the next sign-in removes what they moved.
TEST(Installer, AProbeLoadedInARunningProgramIsMovedAsideAndRemovedAtTheNextSignIn) {
    const TSessionWatchingOff sessionWatchingOff;
    const std::string setup = FullPathOf(BinFolder() + "..\\" TAMO_SETUP_NAME);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey);
    for (const auto& [name, command] : RemovalsAtSignIn())
        ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunOnceKey, name.c_str());
    TScratchFolder folder;
    const std::string target = folder.File("Tamo Watch");
    ASSERT_EQ(RunCommand("\"" + setup + "\" /S /D=" + target).ExitCode, 0u);
    const std::string probe = target + "\\TamoProbe.dll";
    {
        const TLoadedProbe loaded(probe);
        ASSERT_TRUE(loaded);
        const TCommandResult again = RunCommand("\"" + setup + "\" /S /D=" + target);
        ASSERT_TRUE(again.Finished);
        EXPECT_EQ(again.ExitCode, 0u) << again.Output;
        for (const std::string& file : ShippedFiles()) EXPECT_TRUE(FileExists(target + "\\" + file)) << file;
    }
    {
        const TLoadedProbe loaded(probe);  // the new one, loaded again
        ASSERT_TRUE(loaded);
        const TCommandResult removed = RunCommand("\"" + target + "\\Uninstall.exe\" /S");
        ASSERT_TRUE(removed.Finished);
        EXPECT_EQ(removed.ExitCode, 0u) << removed.Output;
        EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(target); }, 30000)) << target << " is still there";
        EXPECT_TRUE(shell::WaitFor([&] { return !UninstallKeyExists(); }));
    }
    // One removal for each run that found the probe loaded, each of a folder that holds only it. The
    // second finds files and a folder of another program's there as well: it takes only what it moved.
    const auto removals = RemovalsAtSignIn();
    EXPECT_EQ(removals.size(), 2u);
    bool planted = false;
    for (const auto& [name, command] : removals) {
        const std::string aside = FolderOfRemoval(command);
        EXPECT_TRUE(FileExists(aside + "\\TamoProbe.dll")) << command;
        EXPECT_FALSE(FileExists(aside + "\\TAMO1.DLL")) << command;
        const std::string other = aside + "\\other";
        if (planted) {
            ASSERT_TRUE(::CreateDirectoryA(other.c_str(), nullptr));
            for (const std::string& file : {aside + "\\keep.txt", other + "\\TamoProbe.dll"}) {
                const HANDLE made = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                ASSERT_NE(made, INVALID_HANDLE_VALUE) << file;
                ::CloseHandle(made);
            }
        }
        const TCommandResult signIn = RunCommand(command);
        EXPECT_TRUE(signIn.Finished);
        EXPECT_FALSE(FileExists(aside + "\\TamoProbe.dll")) << command;
        if (planted) {
            EXPECT_TRUE(FileExists(aside + "\\keep.txt")) << command;
            EXPECT_TRUE(FileExists(other + "\\TamoProbe.dll")) << command;
            ::DeleteFileA((aside + "\\keep.txt").c_str());
            ::DeleteFileA((other + "\\TamoProbe.dll").c_str());
            ::RemoveDirectoryA(other.c_str());
            ::RemoveDirectoryA(aside.c_str());
        } else {
            EXPECT_FALSE(FileExists(aside)) << command;
        }
        planted = true;
        ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunOnceKey, name.c_str());
    }
}

TEST(Installer, ATamoWatchThatDoesNotCloseStopsSetupWithNothingInstalled) {
    const TSessionWatchingOff sessionWatchingOff;
    const std::string setup = FullPathOf(BinFolder() + "..\\" TAMO_SETUP_NAME);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey);
    TRunningMonitor stuck(FullPathOf(BinFolder() + "..\\" TAMO_STUCK_MONITOR_FOLDER));
    struct TEnded {
        HANDLE Process;
        ~TEnded() {
            ::TerminateProcess(Process, 0);
            ::WaitForSingleObject(Process, 10000);
        }
    } ended{stuck.Process.Get()};
    ASSERT_NE(stuck.Window, nullptr);
    TScratchFolder folder;
    const std::string target = folder.File("Tamo Watch");
    const TCommandResult refused = RunCommand("\"" + setup + "\" /S /D=" + target);
    ASSERT_TRUE(refused.Finished);
    EXPECT_EQ(refused.ExitCode, 2u);
    EXPECT_EQ(::WaitForSingleObject(stuck.Process.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the TamoWatch that does not close has ended";
    for (const std::string& file : ShippedFiles()) EXPECT_FALSE(FileExists(target + "\\" + file)) << file;
    EXPECT_FALSE(UninstallKeyExists());
}

}  // namespace
}  // namespace tamo::testing
