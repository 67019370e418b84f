// One monitor per user: monitors started side by side, and other programs of the same user that take
// the monitor's names first.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BrokerTestSupport.h"
#include "ReleaseTestSupport.h"
#include "ShellHarness.h"

namespace tamo::testing {
namespace {

constexpr DWORD kEndMs = 30000;  // a monitor's close takes a few seconds under Xvfb

DWORD ProcessIdOf(const TChildProgram& program) {
    return ::GetProcessId(program.Process());
}

::testing::AssertionResult Delivers(HWND window, const std::string& target) {
    TProcessResult result;
    ::testing::AssertionResult ran = RunTamoSend({"--code", "FILE", "--target", target, "--timeout", "5000"}, result);
    if (!ran)
        return ran;
    if (result.ExitCode != 0 || result.Out != "event 1: allowed (reply 0)\n")
        return ::testing::AssertionFailure() << "tamosend: " << result.ExitCode << " " << result.Out << result.Err;
    HWND log = ::FindWindowExA(window, nullptr, "TamoLogPane", nullptr);
    if (!shell::WaitFor([&] { return shell::WindowText(log).find(target) != std::string::npos; }))
        return ::testing::AssertionFailure() << "the log does not show " << target << ": " << shell::WindowText(log);
    return ::testing::AssertionSuccess();
}

DWORD CloseAndWait(HWND window, const TChildProgram& program) {
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    if (!shell::WaitFor([&] { return program.Ended(); }, kEndMs))
        return 0xFFFFFFFF;
    return program.Result().ExitCode;
}

// A window of the test's own, in front, so that a change of the foreground shows.
class TFrontWindow {
public:
    TFrontWindow() {
        window_ = ::CreateWindowExA(0, "STATIC", "in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 400, 200, 100,
                                    nullptr, nullptr, nullptr, nullptr);
        ::SetForegroundWindow(window_);
    }
    ~TFrontWindow() { ::DestroyWindow(window_); }
    TFrontWindow(const TFrontWindow&) = delete;
    TFrontWindow& operator=(const TFrontWindow&) = delete;
    HWND Handle() const { return window_; }

private:
    HWND window_;
};

TEST(SingleMonitor, ASecondMonitorBringsTheFirstToTheFrontAndEndsWithExitCodeZero) {
    TChildProgram first;
    ASSERT_TRUE(first.Start("TamoWatch.exe", {}));
    const HWND firstWindow = WaitForMainWindow(ProcessIdOf(first));
    ASSERT_NE(firstWindow, nullptr);
    ASSERT_TRUE(shell::WaitFor([] { return PipeServerProcess() != 0; }));
    TFrontWindow front;
    ASSERT_TRUE(shell::WaitFor([&] { return ::GetForegroundWindow() == front.Handle(); }));

    TChildProgram second;
    ASSERT_TRUE(second.Start("TamoWatch.exe", {}));
    ASSERT_TRUE(shell::WaitFor([&] { return second.Ended(); }, kEndMs)) << "the second monitor stays";
    EXPECT_EQ(second.Result().ExitCode, 0u);
    EXPECT_TRUE(shell::WaitFor([&] { return ::GetForegroundWindow() == firstWindow; }))
        << "foreground: " << shell::WindowText(::GetForegroundWindow());

    EXPECT_EQ(PipeServerProcess(), ProcessIdOf(first));
    EXPECT_TRUE(Delivers(firstWindow, "C:\\after-the-second"));
    EXPECT_EQ(CloseAndWait(firstWindow, first), 0u);
}

// Without the claim, Wine let two to five of them each create the pipe and split the events.
TEST(SingleMonitor, SixStartedAtOnceLeaveExactlyOneWhichGetsTheEvents) {
    constexpr int kMonitors = 6;
    std::vector<std::unique_ptr<TChildProgram>> monitors;
    for (int i = 0; i < kMonitors; ++i) {
        monitors.push_back(std::make_unique<TChildProgram>());
        ASSERT_TRUE(monitors.back()->Start("TamoWatch.exe", {}));
    }
    auto ended = [&] {
        int count = 0;
        for (const auto& monitor : monitors) count += monitor->Ended() ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(shell::WaitFor([&] { return ended() >= kMonitors - 1; }, 60000)) << ended() << " ended";
    const TChildProgram* survivor = nullptr;
    for (const auto& monitor : monitors) {
        if (monitor->Ended())
            EXPECT_EQ(monitor->Result().ExitCode, 0u);
        else
            survivor = monitor.get();
    }
    ASSERT_NE(survivor, nullptr) << "no monitor is left";
    const HWND window = WaitForMainWindow(ProcessIdOf(*survivor));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(PipeServerProcess(), ProcessIdOf(*survivor));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Delivers(window, "C:\\event-" + std::to_string(i)));
    EXPECT_EQ(CloseAndWait(window, *survivor), 0u);
}

// A monitor that was killed keeps its place in the section while anyone holds it open; the next one
// takes it over.
TEST(SingleMonitor, AKilledMonitorsPlaceGoesToTheNextOne) {
    TChildProgram first;
    ASSERT_TRUE(first.Start("TamoWatch.exe", {}));
    ASSERT_NE(WaitForMainWindow(ProcessIdOf(first)), nullptr);
    TUniqueKernelHandle section(::OpenFileMappingA(FILE_MAP_READ, FALSE, MonitorClaimName().c_str()));
    ASSERT_TRUE(section) << "no claim named " << MonitorClaimName();
    ::TerminateProcess(first.Process(), 9);
    ASSERT_TRUE(shell::WaitFor([&] { return first.Ended(); }));

    TChildProgram next;
    ASSERT_TRUE(next.Start("TamoWatch.exe", {}));
    const HWND window = WaitForMainWindow(ProcessIdOf(next));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Delivers(window, "C:\\after-the-kill"));
    EXPECT_EQ(CloseAndWait(window, next), 0u);
}

// Another program of the same user that created the pipe first: the monitor does not pose as one.
TEST(SingleMonitor, AProgramHoldingThePipeIsNamedInABoxAndTheMonitorCloses) {
    TUniqueKernelHandle squatter(::CreateNamedPipeA(PipeName().c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4, 4096, 4096, 0,
                                                    nullptr));
    ASSERT_TRUE(squatter);
    TChildProgram monitor;
    ASSERT_TRUE(monitor.Start("TamoWatch.exe", {}));
    const std::string text = WaitForBoxAndAnswer(ProcessIdOf(monitor), "TamoWatch");
    EXPECT_NE(text.find("TamoWatch is not watching"), std::string::npos) << text;
    EXPECT_NE(text.find("process " + std::to_string(::GetCurrentProcessId())), std::string::npos) << text;
    EXPECT_NE(text.find("monitor pipe"), std::string::npos) << text;
    EXPECT_EQ(VisibleMainWindows(ProcessIdOf(monitor)), 0) << "the window showed while the box was open";
    ASSERT_TRUE(shell::WaitFor([&] { return monitor.Ended(); }, kEndMs));
    EXPECT_EQ(monitor.Result().ExitCode, 0u);
}

// Another program of the same user that holds the claim but never shows a monitor's window.
TEST(SingleMonitor, AProgramHoldingTheClaimIsNamedInABoxAndTheMonitorCloses) {
    TUniqueKernelHandle section(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, MonitorClaimName().c_str()));
    ASSERT_TRUE(section);
    auto* owner = static_cast<LONG*>(::MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(owner, nullptr);
    *owner = static_cast<LONG>(::GetCurrentProcessId());

    TChildProgram monitor;
    ASSERT_TRUE(monitor.Start("TamoWatch.exe", {}));
    const std::string text = WaitForBoxAndAnswer(ProcessIdOf(monitor), "TamoWatch");
    EXPECT_NE(text.find("TamoWatch is not watching"), std::string::npos) << text;
    EXPECT_NE(text.find("process " + std::to_string(::GetCurrentProcessId())), std::string::npos) << text;
    EXPECT_EQ(VisibleMainWindows(ProcessIdOf(monitor)), 0) << "the window showed while the box was open";
    ASSERT_TRUE(shell::WaitFor([&] { return monitor.Ended(); }, kEndMs));
    EXPECT_EQ(monitor.Result().ExitCode, 0u);
    EXPECT_FALSE(::WaitNamedPipeA(PipeName().c_str(), 1)) << "a broker was left";
    ::UnmapViewOfFile(owner);
}

// The session record made before the monitor makes it: the session's probes would take that program's
// word for the monitor's (reporting off, or a list of its own), so the monitor does not start blind.
TEST(SingleMonitor, AProgramHoldingTheSessionRecordIsNamedInABoxAndTheMonitorCloses) {
    const std::string pipe = PipeName();
    const std::string record = "Local\\" + pipe.substr(pipe.find_last_of('\\') + 1) + "-session";
    TUniqueKernelHandle section(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, record.c_str()));
    ASSERT_TRUE(section);

