// The installer as a user runs it: silently, per user; the installed program watches and answers the
// installed tamosend; the silent uninstall leaves nothing behind.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <sstream>
#include <string>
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

    // The uninstaller runs from a copy of itself in the temporary folder and returns at once.
    const TCommandResult removed = RunCommand("\"" + target + "\\Uninstall.exe\" /S");
    ASSERT_TRUE(removed.Finished);
    EXPECT_EQ(removed.ExitCode, 0u) << removed.Output;
    EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(target); }, 30000)) << target << " is still there";
    EXPECT_TRUE(shell::WaitFor([&] { return !FileExists(StartMenuShortcut()) && !UninstallKeyExists(); }));
    for (const std::string& file : ShippedFiles()) EXPECT_FALSE(FileExists(target + "\\" + file)) << file;
}

}  // namespace
}  // namespace tamo::testing
