// The relay window from the outside: another process sends and posts it whatever it likes, and an
// object creation arrives while this thread's window procedures are nested so deep that the window
// system may no longer call them.
#include <functional>
#include <memory>
#include <thread>

#include "BrokerFixture.h"

namespace tamo::testing {
namespace {

constexpr char kRelayClassName[] = "TamoWatchBrokerRelay";

HWND FindRelay() {
    return ::FindWindowExA(HWND_MESSAGE, nullptr, kRelayClassName, nullptr);
}

// Handles everything sent and posted to this thread until the queue is empty.
void DrainQueue() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
}

// One record through the pipe on a thread of its own, as a client waiting for its reply.
class TOneRecord {
public:
    explicit TOneRecord(const TEventRecord& record)
        : thread_([this, record] {
              std::optional<TBrokerClient> client = TBrokerClient::Connect(kBoundMs, error_);
              if (client && client->Send(record, reply_))
                  answered_ = true;
              else if (client)
                  error_ = client->LastError();
              done_ = true;
          }) {}
    ~TOneRecord() { thread_.join(); }
    TOneRecord(const TOneRecord&) = delete;
    TOneRecord& operator=(const TOneRecord&) = delete;
    bool Done() const { return done_; }
    bool Answered() const { return answered_; }
    const TBrokerReply& Reply() const { return reply_; }
    const std::string& Error() const { return error_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> answered_{false};
    TBrokerReply reply_{};
    std::string error_;
    std::thread thread_;
};

::testing::AssertionResult StillDelivers(TTestWindow& window) {
    window.AnswerWith([](const TEventRecord& r) { return std::string(r.Target) == "refuse" ? 1 : 0; });
    const std::size_t before = window.Received().size();
    TOneRecord record(Record(ecCreateObject, "after.exe", "ctx", "refuse"));
    if (!PumpUntil([&] { return record.Done(); }))
        return ::testing::AssertionFailure() << "no answer";
    if (!record.Answered())
        return ::testing::AssertionFailure() << record.Error();
    if (record.Reply().status != bsDelivered || record.Reply().reply != 1)
        return ::testing::AssertionFailure() << "status " << record.Reply().status << " reply " << record.Reply().reply;
    if (window.Received().size() != before + 1)
        return ::testing::AssertionFailure() << window.Received().size() - before << " deliveries for one record";
    return ::testing::AssertionSuccess();
}

using RelayAttack = BrokerFixture;

TEST_F(RelayAttack, PrivateMessagesFromAnotherProcessAreIgnored) {
    const HWND relay = FindRelay();
    ASSERT_NE(relay, nullptr);
    TChildProgram attacker;
    ASSERT_TRUE(attacker.Start("relay_attacker.exe", {"messages"}));
    ASSERT_TRUE(PumpUntil([&] { return attacker.Ended(); }, 60000));
    DrainQueue();
    const TProcessResult result = attacker.Result();
    EXPECT_EQ(result.ExitCode, 0u) << result.Out << result.Err;
    unsigned long sent = 0, posted = 0;
    EXPECT_EQ(std::sscanf(result.Out.c_str(), "relay alive sent %lu posted %lu", &sent, &posted), 2) << result.Out;
    EXPECT_GT(sent, 8000u);
    EXPECT_EQ(posted, 65u);
    EXPECT_TRUE(Window.Received().empty()) << "the attack made the relay deliver something";
    EXPECT_EQ(FindRelay(), relay);
    EXPECT_TRUE(StillDelivers(Window));
}

TEST_F(RelayAttack, CloseAndDestroyFromAnotherProcessLeaveTheRelayInPlace) {
    const HWND relay = FindRelay();
    ASSERT_NE(relay, nullptr);
    TChildProgram attacker;
    ASSERT_TRUE(attacker.Start("relay_attacker.exe", {"close"}));
    ASSERT_TRUE(PumpUntil([&] { return attacker.Ended(); }));
    DrainQueue();  // the posted messages reach the relay here, as a box's loop would hand them out
    const TProcessResult result = attacker.Result();
    EXPECT_EQ(result.ExitCode, 0u) << result.Err;
    EXPECT_EQ(result.Out, "DestroyWindow failed\nrelay alive sent 4 posted 4\n");
    EXPECT_TRUE(::IsWindow(relay));
    EXPECT_EQ(FindRelay(), relay);
    EXPECT_TRUE(StillDelivers(Window));
    Uninstall();
    EXPECT_FALSE(::IsWindow(relay)) << "the library ends the relay";
}

// A window whose procedure calls itself `depth` times and at the bottom runs `bottom`.
class TRecursion {
public:
    TRecursion() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &TRecursion::WindowProc;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TamoRelayTestRecursion";
        ::RegisterClassA(&windowClass);
        window_ = ::CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    }
    ~TRecursion() { ::DestroyWindow(window_); }
    TRecursion(const TRecursion&) = delete;
    TRecursion& operator=(const TRecursion&) = delete;
    // How deep it got: the window system may stop calling the procedure before `depth`.
    int Run(int depth, std::function<void()> bottom) {
        g_bottom = std::move(bottom);
        g_reached = 0;
        ::SendMessageA(window_, kRecurse, static_cast<WPARAM>(depth), 0);
        return g_reached;
    }

private:
    static constexpr UINT kRecurse = WM_APP + 7;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != kRecurse)
            return ::DefWindowProcA(window, message, wParam, lParam);
        const int mine = ++g_reached;
        if (wParam > 0) {
            ::SendMessageA(window, kRecurse, wParam - 1, 0);
            if (g_reached > mine)
                return 1;  // the deeper call ran, and the bottom with it
        }
        // The bottom, or as deep as the window system still calls procedures.
        if (g_bottom) {
            auto bottom = std::move(g_bottom);
            g_bottom = nullptr;
            bottom();
        }
        return 1;
    }
    static inline std::function<void()> g_bottom;
    static inline int g_reached = 0;
    HWND window_ = nullptr;
};

