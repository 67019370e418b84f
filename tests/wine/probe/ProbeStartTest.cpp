// The probe is in a new process before any of its code runs: a program whose image creates a
// Scripting.FileSystemObject in a TLS callback, which runs before its entry point, is asked about it
// and refused, whether tamorun of its own machine starts it, tamorun of the other machine (through the
// other machine's helper), or a watched program of either machine.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "ProbeTestSupport.h"
#include "tamo/EventRecord.h"

namespace tamo::testing {
namespace {

constexpr char kFileSystemObject[] = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
constexpr DWORD kCreationRefused = 5;  // probe_tls, refused

struct TStartCase {
    const char* Name;
    const char* Runner;
    const char* Parent;  // a watched program that starts the TLS program; null: the runner starts it
    const char* Program;
    bool Refused;
};

void PrintTo(const TStartCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProbeStart : public ::testing::TestWithParam<TStartCase> {};

TEST_P(ProbeStart, ATlsCallbackIsWatched) {
    const TStartCase& c = GetParam();
    TTestMonitor monitor(
        [&](const TRecordedEvent& e) {
            return c.Refused && e.Code == ecCreateObject && e.Target == kFileSystemObject ? kReplyRefused
                                                                                          : kReplyNoObjection;
        },
        0);
    ASSERT_TRUE(monitor.Installed());
    const std::string program = BinFolder() + c.Program;
    const std::string command = "\"" + program + "\"";
    const std::string arguments = c.Parent ? "\"" + BinFolder() + c.Parent + "\" " + command : command;

    const TRunResult result = RunWatched(c.Runner, arguments);
    ASSERT_TRUE(result.Finished) << result.Errors;
    EXPECT_EQ(result.ExitCode, c.Refused ? kCreationRefused : 0u) << result.Output << result.Errors;
    EXPECT_NE(result.Output.find("tls-create"), std::string::npos) << result.Output << result.Errors;
    EXPECT_EQ(result.Errors.find("cannot watch"), std::string::npos) << result.Errors;

    // The one creation is the TLS program's own, under its own name.
    const auto events = monitor.Events();
    std::string creator;
    int creations = 0;
    for (const TRecordedEvent& e : events) {
        if (e.Code == ecCreateObject && e.Target == kFileSystemObject) {
            ++creations;
            creator = e.Subject;
        }
    }
    EXPECT_EQ(creations, 1) << Describe(events);
    EXPECT_EQ(Lower(creator), Lower(program)) << Describe(events);
}

INSTANTIATE_TEST_SUITE_P(
    Runners, ProbeStart,
    ::testing::Values(
        TStartCase{"tamorun, 32-bit program", "tamorun.exe", nullptr, "probe_tls.exe", true},
        TStartCase{"tamorun64, 64-bit program", "tamorun64.exe", nullptr, "probe_tls64.exe", true},
        TStartCase{"tamorun, 64-bit program", "tamorun.exe", nullptr, "probe_tls64.exe", true},
        TStartCase{"tamorun64, 32-bit program", "tamorun64.exe", nullptr, "probe_tls.exe", true},
        TStartCase{"tamorun, 32-bit program, allowed", "tamorun.exe", nullptr, "probe_tls.exe", false},
        TStartCase{"tamorun, 64-bit program, allowed", "tamorun.exe", nullptr, "probe_tls64.exe", false},
        TStartCase{"a 32-bit program starts a 64-bit one", "tamorun.exe", "probe_spawn.exe", "probe_tls64.exe", true},
        TStartCase{"a 64-bit program starts a 32-bit one", "tamorun64.exe", "probe_spawn64.exe", "probe_tls.exe", true},
        TStartCase{"a 32-bit program starts a 32-bit one", "tamorun.exe", "probe_spawn.exe", "probe_tls.exe", true}),
    [](const ::testing::TestParamInfo<TStartCase>& info) {
        std::string name;
        for (const char* p = info.param.Name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace tamo::testing
