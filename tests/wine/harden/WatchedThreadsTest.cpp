// A watched program of eight threads making hooked calls at once for a few seconds, through the real
// broker to a test monitor that refuses part of them: it ends, every call's event arrives once, and
// every refusal is the one the program saw.
#include <map>
#include <sstream>
#include <thread>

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

namespace harden {
namespace {

// A watched program of eight threads under the real program: one waits at the object-creation prompt
// while the other seven make 10,000 file calls each. The seven finish while the prompt is open; every
// call is logged once, each thread's in the order it made them.
TEST(WatchedThreads, SevenThreadsRunOnWhileTheEighthWaitsAtThePrompt) {
    constexpr unsigned long kCalls = 10000;
    constexpr int kFileThreads = 7;
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    tamo::testing::TScratchFolder folder;
    const std::string eventName = "TamoWatchedWorkersDone-" + std::to_string(::GetCurrentProcessId());
    tamo::TUniqueKernelHandle workersDone(::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(workersDone);

    tamo::testing::TRunResult run;
    std::thread runner([&] {
        run = tamo::testing::RunTamorun(
            "harden_watched.exe prompt-and-files \"" + folder.Path() + "\" " + std::to_string(kCalls) + " " + eventName,
            120000);
    });
    const shell::TBox prompt = program.WaitForBox("Warning");
    const ULONGLONG start = ::GetTickCount64();
    const bool finished = ::WaitForSingleObject(workersDone.Get(), 60000) == WAIT_OBJECT_0;
    const double seconds = (::GetTickCount64() - start) / 1000.0;
    EXPECT_TRUE(finished) << "the seven threads did not get through while the prompt was open";
    EXPECT_TRUE(::IsWindow(prompt.window) && ::IsWindowVisible(prompt.window)) << "the prompt closed meanwhile";
    if (prompt.window)
        shell::ClickBoxButton(prompt, IDYES);
    runner.join();
    ASSERT_TRUE(run.Finished) << run.Errors;
    EXPECT_EQ(run.ExitCode, 0u) << run.Output << run.Errors;
    std::string expectedFiles = "files";
    for (int t = 1; t <= kFileThreads; ++t) expectedFiles += " " + std::to_string(t) + "=" + std::to_string(kCalls);
    EXPECT_NE(run.Output.find("fso ok"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(expectedFiles), std::string::npos) << run.Output;

    // Everything the program handed over reaches the log, even after the program has ended.
    const std::string marker = Lower(folder.Path()) + "\\f-";
    std::map<int, std::vector<unsigned long>> calls;
    ASSERT_TRUE(shell::WaitFor(
        [&] {
            calls.clear();
            std::istringstream log(Lower(program.LogText()));
            std::size_t lines = 0;
            for (std::string line; std::getline(log, line);) {
                const std::size_t at = line.find(marker);
                int thread = 0;
                unsigned long i = 0;
                if (at != std::string::npos &&
                    std::sscanf(line.c_str() + at + marker.size(), "%d-%lu.txt", &thread, &i) == 2) {
                    calls[thread].push_back(i);
                    ++lines;
                }
            }
            return lines >= kCalls * kFileThreads;
        },
        60000))
        << "not every call was logged";
    for (int t = 1; t <= kFileThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        ASSERT_EQ(calls[t].size(), kCalls);
        for (unsigned long i = 0; i < kCalls; ++i)
            if (calls[t][i] != i) {
                ADD_FAILURE() << "line " << i << " of the thread is its call " << calls[t][i];
                break;
            }
    }
    HARDEN_FIGURE("watched: 7 threads made %lu file calls in %.1f s while the 8th waited at the prompt",
                  kCalls * kFileThreads, seconds);
}

}  // namespace
}  // namespace harden
