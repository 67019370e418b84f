// Watched programs that need no monitor, each machine's by its own machine's test program. Hostile
// arguments to the hooked system calls, against the real functions: probe_hostile prints the status of
// each call, and watched under tamorun it prints the same lines as it does plain. A server loaded,
// freed and loaded again is a fresh load, not a hook written over.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "WinTestSupport.h"

namespace tamo::testing {
namespace {

constexpr bool kX64 = sizeof(void*) == 8;

std::string Bin() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(ProbeHostile, UnreadableArgumentsGetTheSystemsOwnStatusWatchedAsPlain) {
    const std::string program = "\"" + Bin() + (kX64 ? "probe_hostile64.exe" : "probe_hostile.exe") + "\"";
    const TRunResult plain = RunProgram(program, 60000);
    ASSERT_TRUE(plain.Finished) << plain.Errors;
    ASSERT_EQ(plain.ExitCode, 0u) << plain.Output << plain.Errors;
    const std::vector<std::string> expected = Lines(plain.Output);
    // 11 calls with 5 kinds of attributes, 4 with 4 kinds of names and a listing with one, 4 kinds of
    // file information, 2 client ids, then "done".
    ASSERT_EQ(expected.size(), 79u) << plain.Output;
    ASSERT_EQ(expected.back(), "done");

    const std::string runner = "\"" + Bin() + (kX64 ? "tamorun64.exe" : "tamorun.exe") + "\" ";
    const TRunResult watched = RunProgram(runner + program, 60000);
    ASSERT_TRUE(watched.Finished) << "the watched program hung: " << watched.Output << watched.Errors;
    EXPECT_EQ(watched.ExitCode, 0u) << "the watched program died: " << watched.Output << watched.Errors;
    EXPECT_EQ(watched.Errors.find("cannot watch"), std::string::npos) << watched.Errors;
    EXPECT_EQ(watched.Errors.find("could not be hooked"), std::string::npos) << watched.Errors;
    const std::vector<std::string> got = Lines(watched.Output);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i >= got.size()) {
            ADD_FAILURE() << "the watched program stopped before: " << expected[i] << "\n" << watched.Errors;
            break;
        }
        EXPECT_EQ(got[i], expected[i]) << "unwatched the system said " << expected[i];
    }
    EXPECT_EQ(got.size(), expected.size()) << watched.Output;
}

// The system broadcasts system and registered messages and no private one; a watched program's broadcast
// means the same, each posted and sent one with the same result.
TEST(ProbeHostile, BroadcastsReachWhatTheSystemsReachWatchedAsPlain) {
    const std::string program = "\"" + Bin() + (kX64 ? "probe_hostile64.exe" : "probe_hostile.exe") + "\" broadcast";
    const TRunResult plain = RunProgram(program, 60000);
    ASSERT_TRUE(plain.Finished) << plain.Errors;
    const std::vector<std::string> expected = Lines(plain.Output);
    ASSERT_EQ(expected.size(), 6u * 2 * 3 + 1) << plain.Output;
    ASSERT_EQ(expected.back(), "done");
    const std::string runner = "\"" + Bin() + (kX64 ? "tamorun64.exe" : "tamorun.exe") + "\" ";
    const TRunResult watched = RunProgram(runner + program, 60000);
    ASSERT_TRUE(watched.Finished) << watched.Output << watched.Errors;
    EXPECT_EQ(Lines(watched.Output), expected) << watched.Errors;
}

// A child that a watched program started and that has ended leaves no process object behind once the
// program has closed its handles: the probe's hold on it goes with it.
TEST(ProbeHostile, AnEndedChildIsLetGoWatchedAsPlain) {
    const std::string program = "\"" + Bin() + (kX64 ? "probe_hostile64.exe" : "probe_hostile.exe") + "\" child-gone";
    const TRunResult plain = RunProgram(program, 60000);
    ASSERT_TRUE(plain.Finished) << plain.Errors;
    ASSERT_EQ(Lines(plain.Output), std::vector<std::string>{"child gone"}) << plain.Output;
    const std::string runner = "\"" + Bin() + (kX64 ? "tamorun64.exe" : "tamorun.exe") + "\" ";
    const TRunResult watched = RunProgram(runner + program, 60000);
    ASSERT_TRUE(watched.Finished) << watched.Output << watched.Errors;
    EXPECT_EQ(Lines(watched.Output), std::vector<std::string>{"child gone"}) << watched.Errors;
}

// With the seal taken as broken, the probe refuses every image load from then on: the server's import,
// mapped again before the server is hooked again, would be refused, and the load with it.
TEST(ProbeSeal, AServerLoadedAgainAtTheSamePlaceIsHookedAgainNotTakenForWrittenOver) {
    const std::string runner = "\"" + Bin() + (kX64 ? "tamorun64.exe" : "tamorun.exe") + "\" ";
    const std::string program = "\"" + Bin() + (kX64 ? "guard_watched64.exe" : "guard_watched.exe") + "\"";
    const TRunResult watched = RunProgram(runner + program + " reload-server", 60000);
    ASSERT_TRUE(watched.Finished) << watched.Output << watched.Errors;
    EXPECT_EQ(Lines(watched.Output), (std::vector<std::string>{"reloaded same", "fso ok"})) << watched.Errors;
    EXPECT_EQ(watched.Errors.find("written over"), std::string::npos) << watched.Errors;
}

}  // namespace
}  // namespace tamo::testing
