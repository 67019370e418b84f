// Closing the window while senders flood it and one of them waits at the prompt: the program ends with
// 0 within seconds, shuts the library down once, and every sender gets an answer or a clean end.
#include "HardenSupport.h"

namespace harden {
namespace {

constexpr int kFlooders = 4;
constexpr char kEndless[] = "100000000";

// Waits until the log holds at least `bytes` bytes of text.
bool LogGrows(const shell::TProgram& program, std::size_t bytes) {
    return shell::WaitFor([&] {
        DWORD_PTR length = 0;
        ::SendMessageTimeoutA(program.Log(), WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 1000, &length);
        return length >= bytes;
    });
}

int CountOf(const std::vector<std::string>& lines, const std::string& start) {
    int count = 0;
    for (const std::string& line : lines) count += line.compare(0, start.size(), start) == 0 ? 1 : 0;
    return count;
}

class Shutdown : public ::testing::TestWithParam<bool> {};

TEST_P(Shutdown, ClosingWhileFourSendersFloodTheWindow) {
    const bool prompt = GetParam();
    shell::TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    std::vector<std::unique_ptr<tamo::testing::TChildProgram>> flooders;
    for (int s = 0; s < kFlooders; ++s)
        flooders.push_back(StartSender({"--direct", WindowNumber(program.Main()), "d" + std::to_string(s), kEndless}));
    ASSERT_TRUE(LogGrows(program, 5000));
    std::future<LRESULT> waiting;
    if (prompt) {
        waiting = program.SendAsync({0, 11, "waiting.exe", "c", "Scripting.FileSystemObject"});
        ASSERT_NE(program.WaitForBox("Warning").window, nullptr);
        ASSERT_TRUE(LogGrows(program, 10000)) << "the flood goes on while the prompt is open";
    }

    const ULONGLONG closed = ::GetTickCount64();
    EXPECT_TRUE(shell::ClosesCleanly(program));
    const double seconds = (::GetTickCount64() - closed) / 1000.0;
    if (prompt) {
        ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(shell::kWait)), std::future_status::ready);
        const LRESULT answer = waiting.get();
        EXPECT_TRUE(answer == 0 || answer == -12345) << "an answer of 0, or the send failed with the window gone";
    }

    const std::vector<std::string> record = program.Record();
    EXPECT_EQ(CountOf(record, "TamoEnable"), 1);
    EXPECT_EQ(CountOf(record, "TamoEnable exists=1 visible=0 enable=0"), 1);
    EXPECT_EQ(CountOf(record, "TamoUninstall exists=1"), 1);

    ASSERT_TRUE(AllEnded(flooders, 30000)) << "a sender still waits for the window that has gone";
    unsigned long delivered = 0;
    for (const auto& flooder : flooders) {
        const tamo::testing::TProcessResult result = flooder->Result();
        const TTally t = ParseTally(result.Out);
        EXPECT_TRUE(t.parsed) << result.Out;
        EXPECT_EQ(result.ExitCode, 1u) << result.Out;
        EXPECT_EQ(t.wrongreply, 0u) << result.Out;
        EXPECT_EQ(t.broken, 1u) << "ends at its first failed send: " << result.Out;
        delivered += t.delivered;
    }
    HARDEN_FIGURE(
        "shutdown, straight to the window%s: closed after %lu notifications from %d senders; "
        "process ended %.1f s after WM_CLOSE",
        prompt ? ", a prompt open" : "", delivered, kFlooders, seconds);
}