    TChildProgram monitor;
    ASSERT_TRUE(monitor.Start("TamoWatch.exe", {}));
    const std::string text = WaitForBoxAndAnswer(ProcessIdOf(monitor), "TamoWatch");
    EXPECT_NE(text.find("TamoWatch is not watching"), std::string::npos) << text;
    EXPECT_NE(text.find("process " + std::to_string(::GetCurrentProcessId()) + " ("), std::string::npos) << text;
    EXPECT_NE(text.find(record.substr(record.find('\\') + 1)), std::string::npos) << text;
    EXPECT_EQ(VisibleMainWindows(ProcessIdOf(monitor)), 0) << "the window showed while the box was open";
    ASSERT_TRUE(shell::WaitFor([&] { return monitor.Ended(); }, kEndMs));
    EXPECT_EQ(monitor.Result().ExitCode, 0u);
    EXPECT_FALSE(::WaitNamedPipeA(PipeName().c_str(), 1)) << "a broker was left";

    // Once the name is free, the next monitor takes its place: the first gave the claim up.
    section.Reset();
    TChildProgram next;
    ASSERT_TRUE(next.Start("TamoWatch.exe", {}));
    const HWND window = WaitForMainWindow(ProcessIdOf(next));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(shell::WaitFor([&] { return PipeServerProcess() == ProcessIdOf(next); }));
    EXPECT_TRUE(Delivers(window, "C:\\after-the-squat"));
    EXPECT_EQ(CloseAndWait(window, next), 0u);
}

}  // namespace
}  // namespace tamo::testing
