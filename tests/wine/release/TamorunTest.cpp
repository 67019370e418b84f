// tamorun's command line as a Windows user meets it, a tamorun watched by a tamorun, and the monitor
// run under tamorun.
#include <gtest/gtest.h>

#include <atomic>

#include "BrokerTestSupport.h"
#include "ProbeTestSupport.h"
#include "ReleaseTestSupport.h"
#include "ShellHarness.h"
#include "tamo/EventRecord.h"
#include "tamo/Notification.h"

namespace tamo::testing {
namespace {

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

TEST(Tamorun, HelpInEveryUsualSpellingPrintsTheUsageAndTheExitCodes) {
    for (const char* spelling : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(spelling);
        const TRunResult run = RunTamorun(spelling);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 0u) << run.Errors;
        EXPECT_NE(run.Output.find("Usage: tamorun"), std::string::npos) << run.Output;
        for (const char* code : {"125", "126", "127", "exit code"})
            EXPECT_NE(run.Output.find(code), std::string::npos) << code;
        EXPECT_EQ(run.Errors, "");
    }
}

TEST(Tamorun, UsageErrorsAndFailedStartsSayWhatAndWhy) {
    TScratchFolder folder;
    const std::string notAProgram = folder.File("not a program.exe");
    WriteWholeFile(notAProgram, "this is text, not a program\r\n");
    const struct {
        std::string Arguments;
        DWORD ExitCode;
        std::string Said;
    } cases[] = {
        {"", 125, "no program given"},
        {"--", 125, "no program given after --"},
        {"--bogus prog.exe", 125, "unknown option --bogus"},
        {"-x prog.exe", 125, "unknown option -x"},
        {Quote(notAProgram), 127, "cannot start " + notAProgram + ": Win32 error 193: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        const TRunResult run = RunTamorun(c.Arguments);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors;
        EXPECT_NE(run.Errors.find(c.Said), std::string::npos) << run.Errors;
        EXPECT_EQ(run.Errors.find("%1"), std::string::npos) << run.Errors;
        EXPECT_EQ(run.Output, "");
        // A usage error: its reason, then one line that says where the usage is, and no usage.
        if (c.ExitCode == 125) {
            EXPECT_EQ(run.Errors, "tamorun: " + c.Said + "\r\nRun 'tamorun --help' for usage.\r\n");
        }
    }
}

// The inner tamorun loads the probe into a program that the outer one's probe already watches: it is
// watched once, and nothing is reported unhooked.
TEST(Tamorun, ATamorunUnderTamorunWatchesItsProgramOnce) {
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyNoObjection; });
    ASSERT_TRUE(monitor.Installed());
    TScratchFolder folder;
    const std::string file = folder.File("written.txt");
    const TRunResult run = RunTamorun(Quote(BinFolder() + "tamorun.exe") + " " +
                                      Quote(BinFolder() + "probe_actions.exe") + " child-write " + Quote(file));
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0u) << run.Errors;
    EXPECT_EQ(CountOf(run.Errors, "is not watched"), 0) << run.Errors;
    EXPECT_TRUE(FileExists(file));
    int writes = 0;
    for (const TRecordedEvent& e : monitor.Events())
        writes += e.Code == ecFile && Lower(e.Target) == Lower(file) ? 1 : 0;
    EXPECT_EQ(writes, 1) << Describe(monitor.Events());
}

// At its end tamorun counts the object creations refused to its program, on either machine; the
// program's exit code stays its own, and nothing is said when none was refused.
TEST(Tamorun, SaysHowManyObjectCreationsWereRefused) {
    for (const char* runner : {"tamorun.exe", "tamorun64.exe"}) {
        SCOPED_TRACE(runner);
        for (const bool refuse : {true, false}) {
            std::atomic<int> refused{0};
            TTestMonitor monitor([&](const TRecordedEvent& e) {
                if (e.Code != ecCreateObject || !refuse || !IsWatchedClassId(e.Target))
                    return kReplyNoObjection;
                ++refused;
                return kReplyRefused;
            });
            ASSERT_TRUE(monitor.Installed());
            const TRunResult run = RunWatched(runner, Quote(BinFolder() + "probe_actions.exe") + " objects", 60000);
            ASSERT_TRUE(run.Finished);
            EXPECT_EQ(run.ExitCode, 0u) << run.Errors;
            const std::string tool = std::string(runner).substr(0, std::string(runner).find('.'));
            if (!refuse) {
                EXPECT_EQ(run.Errors.find("refused"), std::string::npos) << run.Errors;
                continue;
            }
            ASSERT_GE(refused.load(), 2) << run.Errors;
            EXPECT_NE(run.Errors.find(tool + ": " + std::to_string(refused.load()) +
                                      " object creations were refused: Scripting.FileSystemObject (" +
                                      std::to_string(refused.load()) + " times)"),
                      std::string::npos)
                << run.Errors;
        }
    }
}

// The monitor watched by its own probe would wait on itself for every call its window makes.
TEST(Tamorun, TheMonitorRunsUnwatchedAndKeepsAnswering) {
    TChildProgram run;
    ASSERT_TRUE(run.Start("tamorun.exe", {"TamoWatch.exe"}));
    const DWORD monitor = WaitForChildProcess(::GetProcessId(run.Process()), "TamoWatch.exe");
    ASSERT_NE(monitor, 0u);
    const HWND window = WaitForMainWindow(monitor);
    ASSERT_NE(window, nullptr);
    DWORD_PTR answer = 0;
    EXPECT_TRUE(::SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer)) << "the window hangs";
    TProcessResult sent;
    ASSERT_TRUE(RunTamoSend({"--code", "FILE", "--target", "C:\\self", "--timeout", "5000"}, sent));
    EXPECT_EQ(sent.Out, "event 1: allowed (reply 0)\n") << sent.Err;
    HWND log = ::FindWindowExA(window, nullptr, "TamoLogPane", nullptr);
    EXPECT_TRUE(shell::WaitFor([&] { return shell::WindowText(log).find("C:\\self") != std::string::npos; }));
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(shell::WaitFor([&] { return run.Ended(); }, 30000));
    const TProcessResult result = run.Result();
    EXPECT_EQ(result.ExitCode, 0u) << result.Err;
    EXPECT_NE(result.Err.find("TamoWatch.exe is a monitor"), std::string::npos) << result.Err;
}

}  // namespace
}  // namespace tamo::testing
