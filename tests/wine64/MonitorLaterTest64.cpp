// A watched program that found no monitor finds one that starts while it runs: its next event reaches
// the monitor's journal. The monitor is the library's own broker and journal in a 64-bit program
// (standinmonitor64), so that this runs where the window cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "WinTestSupport.h"

namespace tamo::testing {
namespace {

std::string Bin() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (::GetTickCount64() >= end)
            return false;
        ::Sleep(50);
    }
    return true;
}

// Every line of the journal's files in `folder`.
std::string JournalText(const std::string& folder) {
    std::string text;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "\\tamowatch-*.jsonl").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return text;
    do text += ReadWholeFile(folder + "\\" + found.cFileName);
    while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return text;
}

TEST(MonitorLater, AProgramWatchedWithoutAMonitorReportsToOneThatStartsLater) {
    TScratchFolder folder;
    TScratchFolder journal;
    const std::string eventName = "Local\\TamoMonitorLaterGo-" + std::to_string(::GetCurrentProcessId());
    const TUniqueKernelHandle go(::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(go);

    TRunResult watched;
    std::thread watchedThread([&] {
        watched = RunProgram("\"" + Bin() + "tamorun64.exe\" \"" + Bin() + "harden_watched64.exe\" file-wait-file \"" +
                                 folder.Path() + "\" " + eventName,
                             90000);
    });
    const bool before = WaitFor([&] { return FileExists(folder.Path() + "\\before.txt"); }, 90000);

    TRunResult monitor;
    std::thread monitorThread([&] {
        monitor = RunProgram("\"" + Bin() + "standinmonitor64.exe\" --journal \"" + journal.Path() + "\"", 90000);
    });
    const std::string status = "\"" + Bin() + "tamorun64.exe\" --status";
    const bool monitorRuns = WaitFor([&] { return RunProgram(status, 30000).ExitCode == 0; }, 90000);
    ::SetEvent(go.Get());
    watchedThread.join();
    RunProgram("\"" + Bin() + "standinmonitor64.exe\" --stop", 10000);
    monitorThread.join();

    ASSERT_TRUE(before) << watched.Output << watched.Errors;
    ASSERT_TRUE(monitorRuns) << monitor.Output << monitor.Errors;
    ASSERT_TRUE(watched.Finished) << watched.Output << watched.Errors;
    std::string output = watched.Output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_EQ(output, "before ok\nafter ok\n") << watched.Errors;
    EXPECT_TRUE(monitor.Finished && monitor.ExitCode == 0) << monitor.Output << monitor.Errors;
    const std::string lines = JournalText(journal.Path());
    EXPECT_NE(lines.find("after.txt"), std::string::npos) << "the event after the monitor came is not in its journal:\n"
                                                          << lines;
    EXPECT_EQ(lines.find("before.txt"), std::string::npos) << "an event from before the monitor came:\n" << lines;
}

}  // namespace
}  // namespace tamo::testing