INSTANTIATE_TEST_SUITE_P(Harden, Shutdown, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithAPromptOpen" : "NoPrompt"); });

// The close is posted; the window's thread gets to it only between sent messages. Without a pause in
// the broker's deliveries four clients keep it in sent messages for as long as they go on.
TEST(ShutdownBroker, ClosingWhileFourSendersFloodTheBrokerEndsWithinSeconds) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    std::vector<std::unique_ptr<tamo::testing::TChildProgram>> flooders;
    for (int s = 0; s < kFlooders; ++s) flooders.push_back(StartSender({"f" + std::to_string(s), kEndless}));
    ASSERT_TRUE(LogGrows(program, 60000));
    const ULONGLONG closed = ::GetTickCount64();
    ::PostMessageA(program.Main(), WM_CLOSE, 0, 0);
    // Hiding the window and the application's window take about 4 s under Xvfb.
    EXPECT_EQ(program.WaitForExit(shell::kWait), 0u);
    const double seconds = (::GetTickCount64() - closed) / 1000.0;
    ASSERT_TRUE(AllEnded(flooders, 30000));
    unsigned long delivered = 0;
    for (const auto& flooder : flooders) {
        const TTally t = ParseTally(flooder->Result().Out);
        EXPECT_EQ(t.off + t.shutting + t.broken, 1u);
        EXPECT_EQ(t.wrongreply, 0u);
        delivered += t.delivered;
    }
    HARDEN_FIGURE(
        "shutdown, through the broker: closed after %lu notifications from %d senders; process ended "
        "%.1f s after WM_CLOSE",
        delivered, kFlooders, seconds);
}

struct TWatchedCase {
    const char* name;
    bool deny;
    const char* fileAfter;  // what the watched program's next call gets once the monitor has gone
};

class ShutdownWatched : public ::testing::TestWithParam<TWatchedCase> {};

TEST_P(ShutdownWatched, ClosingWhileSendersFloodTheBrokerAndAWatchedProgramWaitsAtThePrompt) {
    const TWatchedCase& c = GetParam();
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    std::vector<std::unique_ptr<tamo::testing::TChildProgram>> flooders;
    for (int s = 0; s < kFlooders; ++s) flooders.push_back(StartSender({"b" + std::to_string(s), kEndless}));
    ASSERT_TRUE(LogGrows(program, 20000));

    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "tamoharden-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ::DeleteFileA((folder + "\\after.txt").c_str());
    tamo::testing::TChildProgram watched;
    std::vector<std::string> args;
    if (c.deny)
        args.push_back("--deny-unwatched");
    for (const char* arg : {"harden_watched.exe", "fso-then-file"}) args.push_back(arg);
    args.push_back(folder);
    ASSERT_TRUE(watched.Start("tamorun.exe", args));
    ASSERT_NE(program.WaitForBox("Warning").window, nullptr);
    EXPECT_FALSE(watched.Ended());
    ASSERT_TRUE(LogGrows(program, 40000)) << "the flood goes on while the prompt is open";

    const ULONGLONG closed = ::GetTickCount64();
    EXPECT_TRUE(shell::ClosesCleanly(program));
    const double seconds = (::GetTickCount64() - closed) / 1000.0;

    // Nobody answered the question: the object is refused and the program runs on; its next call finds
    // no monitor.
    ASSERT_TRUE(shell::WaitFor([&] { return watched.Ended(); }, 20000)) << "the watched program hangs";
    const tamo::testing::TProcessResult run = watched.Result();
    EXPECT_EQ(run.ExitCode, 0u) << run.Out << run.Err;
    EXPECT_EQ(run.Out, std::string("fso denied\nfile ") + c.fileAfter + "\n") << run.Err;

    ASSERT_TRUE(AllEnded(flooders, 30000)) << "a sender still waits for a broker that has gone";
    unsigned long delivered = 0;
    for (const auto& flooder : flooders) {
        const tamo::testing::TProcessResult result = flooder->Result();
        const TTally t = ParseTally(result.Out);
        EXPECT_TRUE(t.parsed) << result.Out << result.Err;
        EXPECT_EQ(result.ExitCode, 1u) << result.Out;
        EXPECT_EQ(t.wrongreply, 0u) << result.Out;
        EXPECT_EQ(t.off + t.shutting + t.broken, 1u) << "one clean end: " << result.Out;
        EXPECT_EQ(t.malformed, 0u);
        delivered += t.delivered;
    }
    ::DeleteFileA((folder + "\\after.txt").c_str());
    ::RemoveDirectoryA(folder.c_str());
    HARDEN_FIGURE(
        "shutdown, through the broker (%s): closed after %lu notifications from %d senders and a watched "
        "program at the prompt; process ended %.1f s after WM_CLOSE",
        c.name, delivered, kFlooders, seconds);
}

INSTANTIATE_TEST_SUITE_P(Harden, ShutdownWatched,
                         ::testing::Values(TWatchedCase{"Allowing", false, "ok"},
                                           TWatchedCase{"DenyUnwatched", true, "denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harden
