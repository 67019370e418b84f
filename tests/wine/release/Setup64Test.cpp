// Setup and its uninstaller, built for x86-64 from the shipped scripts, against the monitor's stand-in
// for the close request (CloseStandIn.cpp, installed as TamoWatch.exe): a silent uninstall ends only
// once it is done, with its own exit code; a running monitor, on a desktop of its own and with no
// window, is asked to close through its pipe, and one that does not close stops setup and uninstall
// with exit code 2 and its files where they are.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "WinTestSupport.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/MonitorIdentity.h"

namespace {

using tamo::TUniqueKernelHandle;
using tamo::testing::FileExists;
using tamo::testing::RunProgram;
using tamo::testing::TRunResult;
using tamo::testing::TScratchFolder;

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TamoWatch";
constexpr DWORD kRunMs = 90000;
const char* const kInstalled[] = {"TamoWatch.exe", "TAMO1.DLL", "tamosend.exe", "Uninstall.exe",
                                  "TamoWatch-uninstaller.exe"};

std::string BinFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string self(path);
    return self.substr(0, self.find_last_of('\\'));
}

bool WaitFor(const std::function<bool()>& condition, DWORD boundMs = 20000) {
    const ULONGLONG until = ::GetTickCount64() + boundMs;
    while (!condition()) {
        if (::GetTickCount64() > until)
            return false;
        ::Sleep(50);
    }
    return true;
}

bool UninstallKeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

TRunResult RunSetup(const std::string& folder) {
    return RunProgram("\"" + BinFolder() + "\\TamoWatch-test64-setup.exe\" /S /D=" + folder, kRunMs);
}

TRunResult Uninstall(const std::string& folder) {
    return RunProgram("\"" + folder + "\\Uninstall.exe\" /S", kRunMs);
}

// The installed TamoWatch.exe (the stand-in), started on a desktop of its own, where no window search
// of the default desktop finds anything of it.
class TRunningMonitor {
public:
    TRunningMonitor(const std::string& folder, const std::string& mode) : ready_(folder + ".ready") {
        desktop_ = ::CreateDesktopA("tamo-other-desktop", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ::DeleteFileA(ready_.c_str());
        std::string commandLine = "\"" + folder + "\\TamoWatch.exe\" " + mode + " \"" + ready_ + "\" 500";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        char desktopName[] = "tamo-other-desktop";
        startup.lpDesktop = desktopName;
        PROCESS_INFORMATION info{};
        if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                             &info)) {
            ::CloseHandle(info.hThread);
            process_.Reset(info.hProcess);
            id_ = info.dwProcessId;
        }
    }
    ~TRunningMonitor() {
        if (process_ && Running())
            ::TerminateProcess(process_.Get(), 1);
        if (process_)
            ::WaitForSingleObject(process_.Get(), 10000);
        ::DeleteFileA(ready_.c_str());
        if (desktop_)
            ::CloseDesktop(desktop_);
    }
    TRunningMonitor(const TRunningMonitor&) = delete;
    TRunningMonitor& operator=(const TRunningMonitor&) = delete;

    bool Listening() const {
        return WaitFor([&] { return FileExists(ready_) || !Running(); }) && Running() &&
               tamo::MonitorProcessId() == id_;
    }
    bool Running() const { return process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT; }

private:
    std::string ready_;
    HDESK desktop_ = nullptr;
    TUniqueKernelHandle process_;
    DWORD id_ = 0;
};

class Setup64 : public ::testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey);
        target_ = scratch_.Path() + "\\Tamo Watch";
        const TRunResult installed = RunSetup(target_);
        ASSERT_TRUE(installed.Finished);
        ASSERT_EQ(installed.ExitCode, 0u) << installed.Output << installed.Errors;
        for (const char* name : kInstalled) ASSERT_TRUE(FileExists(target_ + "\\" + name)) << name;
    }
    void TearDown() override { ::RegDeleteKeyA(HKEY_CURRENT_USER, kUninstallKey); }

    bool NothingInstalledLeft() const {
        for (const char* name : kInstalled)
            if (name != std::string("Uninstall.exe") && name != std::string("TamoWatch-uninstaller.exe") &&
                FileExists(target_ + "\\" + name))
                return false;
        return !UninstallKeyExists();
    }

    TScratchFolder scratch_;
    std::string target_;
};

