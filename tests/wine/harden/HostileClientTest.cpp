// Hostile clients of the real program's broker: garbage frames, a client that says nothing, a hundred
// connections at once from one process, a client that leaves while its event is at the prompt. The others are served
// throughout, and the program's threads and handles come back to where they were.
#include "../broker/TestWindow.h"
#include "HardenSupport.h"
#include "TAMO1.h"

namespace harden {
namespace {

using tamo::TUniqueKernelHandle;
using namespace tamo::testing;

constexpr int kAttempts = 100;

// A well-behaved client is served: its line is the log's last.
::testing::AssertionResult Served(const shell::TProgram& program, const std::string& subject) {
    TProcessResult result;
    const ::testing::AssertionResult ran =
        RunTamoSend({"--code", "EXECUTE", "--subject", subject, "--target", "t", "--timeout", "5000"}, result);
    if (!ran)
        return ran;
    if (result.ExitCode != 0 || result.Out != "event 1: allowed (reply 0)\n")
        return ::testing::AssertionFailure()
               << "tamosend ended " << result.ExitCode << ": " << result.Out << result.Err;
    const std::string line = subject + "/:ON_EVENT_EXECUTE(t)\r\n";
    const std::string log = program.LogText();
    if (log.size() < line.size() || log.compare(log.size() - line.size(), line.size(), line) != 0)
        return ::testing::AssertionFailure() << "the log does not end with " << line;
    return ::testing::AssertionSuccess();
}

struct TRoundFigures {
    int peakThreads = 0;
    int held = 0;
    int refused = 0;  // let go at once: beyond this process's share
    int busy = 0;     // found the pipe busy for a whole bound
    int cutOff = 0;   // garbage frames whose writing found the pipe closed
};

// One round of every kind of abuse, with a served client after each.
void AbuseRound(const shell::TProgram& program, int round, TRoundFigures& figures) {
    const std::string r = std::to_string(round);
    // Frames that are not one record: each answered "malformed", then the connection is closed.
    for (DWORD size : {0u, 1u, 16u, 330u, 590u, 592u, 1200u, 65536u}) {
        SCOPED_TRACE("frame of " + std::to_string(size) + " bytes");
        TUniqueKernelHandle raw = OpenRawClient();
        ASSERT_TRUE(raw);
        std::vector<unsigned char> garbage(size, 0xA5);
        std::vector<unsigned char> reply;
        // A frame larger than the pipe's buffer may still be in the writing when the broker has
        // answered and closed: then the write itself finds the pipe gone.
        if (!WriteMessage(raw.Get(), garbage.data(), size)) {
            EXPECT_GT(size, 4096u) << "error " << ::GetLastError();
            EXPECT_TRUE(IsDisconnected(::GetLastError()));
            ++figures.cutOff;
            continue;
        }
        ASSERT_TRUE(ReadMessage(raw.Get(), reply));
        const std::vector<unsigned char> malformed = {2, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(reply, malformed);
        EXPECT_FALSE(ReadMessage(raw.Get(), reply, 2000));
        EXPECT_TRUE(IsDisconnected(::GetLastError()));
    }
    ASSERT_TRUE(Served(program, "after-garbage" + r));

    // Says nothing, for the whole round.
    TUniqueKernelHandle silent = OpenRawClient();
    ASSERT_TRUE(silent);

    // Leaves while its event is at the prompt; the prompt still works and others are served meanwhile.
    {
        TUniqueKernelHandle leaving = OpenRawClient();
        ASSERT_TRUE(leaving);
        const std::vector<unsigned char> record =
            BytesOf(Record(tamo::ecCreateObject, "leaving" + r + ".exe", "c", "Scripting.FileSystemObject"));
        ASSERT_TRUE(WriteMessage(leaving.Get(), record.data(), static_cast<DWORD>(record.size())));
        const shell::TBox box = program.WaitForBox("Warning");
        ASSERT_NE(box.window, nullptr);
        leaving.Reset();
        ASSERT_TRUE(Served(program, "during-prompt" + r));
        shell::ClickBoxButton(box, IDNO);
        ASSERT_TRUE(shell::WaitFor([&] { return program.Boxes("Warning").empty(); }));
        ASSERT_TRUE(Served(program, "after-prompt" + r));
    }

    // A hundred at once from this one process: the broker keeps this process's share and lets the rest
    // go unread; another process is served meanwhile.
    std::vector<TUniqueKernelHandle> held;
    for (int i = 0; i < kAttempts; ++i) {
        TUniqueKernelHandle raw = OpenRawClient(kBoundMs);
        if (raw)
            held.push_back(std::move(raw));
        else
            ++figures.busy;
    }
    const auto stillConnected = [&] {
        int count = 0;
        for (const TUniqueKernelHandle& raw : held) {
            DWORD available = 0;
            if (::PeekNamedPipe(raw.Get(), nullptr, 0, nullptr, &available, nullptr))
                ++count;
        }
        return count;
    };
    const int share = static_cast<int>(tamo::kBrokerMaxClientsPerProcess) - 1;  // the silent one is one of them
    EXPECT_TRUE(shell::WaitFor([&] { return stillConnected() == share; }))
        << stillConnected() << " of " << held.size() << " still connected";
    figures.held = stillConnected() + 1;
    figures.refused = static_cast<int>(held.size()) + 1 - figures.held;
    EXPECT_EQ(figures.busy, 0) << "the pipe was busy for a whole bound";
    EXPECT_TRUE(shell::WaitFor([&] { return ThreadCount(program.ProcessId()) > figures.held; }));
    figures.peakThreads = ThreadCount(program.ProcessId());
    EXPECT_TRUE(Served(program, "while-held" + r));
    held.pop_back();  // room for one
    EXPECT_TRUE(Served(program, "while-full" + r));
    held.clear();
    silent.Reset();
    EXPECT_TRUE(Served(program, "after-all" + r));
}

TEST(HostileClients, GarbageSilenceAHundredConnectionsAndALeaverLeaveNothingBehind) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    const DWORD pid = program.ProcessId();
    ASSERT_TRUE(Served(program, "warm-up"));
    // Idle: the window's thread, the listener and the session thread that waits for the next client.
    ASSERT_TRUE(shell::WaitFor([&] { return ThreadCount(pid) <= 3; }));
    const int threadsBefore = ThreadCount(pid);
    const int handlesBefore = HandleCount(pid);
    ASSERT_GT(handlesBefore, 0);

    TRoundFigures first, second;
    AbuseRound(program, 1, first);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(shell::WaitFor([&] { return ThreadCount(pid) <= threadsBefore; }));
    const int threadsAfterFirst = ThreadCount(pid);
    const int handlesAfterFirst = HandleCount(pid);
    // The broker keeps the pipe instances that it made; a second round may open no more.
    AbuseRound(program, 2, second);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(shell::WaitFor([&] { return ThreadCount(pid) <= threadsBefore; }));
    const int threadsAfter = ThreadCount(pid);
    const int handlesAfter = HandleCount(pid);
    EXPECT_LE(handlesAfter, handlesAfterFirst + 2);
    EXPECT_FALSE(program.Exited());

    HARDEN_FIGURE(
        "hostile: per round 8 garbage frames (%d cut off while written), 1 silent client, 1 leaver at the "
        "prompt, %d connections from one process tried (%d held, %d let go unread), peak %d program threads",
        first.cutOff, kAttempts + 1, first.held, first.refused, first.peakThreads);
    HARDEN_FIGURE(
        "hostile: program threads %d before, %d after round 1, %d after round 2; handles %d before, %d "
        "after round 1 (pipe instances kept), %d after round 2",
        threadsBefore, threadsAfterFirst, threadsAfter, handlesBefore, handlesAfterFirst, handlesAfter);
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

// While the program runs, another process cannot take the monitor's place.
TEST(HostileClients, ASecondMonitorGetsNothingAndClientsStillReachTheProgram) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TTestWindow window;
    EXPECT_EQ(TamoInstall(window.Handle(), 0), 0) << "a second broker for the same user and session";
    EXPECT_EQ(TamoUninstall(), 0) << "nothing was installed here";
    // A pipe of the same name made by hand as a first instance.
    const std::string name = PipeName();
    TUniqueKernelHandle squatter(::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0,
                                                    nullptr));
    const DWORD squatError = ::GetLastError();
    // Wine does not enforce the first instance; a client may then land on either instance. What a
    // client of ours meets while that pipe exists is recorded, not asserted: the same user may do this.
    std::string landed = "no pipe made";
    if (squatter) {
        TChildProgram client;
        ASSERT_TRUE(client.Start("tamosend.exe", {"--code", "EXECUTE", "--subject", "squat.exe", "--target", "t"}));
        landed = shell::WaitFor([&] { return client.Ended(); }, 5000)
                     ? (client.Result().Out == "event 1: allowed (reply 0)\n" ? "the program" : "an error")
                     : "the hand-made pipe (no answer)";
    }
    HARDEN_FIGURE(
        "squatting: CreateNamedPipe(first instance) of the monitor's name %s (error %lu); a client "
        "meanwhile reached %s",
        squatter ? "succeeded" : "failed", squatter ? 0ul : squatError, landed.c_str());
    squatter.Reset();
    ASSERT_TRUE(Served(program, "still-here"));
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

}  // namespace
}  // namespace harden
