// The broker inside TAMO1.DLL, driven through its real pipe, with a window of our own receiving.
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "BrokerFixture.h"

namespace tamo::testing {
namespace {

// One client on its own thread: connects, sends its records one by one, keeps the replies.
class TClientThread {
public:
    explicit TClientThread(std::vector<TEventRecord> records) : records_(std::move(records)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~TClientThread() {
        if (thread_.joinable())
            thread_.join();
    }
    TClientThread(const TClientThread&) = delete;
    TClientThread& operator=(const TClientThread&) = delete;

    bool Done() const { return done_; }
    const std::vector<TBrokerReply>& Replies() const { return replies_; }
    const std::string& Error() const { return error_; }

private:
    void Run() {
        std::optional<TBrokerClient> client = TBrokerClient::Connect(kBoundMs, error_);
        if (client) {
            for (const TEventRecord& record : records_) {
                TBrokerReply reply{};
                if (!client->Send(record, reply)) {
                    error_ = client->LastError();
                    break;
                }
                replies_.push_back(reply);
            }
        }
        done_ = true;
    }

    std::vector<TEventRecord> records_;
    std::vector<TBrokerReply> replies_;
    std::string error_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

::testing::AssertionResult IsReply(const TBrokerReply& reply, std::uint32_t status, std::int32_t value) {
    if (reply.status == status && reply.reply == value)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got status " << reply.status << " reply " << reply.reply
                                         << ", expected status " << status << " reply " << value;
}

using BrokerTest = BrokerFixture;

TEST_F(BrokerTest, DeliversEachRecordToTheWindowAndReturnsItsReply) {
    const struct {
        LRESULT Answer;
        std::uint32_t Word;
    } cases[] = {{0, ecFile | akReadOpen}, {1, ecCreateObject}};
    for (const auto& c : cases) {
        SCOPED_TRACE("window answers " + std::to_string(c.Answer));
        Window.AnswerWith([&](const TEventRecord&) { return c.Answer; });
        const std::size_t before = Window.Received().size();
        const TEventRecord record = Record(c.Word, "C:\\app.exe", "ctx", "{0D43FE01-F093-11CF-8940-00A0C9054228}");
        TClientThread client({record});
        ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
        ASSERT_EQ(client.Replies().size(), 1u) << client.Error();
        EXPECT_TRUE(IsReply(client.Replies()[0], bsDelivered, static_cast<std::int32_t>(c.Answer)));
        ASSERT_EQ(Window.Received().size(), before + 1);
        const TReceived& received = Window.Received().back();
        EXPECT_EQ(received.DwData, 0u);
        EXPECT_EQ(received.CbData, 591u);
        EXPECT_EQ(received.Bytes, BytesOf(record));
    }
}

TEST_F(BrokerTest, PipeExistsWhileInstalledAndServerIsOurUser) {
    const std::string name = PipeName();
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(::WaitNamedPipeA(name.c_str(), 1000));
    TUniqueKernelHandle pipe = OpenRawClient();
    ASSERT_TRUE(pipe);
    std::string error;
    const std::optional<TSid> own = UserSidOfCurrentProcess(error);
    const std::optional<TSid> server = ServerUserOfPipe(pipe.Get(), error);
    ASSERT_TRUE(own && server) << error;
    EXPECT_TRUE(IsSameUser(*own, *server));
    pipe.Reset();
    Uninstall();
    EXPECT_FALSE(::WaitNamedPipeA(name.c_str(), 1));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(BrokerTest, InstallIsRefusedWhileTheNameIsHeldOrAlreadyInstalled) {
    EXPECT_EQ(TamoInstall(Window.Handle(), 0), 0);  // already installed
    Uninstall();
    TUniqueKernelHandle squatter(::CreateNamedPipeA(
        PipeName().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(squatter);
    // The refusal is told in a box that names the pipe's holder, this process; then the window is
    // asked to close.
    std::string boxText;
    std::thread answerer([&] {
        for (int i = 0; i < 500 && boxText.empty(); ++i, ::Sleep(20)) {
            HWND box = ::FindWindowA("#32770", "TamoWatch");
            DWORD owner = 0;
            if (!box || !::GetWindowThreadProcessId(box, &owner) || owner != ::GetCurrentProcessId())
                continue;
            char text[1024] = {};
            for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
                char windowClass[32] = {};
                ::GetClassNameA(child, windowClass, sizeof windowClass);
                if (_stricmp(windowClass, "Static") == 0 && ::GetWindowTextA(child, text, sizeof text) > 0)
                    boxText = text;
            }
            ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    });
    EXPECT_EQ(TamoInstall(Window.Handle(), 0), 0);
    answerer.join();
    EXPECT_NE(boxText.find("not watching"), std::string::npos) << boxText;
    EXPECT_NE(boxText.find("process " + std::to_string(::GetCurrentProcessId())), std::string::npos) << boxText;
    MSG close{};
    EXPECT_TRUE(::PeekMessageA(&close, Window.Handle(), WM_CLOSE, WM_CLOSE, PM_REMOVE));
    squatter.Reset();
    ASSERT_EQ(TamoInstall(Window.Handle(), 0), 1);
    Installed = true;
}

TEST_F(BrokerTest, SeveralClientsAtOnceEachGetTheirOwnReplies) {
    // The reply is computed from the record, so a reply handed to the wrong client shows.
    Window.AnswerWith([](const TEventRecord& record) { return static_cast<LRESULT>(std::atoi(record.Context)); });
    constexpr int kClients = 8;
    constexpr int kRecordsEach = 25;
    std::vector<std::unique_ptr<TClientThread>> clients;
    for (int c = 0; c < kClients; ++c) {
        std::vector<TEventRecord> records;
        for (int r = 0; r < kRecordsEach; ++r)
            records.push_back(Record(ecFile, "client" + std::to_string(c), std::to_string(c * 1000 + r)));
        clients.push_back(std::make_unique<TClientThread>(std::move(records)));
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& client : clients)
            if (!client->Done())
                return false;
        return true;
    }));
    for (int c = 0; c < kClients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        ASSERT_EQ(clients[c]->Replies().size(), static_cast<std::size_t>(kRecordsEach)) << clients[c]->Error();
        for (int r = 0; r < kRecordsEach; ++r)
            EXPECT_TRUE(IsReply(clients[c]->Replies()[r], bsDelivered, c * 1000 + r));
    }
    EXPECT_EQ(Window.Received().size(), static_cast<std::size_t>(kClients * kRecordsEach));
}

TEST_F(BrokerTest, FramesThatAreNotAWholeRecordAreNeverForwarded) {
    std::optional<TBrokerClient> bystander;
    {
        std::string error;
        bystander = TBrokerClient::Connect(kBoundMs, error);
        ASSERT_TRUE(bystander) << error;
    }
    const DWORD sizes[] = {0, 1, 590, 592, 1000};
    for (const DWORD size : sizes) {
        SCOPED_TRACE("frame of " + std::to_string(size) + " bytes");
        TUniqueKernelHandle pipe = OpenRawClient();
        ASSERT_TRUE(pipe);
        std::vector<unsigned char> frame(size, 'x');
        ASSERT_TRUE(WriteMessage(pipe.Get(), frame.data(), size));
        std::vector<unsigned char> reply;
        ASSERT_TRUE(ReadMessage(pipe.Get(), reply));
        ASSERT_EQ(reply.size(), kBrokerReplySize);
        unsigned char bytes[kBrokerReplySize];
        std::memcpy(bytes, reply.data(), sizeof bytes);
        EXPECT_TRUE(IsReply(DecodeBrokerReply(bytes), bsMalformed, 0));
        // Then the broker lets go of that client.
        EXPECT_FALSE(ReadMessage(pipe.Get(), reply));
        EXPECT_TRUE(IsDisconnected(::GetLastError()));
    }
    EXPECT_TRUE(Window.Received().empty());

    // The others are served throughout.
    bool sent = false;
    TBrokerReply reply{};
    std::thread sender([&] { sent = bystander->Send(Record(ecExecute), reply); });
    ASSERT_TRUE(PumpUntil([&] { return Window.Received().size() == 1; }));
    sender.join();
    ASSERT_TRUE(sent) << bystander->LastError();
    EXPECT_TRUE(IsReply(reply, bsDelivered, 0));
}

TEST_F(BrokerTest, ClientDroppingInTheMiddleOfAFrameBreaksNothing) {
    for (int round = 0; round < 5; ++round) {
        TUniqueKernelHandle pipe = OpenRawClient();
        ASSERT_TRUE(pipe);
        const TEventRecord record = Record(ecFile);
        ASSERT_TRUE(WriteMessage(pipe.Get(), &record, 300));
        pipe.Reset();
    }
    TClientThread client({Record(ecRegKey)});
    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    ASSERT_EQ(client.Replies().size(), 1u) << client.Error();
    EXPECT_TRUE(IsReply(client.Replies()[0], bsDelivered, 0));
    ASSERT_EQ(Window.Received().size(), 1u);
    EXPECT_EQ(Window.Received()[0].Bytes, BytesOf(Record(ecRegKey)));
}

TEST_F(BrokerTest, ReportingOffAnswersAtOnceAndNothingReachesTheWindow) {
    EXPECT_EQ(TamoEnable(0), 1);
    // No pumping at all: the answer must not need the window's thread.
    std::string error;
    std::optional<TBrokerClient> client = TBrokerClient::Connect(kBoundMs, error);
    ASSERT_TRUE(client) << error;
    TBrokerReply reply{};
    ASSERT_TRUE(client->Send(Record(ecCreateObject), reply)) << client->LastError();
    EXPECT_TRUE(IsReply(reply, bsReportingOff, 0));
    ASSERT_TRUE(PumpUntil([] { return true; }));
    EXPECT_TRUE(Window.Received().empty());

    EXPECT_EQ(TamoEnable(1), 1);  // a non-zero switch turns reporting back on
    TClientThread again({Record(ecFile)});
    ASSERT_TRUE(PumpUntil([&] { return again.Done(); }));
    ASSERT_EQ(again.Replies().size(), 1u) << again.Error();
    EXPECT_TRUE(IsReply(again.Replies()[0], bsDelivered, 0));
}

TEST_F(BrokerTest, DeliveryAlreadyWaitingForTheWindowIsWithdrawnByReportingOff) {
    TClientThread client({Record(ecCreateObject)});
    ASSERT_TRUE(WaitForIncomingSend());  // the broker thread is inside its send, the window not yet
    EXPECT_EQ(TamoEnable(0), 1);
    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    ASSERT_EQ(client.Replies().size(), 1u) << client.Error();
    EXPECT_TRUE(IsReply(client.Replies()[0], bsReportingOff, 0));
    EXPECT_TRUE(Window.Received().empty());
}

TEST_F(BrokerTest, UninstallWhileAClientWaitsInsideTheSendDoesNotDeadlock) {
    TClientThread client({Record(ecCreateObject)});
    ASSERT_TRUE(WaitForIncomingSend());
    {
        TWatchdog watchdog(kBoundMs, "TamoUninstall with a send pending");
        Uninstall();
    }
    // The client was released with the truth: not delivered.
    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    ASSERT_EQ(client.Replies().size(), 1u) << client.Error();
    EXPECT_TRUE(IsReply(client.Replies()[0], bsShuttingDown, 0));
    EXPECT_TRUE(Window.Received().empty());
    std::string error;
    TConnectStatus status{};
    EXPECT_FALSE(TBrokerClient::Connect(0, error, &status));
    EXPECT_EQ(status, TConnectStatus::NoMonitor);
}

TEST_F(BrokerTest, UninstallReleasesIdleClientsAndWaitingSenders) {
    std::vector<TUniqueKernelHandle> idle;
    std::vector<TUniqueKernelHandle> senders;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(OpenRawClient());
        senders.push_back(OpenRawClient());
        ASSERT_TRUE(idle.back() && senders.back());
        const TEventRecord record = Record(ecFile, "sender " + std::to_string(i));
        ASSERT_TRUE(WriteMessage(senders.back().Get(), &record, sizeof record));
    }
    ASSERT_TRUE(WaitForIncomingSend());
    {
        TWatchdog watchdog(kBoundMs, "TamoUninstall with clients connected");
        Uninstall();
    }
    for (auto& pipe : idle) {
        std::vector<unsigned char> data;
        EXPECT_FALSE(ReadMessage(pipe.Get(), data, 2000));
        EXPECT_TRUE(IsDisconnected(::GetLastError()));
    }
    // A sender hears "shutting down" if its record had been read, else only that the pipe is gone.
    for (auto& pipe : senders) {
        std::vector<unsigned char> data;
        if (ReadMessage(pipe.Get(), data, 2000)) {
            ASSERT_EQ(data.size(), kBrokerReplySize);
            unsigned char bytes[kBrokerReplySize];
            std::memcpy(bytes, data.data(), sizeof bytes);
            EXPECT_TRUE(IsReply(DecodeBrokerReply(bytes), bsShuttingDown, 0));
            EXPECT_FALSE(ReadMessage(pipe.Get(), data, 2000));
        }
        EXPECT_TRUE(IsDisconnected(::GetLastError()));
    }
    EXPECT_TRUE(Window.Received().empty());
}

TEST_F(BrokerTest, UninstallFromInsideANotificationIsRefusedNotDeadlocked) {
    int nestedResult = -1;
    Window.AnswerWith([&](const TEventRecord&) {
        nestedResult = TamoUninstall();
        return LRESULT{1};
    });
    TClientThread client({Record(ecCreateObject)});
    {
        TWatchdog watchdog(kBoundMs, "TamoUninstall inside a notification");
        ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    }
    EXPECT_EQ(nestedResult, 0);
    ASSERT_EQ(client.Replies().size(), 1u) << client.Error();
    EXPECT_TRUE(IsReply(client.Replies()[0], bsDelivered, 1));
}

TEST_F(BrokerTest, ClientLeavingWhileItsEventIsWithTheWindowBreaksNothing) {
    {
        TUniqueKernelHandle pipe = OpenRawClient();
        ASSERT_TRUE(pipe);
        const TEventRecord record = Record(ecCreateObject, "leaver");
        ASSERT_TRUE(WriteMessage(pipe.Get(), &record, sizeof record));
        ASSERT_TRUE(WaitForIncomingSend());
    }  // gone before the window has answered
    ASSERT_TRUE(PumpUntil([&] { return Window.Received().size() == 1; }));
    TClientThread next({Record(ecFile, "next")});
    ASSERT_TRUE(PumpUntil([&] { return next.Done(); }));
    ASSERT_EQ(next.Replies().size(), 1u) << next.Error();
    EXPECT_TRUE(IsReply(next.Replies()[0], bsDelivered, 0));
}

// One process holds its share of connections: its next one is let go unread, every other process is
// still served, and once it lets one go it is served again.
TEST_F(BrokerTest, AProcessBeyondItsShareOfConnectionsIsLetGoWhileOthersAreServed) {
    std::vector<TUniqueKernelHandle> clients;
    for (DWORD i = 0; i < kBrokerMaxClientsPerProcess; ++i) {
        clients.push_back(OpenRawClient());
        ASSERT_TRUE(clients.back()) << "client " << i;
    }
    // Each of them is a session of the broker's (a silent one); the broker sees them all.
    for (int round = 0; round < 3; ++round) {
        TUniqueKernelHandle extra = OpenRawClient();
        ASSERT_TRUE(extra) << "the pipe is never busy for long";
        const TEventRecord record = Record(ecFile, "beyond");
        WriteMessage(extra.Get(), &record, sizeof record);  // may already fail: it was let go at once
        std::vector<unsigned char> reply;
        EXPECT_FALSE(ReadMessage(extra.Get(), reply, kBoundMs)) << "round " << round;
        EXPECT_TRUE(IsDisconnected(::GetLastError()));
    }
    TProcessResult other;
    ASSERT_TRUE(RunTamoSend({"--code", "EXECUTE", "--subject", "other.exe", "--target", "t"}, other));
    EXPECT_EQ(other.ExitCode, 0u) << other.Out << other.Err;
    EXPECT_EQ(other.Out, "event 1: allowed (reply 0)\n");

    clients.front().Reset();
    std::string error;
    std::optional<TBrokerClient> late;
    ASSERT_TRUE(PumpUntil([&] {
        late = TBrokerClient::Connect(kBoundMs, error);
        if (!late)
            return false;
        // The broker may not have seen the first one go yet: then this one is let go, and tried again.
        bool sent = false;
        TBrokerReply reply{};
        std::thread sender([&] { sent = late->Send(Record(ecExecute, "late"), reply); });
        const bool delivered = static_cast<bool>(PumpUntil([&] { return Window.Received().size() == 2; }, 2000));
        sender.join();
        return delivered && sent && IsReply(reply, bsDelivered, 0);
    }));
    EXPECT_EQ(Window.Received().size(), 2u) << "nothing of the one beyond its share reached the window";
}

TEST_F(BrokerTest, NoThreadOrHandleIsLeftWhenClientsLeave) {
    // Warm up once so that what the runtime creates on first use exists on both counts.
    {
        TClientThread warm({Record(ecFile)});
        ASSERT_TRUE(PumpUntil([&] { return warm.Done(); }));
    }
    const int threadsBefore = ThreadCount();
    // The broker keeps the instances it has made until it stops, so handles are compared across
    // a whole install.
    Uninstall();
    const int handlesBefore = HandleCount();
    ASSERT_GT(handlesBefore, 0);
    ASSERT_EQ(TamoInstall(Window.Handle(), 0), 1);
    Installed = true;
    {
        // Both measures do see connected clients: their session threads, their pipe handles.
        std::vector<TUniqueKernelHandle> connected;
        for (int i = 0; i < 4; ++i) connected.push_back(OpenRawClient());
        EXPECT_TRUE(PumpUntil([&] { return ThreadCount() >= threadsBefore + 4; }));
        EXPECT_GT(HandleCount(), handlesBefore);
    }
    for (int round = 0; round < 30; ++round) {
        TClientThread client({Record(ecFile), Record(ecRegValue)});
        ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
        ASSERT_EQ(client.Replies().size(), 2u) << client.Error();
    }
    // Session threads end just after their client has gone.
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() <= threadsBefore; }))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    Uninstall();
    // Wine now and then opens one handle of its own meanwhile; a leak per client (34 of them here)
    // would be far beyond this slack.
    EXPECT_LE(HandleCount(), handlesBefore + 2);
}

TEST_F(BrokerTest, InstallAndUninstallAgainLeaveNoThreads) {
    Uninstall();
    const int threadsBefore = ThreadCount();
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(TamoInstall(Window.Handle(), 0), 1);
        TClientThread client({Record(ecFile)});
        ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
        ASSERT_EQ(TamoUninstall(), 1);
    }
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() <= threadsBefore; })) << ThreadCount() << " > " << threadsBefore;
    EXPECT_EQ(Window.Received().size(), 10u);
}

}  // namespace
}  // namespace tamo::testing