class RelayDepth : public BrokerFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RelayDepth, AnObjectCreationIsAnsweredOnlyByTheWindowItself) {
    const int depth = GetParam();
    TRecursion recursion;
    std::unique_ptr<TOneRecord> second;
    bool receivedWhileDeep = false;
    bool answeredWhileDeep = false;
    int reached = 0;
    Window.AnswerWith([&](const TEventRecord& r) -> LRESULT {
        const std::string target = r.Target;
        if (target != "deep")
            return target == "refuse" ? 1 : 0;
        // Nested this deep, this thread's messages are handled: the second record arrives now.
        reached = recursion.Run(depth, [&] {
            const std::size_t before = Window.Received().size();
            second = std::make_unique<TOneRecord>(Record(ecCreateObject, "second.exe", "ctx", "refuse"));
            const ULONGLONG end = ::GetTickCount64() + 800;
            MSG message;
            while (!second->Done() && ::GetTickCount64() < end) {
                while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
                ::Sleep(1);
            }
            receivedWhileDeep = Window.Received().size() > before;
            answeredWhileDeep = second->Done();
        });
        return 0;
    });
    TOneRecord first(Record(ecFile, "first.exe", "ctx", "deep"));
    ASSERT_TRUE(PumpUntil([&] { return first.Done() && second && second->Done(); }));
    SCOPED_TRACE("nested " + std::to_string(reached) + " deep");
    EXPECT_TRUE(first.Answered()) << first.Error();
    ASSERT_TRUE(second->Answered()) << second->Error();
    if (answeredWhileDeep) {
        EXPECT_TRUE(receivedWhileDeep) << "answered at a depth where the window never saw it";
    }
    EXPECT_EQ(second->Reply().status, bsDelivered);
    EXPECT_EQ(second->Reply().reply, 1) << "the answer is the window's own";
    ASSERT_EQ(Window.Received().size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Window.Received()[1].Bytes.data()) + 330), "refuse");
    std::printf("[ figures  ] nested %d of %d: second object creation %s while deep\n", reached, depth,
                receivedWhileDeep ? "delivered" : "waited");
}

INSTANTIATE_TEST_SUITE_P(Depths, RelayDepth, ::testing::Values(4, 59, 60, 61, 62, 63, 80));

}  // namespace
}  // namespace tamo::testing