TEST_F(Setup64, APlainSilentUninstallEndsOnceItIsDoneWithItsExitCode) {
    const TRunResult removed = Uninstall(target_);
    ASSERT_TRUE(removed.Finished);
    EXPECT_EQ(removed.ExitCode, 0u) << removed.Output << removed.Errors;
    // Done when it returns: every installed file and the Apps entry gone, not seconds later.
    EXPECT_TRUE(NothingInstalledLeft());
    // The uninstaller itself and the folder go once it has ended.
    EXPECT_TRUE(WaitFor([&] { return !FileExists(target_); }, 30000)) << target_ << " stays";
}

// A monitor on a desktop of its own, with no window: asked through its pipe, it closes; setup and the
// uninstaller wait for it and go on.
TEST_F(Setup64, AMonitorOnAnotherDesktopIsAskedThroughItsPipeAndWaitedFor) {
    for (const bool uninstalling : {false, true}) {
        SCOPED_TRACE(uninstalling ? "uninstall" : "setup again");
        TRunningMonitor monitor(target_, "close");
        ASSERT_TRUE(monitor.Listening());
        const TRunResult run = uninstalling ? Uninstall(target_) : RunSetup(target_);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 0u) << run.Output << run.Errors;
        EXPECT_FALSE(monitor.Running());
        if (uninstalling)
            EXPECT_TRUE(NothingInstalledLeft());
        else
            EXPECT_TRUE(FileExists(target_ + "\\TamoWatch.exe"));
    }
}

// What setup runs: tamosend --close, its exit code and its one line for each way it can go.
TEST_F(Setup64, TamosendCloseSaysWhatBecameOfTheMonitor) {
    const std::string tamosend = "\"" + BinFolder() + "\\tamosend_copy64.exe\" --close --timeout 3000";
    {
        const TRunResult none = RunProgram(tamosend, kRunMs);
        ASSERT_TRUE(none.Finished);
        EXPECT_EQ(none.ExitCode, 0u);
        EXPECT_EQ(none.Output, "TamoWatch is not running\r\n");  // standard output in text mode
    }
    const struct {
        const char* mode;
        DWORD exitCode;
        const char* says;
        bool ends;
    } cases[] = {
        {"close", 0, " has closed\r\n", true},
        {"refuse", 1, " does not close for this program: TamoWatch watches it", false},
        {"stay", 1, " was asked to close and still runs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TRunningMonitor monitor(target_, c.mode);
        ASSERT_TRUE(monitor.Listening());
        const TRunResult run = RunProgram(tamosend, kRunMs);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, c.exitCode);
        EXPECT_NE((c.exitCode == 0 ? run.Output : run.Errors).find(c.says), std::string::npos)
            << run.Output << run.Errors;
        EXPECT_EQ(monitor.Running(), !c.ends);
    }
}

// A monitor that refuses (the asker is one that it watches) or that does not end: setup and uninstall
// stop with exit code 2, and its files stay where they are, none moved aside.
struct TNotClosing {
    const char* mode;
    bool uninstalling;
};

class Setup64NotClosing : public Setup64, public ::testing::WithParamInterface<TNotClosing> {};

TEST_P(Setup64NotClosing, StopsWithExitCodeTwoAndLeavesTheMonitorsFilesInPlace) {
    TRunningMonitor monitor(target_, GetParam().mode);
    ASSERT_TRUE(monitor.Listening());
    const TRunResult run = GetParam().uninstalling ? Uninstall(target_) : RunSetup(target_);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 2u) << run.Output << run.Errors;
    EXPECT_TRUE(monitor.Running());
    for (const char* name : kInstalled) EXPECT_TRUE(FileExists(target_ + "\\" + name)) << name;
    EXPECT_TRUE(UninstallKeyExists());
}

INSTANTIATE_TEST_SUITE_P(Cases, Setup64NotClosing,
                         ::testing::Values(TNotClosing{"refuse", true}, TNotClosing{"refuse", false},
                                           TNotClosing{"stay", true}),
                         [](const ::testing::TestParamInfo<TNotClosing>& info) {
                             return std::string(info.param.mode) + (info.param.uninstalling ? "_uninstall" : "_setup");
                         });

}  // namespace
