// Four sender processes flood the real program through the real broker with events of every code;
// the log is read back once at the end: every line there once, each sender's in its own order, every
// reply 0, and the program's memory growing with the log's text, not faster.
#include <algorithm>

#include "HardenSupport.h"
#include "SoakEvents.h"

namespace harden {
namespace {

constexpr int kSenders = 4;

struct TPhase {
    std::size_t memory;
    std::size_t text;
    double seconds;
};

// One record of a code that the window ignores (no line in the log) through a bare client, its reply
// read: the broker has served a client.
::testing::AssertionResult ServedUnlogged() {
    const tamo::TUniqueKernelHandle raw = tamo::testing::OpenRawClient();
    if (!raw)
        return ::testing::AssertionFailure() << "the broker's pipe cannot be opened";
    const std::vector<unsigned char> record = tamo::testing::BytesOf(tamo::testing::Record(12, "warm-up.exe"));
    std::vector<unsigned char> reply;
    if (!tamo::testing::WriteMessage(raw.Get(), record.data(), static_cast<DWORD>(record.size())) ||
        !tamo::testing::ReadMessage(raw.Get(), reply) || reply.size() != tamo::kBrokerReplySize)
        return ::testing::AssertionFailure() << "the warm-up record was not answered";
    return ::testing::AssertionSuccess();
}

// The program's thread count once it has stayed the same for half a second (at most 30 s): a client's
// session thread gone, the next one's started.
int SettledThreadCount(DWORD processId) {
    int count = tamo::testing::ThreadCount(processId);
    int same = 0;
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (same < 10 && ::GetTickCount64() < end) {
        ::Sleep(50);
        const int now = tamo::testing::ThreadCount(processId);
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

// Runs one round: every sender reports `perSender` events numbered from `first`.
TPhase FloodRound(const shell::TProgram& program, unsigned long perSender, unsigned long first) {
    const ULONGLONG start = ::GetTickCount64();
    std::vector<std::unique_ptr<tamo::testing::TChildProgram>> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.push_back(StartSender({"w" + std::to_string(s), std::to_string(perSender), std::to_string(first)}));
    // About a millisecond an event is expected; the bound is far beyond that.
    EXPECT_TRUE(AllEnded(senders, 120000 + perSender * kSenders * 20)) << "a sender did not finish";
    const double seconds = (::GetTickCount64() - start) / 1000.0;
    for (int s = 0; s < kSenders; ++s) {
        SCOPED_TRACE("sender w" + std::to_string(s));
        const tamo::testing::TProcessResult result = senders[s]->Result();
        const TTally t = ParseTally(result.Out);
        EXPECT_TRUE(t.parsed) << result.Out << result.Err;
        EXPECT_EQ(result.ExitCode, 0u) << result.Out << result.Err;
        EXPECT_EQ(t.delivered, perSender);
        EXPECT_EQ(t.wrongreply, 0u);
    }
    DWORD_PTR length = 0;
    ::SendMessageTimeoutA(program.Log(), WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, shell::kWait, &length);
    return {program.PrivateBytes(), length, seconds};
}

TEST(Soak, FourSendersThroughTheBrokerEveryLineOnceInOrder) {
    const unsigned long total = EnvironmentNumber("TAMO_SOAK_COUNT", 100000);
    const unsigned long perRound = total / kSenders / 2;
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const TPhase idle{program.PrivateBytes(), 0, 0};
    ASSERT_GT(idle.memory, 0u) << "the program's memory cannot be read";
    // The broker's own threads idle, as after every client: one served first, so that the session
    // thread it starts ahead for the next client is there on both counts.
    ASSERT_TRUE(ServedUnlogged());
    const int threadsBefore = SettledThreadCount(program.ProcessId());
    const int handlesBefore = tamo::testing::HandleCount(program.ProcessId());

    const TPhase first = FloodRound(program, perRound, 0);
    const TPhase second = FloodRound(program, perRound, perRound);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const ULONGLONG readStart = ::GetTickCount64();
    const std::string log = program.LogText();
    const double readSeconds = (::GetTickCount64() - readStart) / 1000.0;

    // Each sender's lines, in the order they are in the log, and each line as it must read.
    std::map<std::string, std::vector<std::uint32_t>> found;
    std::size_t lines = 0, wrongLines = 0;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the log does not end with a line break";
        const std::string line = log.substr(at, end - at);
        at = end + 2;
        ++lines;
        const std::string check = "ON_EVENT_QCHECKPROCESS(";
        const std::size_t s = line.compare(0, check.size(), check) == 0 ? check.size() : 0;
        const std::string tag = line.substr(s, 2);
        const auto seq = static_cast<std::uint32_t>(std::strtoul(line.substr(s + 3, 7).c_str(), nullptr, 10));
        if (SoakLine(tag, seq) != line) {
            if (++wrongLines < 5)
                ADD_FAILURE() << "unexpected line: " << line;
            continue;
        }
        found[tag].push_back(seq);
    }
    EXPECT_EQ(wrongLines, 0u);
    std::size_t expectedLines = 0;
    for (int s = 0; s < kSenders; ++s) {
        const std::string tag = "w" + std::to_string(s);
        std::vector<std::uint32_t> expected;
        for (std::uint32_t seq = 0; seq < 2 * perRound; ++seq)
            if (SoakLine(tag, seq))
                expected.push_back(seq);
        expectedLines += expected.size();
        // Equal as sequences: nothing lost, nothing twice, nothing out of the sender's order.
        EXPECT_TRUE(found[tag] == expected)
            << tag << ": " << found[tag].size() << " lines, " << expected.size() << " expected";
    }
    EXPECT_EQ(lines, expectedLines);

    // Memory: the second half may not cost more than the first did (with some room for the heap's
    // steps), and the whole not more than a few times the text.
    const double firstGrowth = static_cast<double>(first.memory) - idle.memory;
    const double secondGrowth = static_cast<double>(second.memory) - first.memory;
    EXPECT_LE(secondGrowth, 2 * std::max(firstGrowth, 0.0) + 4.0 * (1 << 20));
    EXPECT_LE(static_cast<double>(second.memory) - idle.memory, 16.0 * log.size() + 8.0 * (1 << 20));

    // Broker threads end with their clients.
    EXPECT_TRUE(shell::WaitFor([&] { return tamo::testing::ThreadCount(program.ProcessId()) <= threadsBefore; }))
        << tamo::testing::ThreadCount(program.ProcessId()) << " threads, " << threadsBefore << " before";
    const int threadsAfter = tamo::testing::ThreadCount(program.ProcessId());
    const int handlesAfter = tamo::testing::HandleCount(program.ProcessId());

    HARDEN_FIGURE("soak: %lu notifications from %d senders through the broker, %zu lines, %zu bytes of log",
                  4 * 2 * perRound, kSenders, lines, log.size());
    HARDEN_FIGURE("soak: round 1 %.1f s (%.0f/s), round 2 %.1f s (%.0f/s), log read back in %.2f s", first.seconds,
                  kSenders * perRound / first.seconds, second.seconds, kSenders * perRound / second.seconds,
                  readSeconds);
    HARDEN_FIGURE(
        "soak: private bytes idle %zu, after round 1 %zu (+%.0f for %zu text), after round 2 %zu "
        "(+%.0f for %zu text): %.2f bytes of memory per byte of log",
        idle.memory, first.memory, firstGrowth, first.text, second.memory, secondGrowth, second.text - first.text,
        (second.memory - idle.memory) / static_cast<double>(log.size()));
    HARDEN_FIGURE("soak: program threads %d before, %d after; handles %d before, %d after", threadsBefore, threadsAfter,
                  handlesBefore, handlesAfter);

    ::PostMessageA(program.Main(), WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(30000), 0u);
}

}  // namespace
}  // namespace harden
