// A watched program of eight threads making hooked calls at once for a few seconds, through the real
// broker to a test monitor that refuses part of them: it ends, every call's event arrives once, and
// every refusal is the one the program saw.
#include <map>
#include <sstream>

#include "HardenSupport.h"
#include "ProbeTestSupport.h"

namespace harden {
namespace {

using tamo::testing::Lower;

constexpr int kThreads = 8;
constexpr int kMilliseconds = 3000;

TEST(WatchedThreads, EightThreadsCallingAtOnceAreAllSeenAndRefusalsHold) {
    tamo::testing::TTestMonitor monitor([](const tamo::testing::TRecordedEvent& e) {
        return Lower(e.Target).find("\\refuse-") != std::string::npos ? tamo::kReplyRefused : tamo::kReplyNoObjection;
    });
    ASSERT_TRUE(monitor.Installed());
    tamo::testing::TScratchFolder folder;
    const ULONGLONG start = ::GetTickCount64();
    const tamo::testing::TRunResult run =
        tamo::testing::RunTamorun("harden_watched.exe threads \"" + folder.Path() + "\" " + std::to_string(kThreads) +
                                      " " + std::to_string(kMilliseconds),
                                  60000);
    const double seconds = (::GetTickCount64() - start) / 1000.0;
    ASSERT_TRUE(run.Finished) << "the watched program did not end: a deadlock?\n" << run.Errors;
    EXPECT_EQ(run.ExitCode, 0u) << run.Output << run.Errors;

    // What each thread says it did.
    std::map<int, unsigned long> callsOf;
    unsigned long total = 0;
    std::istringstream out(run.Output);
    for (std::string line; std::getline(out, line);) {
        int thread = -1;
        unsigned long calls = 0, ok = 0, denied = 0, wrong = 0;
        if (std::sscanf(line.c_str(), "thread %d calls=%lu ok=%lu denied=%lu wrong=%lu", &thread, &calls, &ok, &denied,
                        &wrong) == 5) {
            SCOPED_TRACE(line);
            EXPECT_GT(calls, 0u);
            EXPECT_EQ(ok, calls / 2);
            EXPECT_EQ(denied, calls / 2);
            EXPECT_EQ(wrong, 0u);
            callsOf[thread] = calls;
            total += calls;
        }
    }
    EXPECT_EQ(callsOf.size(), static_cast<std::size_t>(kThreads)) << run.Output;

    // Every call of every thread reached the monitor exactly once, as a file event.
    std::map<std::string, int> seen;
    const std::string prefix = Lower(folder.Path()) + "\\";
    std::size_t inFolder = 0;
    for (const tamo::testing::TRecordedEvent& e : monitor.Events()) {
        const std::string target = Lower(e.Target);
        if (target.compare(0, prefix.size(), prefix) != 0)
            continue;
        ++inFolder;
        EXPECT_EQ(e.Code, tamo::ecFile) << e.Target;
        ++seen[target.substr(prefix.size())];
    }
    EXPECT_EQ(inFolder, total);
    for (const auto& [thread, calls] : callsOf) {
        for (unsigned long i = 0; i < calls / 2; ++i) {
            for (const char* kind : {"allow-", "refuse-"}) {
                const std::string name = kind + std::to_string(thread) + "-" + std::to_string(i) + ".txt";
                EXPECT_EQ(seen[name], 1) << name;
            }
        }
        EXPECT_TRUE(tamo::testing::FileExists(folder.File("allow-" + std::to_string(thread) + "-0.txt")));
        EXPECT_FALSE(tamo::testing::FileExists(folder.File("refuse-" + std::to_string(thread) + "-0.txt")));
    }
    HARDEN_FIGURE(
        "watched: %d threads for %d ms made %lu hooked calls (%lu refused), %zu events arrived, "
        "%.1f s in all (%.0f calls/s)",
        kThreads, kMilliseconds, total, total / 2, inFolder, seconds, total / (kMilliseconds / 1000.0));
}

}  // namespace
}  // namespace harden
