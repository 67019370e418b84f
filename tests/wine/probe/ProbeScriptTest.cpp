// A real script under tamorun: Wine's cscript creates the file-system object and writes a file; the
// monitor's answer decides whether it may.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ProbeTestSupport.h"
#include "tamo/EventRecord.h"

namespace tamo::testing {
namespace {

constexpr char kFileSystemObject[] = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
constexpr DWORD kScriptRefused = 3;  // the script's own code: Wine's host prints nothing on an error

struct TScriptRun {
    TScratchFolder Folder;
    std::string Output;
    TRunResult Result;
};

void RunScript(TScriptRun& run, const std::string& options = "", const std::string& runner = "tamorun.exe",
               const std::string& host = "cscript.exe") {
    const std::string script = run.Folder.File("write.vbs");
    WriteWholeFile(script, kWriteScript);
    run.Output = run.Folder.File("out.txt");
    run.Result = RunWatched(runner, options + host + " //nologo \"" + script + "\" \"" + run.Output + "\"");
}

int RefuseFileSystemObject(const TRecordedEvent& e) {
    return e.Code == ecCreateObject && e.Target == kFileSystemObject ? kReplyRefused : kReplyNoObjection;
}

int AllowEverything(const TRecordedEvent&) {
    return kReplyNoObjection;
}

const TRecordedEvent* FindCreation(const std::vector<TRecordedEvent>& events) {
    for (const TRecordedEvent& e : events) {
        if (e.Code == ecCreateObject && e.Target == kFileSystemObject)
            return &e;
    }
    return nullptr;
}

TEST(ProbeScript, RefusedCreationFailsTheScriptAndWritesNoFile) {
    TTestMonitor monitor(RefuseFileSystemObject);
    ASSERT_TRUE(monitor.Installed());
    TScriptRun run;
    RunScript(run);
    ASSERT_TRUE(run.Result.Finished) << run.Result.Errors;
    EXPECT_EQ(run.Result.ExitCode, kScriptRefused) << run.Result.Errors;
    EXPECT_FALSE(FileExists(run.Output));
    const auto events = monitor.Events();
    const TRecordedEvent* creation = FindCreation(events);
    ASSERT_NE(creation, nullptr) << Describe(events);
    EXPECT_EQ(Lower(creation->Subject.substr(creation->Subject.find_last_of('\\') + 1)), "cscript.exe");
    EXPECT_NE(creation->Context.find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(creation->Context.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(run.Result.Errors.find("no monitor"), std::string::npos) << run.Result.Errors;
}

TEST(ProbeScript, AllowedCreationWritesTheFile) {
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyNoObjection; });
    ASSERT_TRUE(monitor.Installed());
    TScriptRun run;
    RunScript(run);
    ASSERT_TRUE(run.Result.Finished) << run.Result.Errors;
    EXPECT_EQ(run.Result.ExitCode, 0u) << run.Result.Errors;
    EXPECT_EQ(ReadWholeFile(run.Output), "written\r\n");
    const auto events = monitor.Events();
    EXPECT_NE(FindCreation(events), nullptr) << Describe(events);
    // The file the script writes is seen too, as a write.
    bool sawWrite = false;
    for (const TRecordedEvent& e : events)
        sawWrite |= e.Code == ecFile && e.Access == akWriteCreate && Lower(e.Target) == Lower(run.Output);
    EXPECT_TRUE(sawWrite) << Describe(events);
    // The probe's own pipe to the monitor is never reported.
    for (const TRecordedEvent& e : events)
        EXPECT_EQ(Lower(e.Target).find("\\\\.\\pipe\\"), std::string::npos) << e.Target;
    if (::getenv("TAMO_SHOW_EVENTS"))
        std::printf("%s", Describe(events).c_str());
}

// The 64-bit script host, as a 64-bit program starts it and as the 32-bit tamorun reaches it (System32
// of a 32-bit program is the 32-bit folder; Sysnative names the system's own).
TEST(ProbeScript, The64BitHostIsAskedAndRefusedOrAllowed) {
    struct TCase {
        const char* runner;
        const char* host;
    };
    const TCase cases[] = {
        {"tamorun64.exe", "C:\\windows\\system32\\cscript.exe"},
        {"tamorun.exe", "C:\\windows\\sysnative\\cscript.exe"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.runner << " " << c.host);
        for (const bool refuse : {true, false}) {
            SCOPED_TRACE(refuse ? "refused" : "allowed");
            TTestMonitor monitor(refuse ? RefuseFileSystemObject : AllowEverything);
            ASSERT_TRUE(monitor.Installed());
            TScriptRun run;
            RunScript(run, "", c.runner, c.host);
            ASSERT_TRUE(run.Result.Finished) << run.Result.Errors;
            EXPECT_EQ(run.Result.ExitCode, refuse ? kScriptRefused : 0u) << run.Result.Errors;
            if (refuse)
                EXPECT_FALSE(FileExists(run.Output));
            else
                EXPECT_EQ(ReadWholeFile(run.Output), "written\r\n");
            const auto events = monitor.Events();
            const TRecordedEvent* creation = FindCreation(events);
            ASSERT_NE(creation, nullptr) << Describe(events);
            EXPECT_EQ(Lower(creation->Subject), "c:\\windows\\system32\\cscript.exe");
            EXPECT_EQ(run.Result.Errors.find("cannot watch"), std::string::npos) << run.Result.Errors;
        }
    }
}

// The script ran as if nothing watched it: it wrote its file, and tamorun said once that no monitor watches.
::testing::AssertionResult RanUnwatched(const TScriptRun& run) {
    if (!run.Result.Finished)
        return ::testing::AssertionFailure() << "the script did not finish: " << run.Result.Errors;
    if (run.Result.ExitCode != 0)
        return ::testing::AssertionFailure() << "the script ended " << run.Result.ExitCode << ": " << run.Result.Errors;
    const std::string written = ReadWholeFile(run.Output);
    if (written != "written\r\n")
        return ::testing::AssertionFailure() << "the script's file holds \"" << written << "\"";
    if (CountOf(run.Result.Errors, "no monitor is watching") != 1)
        return ::testing::AssertionFailure() << "not said once that no monitor watches: " << run.Result.Errors;
    return ::testing::AssertionSuccess();
}

TEST(ProbeScript, WithoutMonitorTheScriptRunsAndTamorunSaysSoOnce) {
    TScriptRun run;
    RunScript(run);
    EXPECT_TRUE(RanUnwatched(run));
}

TEST(ProbeScript, WithReportingOffTheScriptRunsAndTamorunSaysSoOnce) {
    TTestMonitor monitor(RefuseFileSystemObject);
    ASSERT_TRUE(monitor.Installed());
    monitor.DisableReporting();
    TScriptRun run;
    RunScript(run);
    EXPECT_TRUE(RanUnwatched(run));
    EXPECT_TRUE(monitor.Events().empty()) << Describe(monitor.Events());
}

TEST(ProbeScript, WithoutMonitorTheDenyOptionRefusesInstead) {
    TScriptRun run;
    RunScript(run, "--deny-unwatched ");
    ASSERT_TRUE(run.Result.Finished) << run.Result.Errors;
    EXPECT_NE(run.Result.ExitCode, 0u);
    EXPECT_FALSE(FileExists(run.Output));
    EXPECT_EQ(CountOf(run.Result.Errors, "no monitor is watching"), 1) << run.Result.Errors;
}

}  // namespace
}  // namespace tamo::testing

namespace tamo::testing {
namespace {

TEST(ProbeScript, TamorunEndsWithTheProgramsExitCodeOrItsOwn) {
    TTestMonitor monitor([](const TRecordedEvent&) { return kReplyNoObjection; });
    ASSERT_TRUE(monitor.Installed());
    struct TCase {
        std::string arguments;
        DWORD exitCode;
    };
    const TCase cases[] = {
        {"\"" + BinFolder() + "probe_actions.exe\" exit 42", 42},
        {"-- \"" + BinFolder() + "probe_actions.exe\" exit 0", 0},
        {"no-such-program-here.exe", 127},
        {"", 125},
        {"--no-such-option prog.exe", 125},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        const TRunResult result = RunTamorun(c.arguments);
        ASSERT_TRUE(result.Finished);
        EXPECT_EQ(result.ExitCode, c.exitCode) << result.Errors;
    }
}

}  // namespace
}  // namespace tamo::testing
