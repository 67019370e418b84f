// Programs of both machines watched side by side: tamorun and tamorun64 each run a program of the other
// machine, and a watched program of each machine starts a child of the other. Every writer is watched:
// its file write is reported under its own name and process id, and refused when the monitor refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "ProbeTestSupport.h"
#include "tamo/EventRecord.h"

namespace tamo::testing {
namespace {

constexpr DWORD kWriteRefused = 5;  // probe_actions child-write, refused

int RefuseBlockedFiles(const TRecordedEvent& e) {
    return e.Code == ecFile && Lower(e.Target).find("childblock") != std::string::npos ? kReplyRefused
                                                                                       : kReplyNoObjection;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

struct TBitnessCase {
    const char* Name;
    const char* Runner;
    const char* Parent;  // a program that starts the writer as its child; null: the runner starts the writer
    const char* Writer;
    bool Refused;
};

void PrintTo(const TBitnessCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProbeBitness : public ::testing::TestWithParam<TBitnessCase> {};

TEST_P(ProbeBitness, TheWriterIsWatchedWhateverItsMachine) {
    const TBitnessCase& c = GetParam();
    TTestMonitor monitor(RefuseBlockedFiles);
    ASSERT_TRUE(monitor.Installed());
    TScratchFolder folder;
    const std::string file = folder.File(c.Refused ? "childblock.txt" : "child.txt");
    const std::string writer = BinFolder() + c.Writer;
    const std::string writerCommand = "\"" + writer + "\" child-write \"" + file + "\"";
    const std::string arguments = c.Parent ? "\"" + BinFolder() + c.Parent + "\" " + writerCommand : writerCommand;

    const TRunResult result = RunWatched(c.Runner, arguments);
    ASSERT_TRUE(result.Finished) << result.Errors;
    EXPECT_EQ(result.ExitCode, c.Refused ? kWriteRefused : 0u) << result.Errors;
    EXPECT_EQ(FileExists(file), !c.Refused);
    EXPECT_EQ(result.Errors.find("cannot watch"), std::string::npos) << result.Errors;

    const auto events = monitor.Events();
    std::string writerPid;
    if (c.Parent) {
        // The parent's start of the child is reported as its own, and the child's id is the one it printed.
        const std::size_t at = result.Output.find("spawned ");
        ASSERT_NE(at, std::string::npos) << result.Output;
        writerPid = result.Output.substr(at + 8, result.Output.find_first_of("\r\n", at) - at - 8);
        std::string parentPid;
        for (const TRecordedEvent& e : events) {
            if (e.Code == ecExecute && e.Target == writerCommand)
                parentPid = e.Context;
        }
        ASSERT_TRUE(AllDigits(parentPid)) << Describe(events);
        EXPECT_NE(parentPid, writerPid);
        EXPECT_TRUE(HasOneEvent(events, ecExecute, 0, writerCommand, BinFolder() + c.Parent, parentPid));
    } else {
        for (const TRecordedEvent& e : events) {
            if (e.Code == ecFile && Lower(e.Target) == Lower(file))
                writerPid = e.Context;
        }
    }
    ASSERT_TRUE(AllDigits(writerPid)) << Describe(events);
    EXPECT_NE(writerPid, std::to_string(::GetCurrentProcessId()));
    EXPECT_TRUE(HasOneEvent(events, ecFile, akWriteCreate, file, writer, writerPid));
}

INSTANTIATE_TEST_SUITE_P(Machines, ProbeBitness,
                         ::testing::Values(TBitnessCase{"tamorun runs a 64-bit program", "tamorun.exe", nullptr,
                                                        "probe_actions64.exe", false},
                                           TBitnessCase{"tamorun64 runs a 32-bit program", "tamorun64.exe", nullptr,
                                                        "probe_actions.exe", true},
                                           TBitnessCase{"a 32-bit program starts a 64-bit child", "tamorun.exe",
                                                        "probe_spawn.exe", "probe_actions64.exe", false},
                                           TBitnessCase{"a 32-bit program starts a refused 64-bit child", "tamorun.exe",
                                                        "probe_spawn.exe", "probe_actions64.exe", true},
                                           TBitnessCase{"a 64-bit program starts a 32-bit child", "tamorun64.exe",
                                                        "probe_spawn64.exe", "probe_actions.exe", false},
                                           TBitnessCase{"a 64-bit program starts a refused 32-bit child",
                                                        "tamorun64.exe", "probe_spawn64.exe", "probe_actions.exe",
                                                        true}),
                         [](const ::testing::TestParamInfo<TBitnessCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
}  // namespace tamo::testing
