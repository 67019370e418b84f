// The client library: the pipe's name, the reply framing, and the rule that a client never sends to
// a pipe server of another user.
#include <cstring>

#include "BrokerFixture.h"
#include "tamo/wire/SessionRecord.h"

namespace tamo::testing {
namespace {

TSid WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    if (!::CreateWellKnownSid(type, nullptr, buffer, &size))
        return {};
    return TSid(buffer, buffer + size);
}

TSid OwnSid() {
    std::string error;
    const std::optional<TSid> own = UserSidOfCurrentProcess(error);
    return own ? *own : TSid{};
}

TEST(ClientTest, SameUserOnlyWhenBothSidsAreKnownAndEqual) {
    const TSid own = OwnSid();
    ASSERT_FALSE(own.empty());
    TSid truncated(own.begin(), own.end() - 1);
    const struct {
        const char* Name;
        TSid Server;
        bool Same;
    } cases[] = {
        {"own user", own, true},
        {"SYSTEM", WellKnownSid(WinLocalSystemSid), false},
        {"Administrators", WellKnownSid(WinBuiltinAdministratorsSid), false},
        {"unknown (empty)", TSid{}, false},
        {"truncated", truncated, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsSameUser(own, c.Server), c.Same);
    }
    EXPECT_FALSE(IsSameUser(TSid{}, own));
}

TEST(ClientTest, PipeNameIsOneUserAndSession) {
    std::string error;
    const std::optional<std::string> name = BrokerPipeName(error);
    ASSERT_TRUE(name) << error;
    const std::optional<std::string> sid = SidText(OwnSid(), error);
    ASSERT_TRUE(sid) << error;
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    EXPECT_EQ(*name, "\\\\.\\pipe\\TamoWatch-" + *sid + "-" + std::to_string(session));
    EXPECT_EQ(BrokerPipeNameFor("S-1-5-21-1-2-3-1001", 7), "\\\\.\\pipe\\TamoWatch-S-1-5-21-1-2-3-1001-7");
}

TEST(ClientTest, TheMonitorsOwnNamesAreKnownInEveryFormAndNoOthers) {
    const TMonitorObjectNames names = MonitorObjectNamesFor("S-1-5-21-1-2-3-1001", 7);
    const struct {
        const char* Path;
        bool Reserved;
    } cases[] = {
        {"\\\\.\\pipe\\TamoWatch-S-1-5-21-1-2-3-1001-7", true},
        {"\\Device\\NamedPipe\\tamowatch-s-1-5-21-1-2-3-1001-7", true},
        {"\\??\\pipe\\TAMOWATCH-S-1-5-21-1-2-3-1001-7\\", true},
        {"TamoWatch-S-1-5-21-1-2-3-1001-7", true},  // relative to an open pipe folder
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-monitor", true},
        {"Global\\TamoWatch-S-1-5-21-1-2-3-1001-7-MONITOR", true},
        {"\\Sessions\\7\\BaseNamedObjects\\TamoWatch-S-1-5-21-1-2-3-1001-7-monitor", true},
        {"\\BaseNamedObjects/TamoWatch-S-1-5-21-1-2-3-1001-7-monitor", true},
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-session", true},
        {"\\Sessions\\7\\BaseNamedObjects\\TAMOWATCH-S-1-5-21-1-2-3-1001-7-Session", true},
        {"TamoWatch-S-1-5-21-1-2-3-1001-7-session\\", true},
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-8-session", false},   // another session
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-sessions", false},  // a longer name
        {"\\\\.\\pipe\\TamoWatch-S-1-5-21-1-2-3-1001-8", false},     // another session
        {"\\\\.\\pipe\\TamoWatch-S-1-5-21-1-2-3-1002-7", false},     // another user
        {"\\\\.\\pipe\\TamoWatch-S-1-5-21-1-2-3-1001-7x", false},    // a longer name
        {"\\\\.\\pipe\\xTamoWatch-S-1-5-21-1-2-3-1001-7", false},    // a longer name
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-monitors", false},  // a longer name
        {"\\\\.\\pipe\\TamoWatch-S-1-5-21-1-2-3-1001-7\\inner", false},
        {"C:\\TamoWatch", false},
        {"", false},
        {"\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(NamesMonitorObject(c.Path, names), c.Reserved);
    }

    // The calling process's names are those of its own pipe and claim.
    std::string error;
    const std::optional<TMonitorObjectNames> own = MonitorObjectNames(error);
    const std::optional<std::string> pipe = BrokerPipeName(error);
    const std::optional<std::string> claim = MonitorClaimName(error);
    ASSERT_TRUE(own && pipe && claim) << error;
    EXPECT_TRUE(NamesMonitorObject(*pipe, *own));
    EXPECT_TRUE(NamesMonitorObject(*claim, *own));
    EXPECT_FALSE(NamesMonitorObject(*pipe, names));
    // Each is told for what it is, the session record's name as the probes read it among them.
    const std::optional<std::string> session = SessionRecordName(error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(MonitorObjectOf(*pipe, *own), TMonitorObject::Pipe);
    EXPECT_EQ(MonitorObjectOf(*claim, *own), TMonitorObject::Claim);
    EXPECT_EQ(MonitorObjectOf(*session, *own), TMonitorObject::Session);
    EXPECT_EQ(MonitorObjectOf(*session, names), TMonitorObject::None);
}

TEST(ClientTest, ReplyIsEightLittleEndianBytes) {
    unsigned char bytes[kBrokerReplySize];
    EncodeBrokerReply({bsShuttingDown, -2}, bytes);
    const unsigned char expected[kBrokerReplySize] = {3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    const TBrokerReply back = DecodeBrokerReply(expected);
    EXPECT_EQ(back.status, 3u);
    EXPECT_EQ(back.reply, -2);
}

TEST(ClientTest, NoMonitorRunningIsReportedAsSuch) {
    std::string error;
    TConnectStatus status{};
    EXPECT_FALSE(TBrokerClient::Connect(0, error, &status));
    EXPECT_EQ(status, TConnectStatus::NoMonitor);
    EXPECT_NE(error.find("no monitor is running"), std::string::npos) << error;
}

// A pipe server of our own, to see what a client would send it.
class TFakeServer {
public:
    TFakeServer()
        : name_("\\\\.\\pipe\\TamoWatchClientTest-" + std::to_string(::GetCurrentProcessId())),
          pipe_(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr)) {}
    const std::string& Name() const { return name_; }
    HANDLE Pipe() const { return pipe_.Get(); }

private:
    std::string name_;
    tamo::TUniqueKernelHandle pipe_;
};

TEST(ClientTest, NeverSendsToAPipeServerOfAnotherUser) {
    const struct {
        const char* Name;
        TServerUserOf ServerUser;
    } cases[] = {
        {"server runs as SYSTEM",
         [](HANDLE, std::string&) { return std::optional<TSid>(WellKnownSid(WinLocalSystemSid)); }},
        {"server's user cannot be told",
         [](HANDLE, std::string& error) {
             error = "access denied";
             return std::optional<TSid>();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeServer server;
        ASSERT_TRUE(server.Pipe());
        tamo::TUniqueKernelHandle connected(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.Get();
        ::ConnectNamedPipe(server.Pipe(), &overlapped);
        std::string error;
        TConnectStatus status{};
        EXPECT_FALSE(TBrokerClient::ConnectTo(server.Name(), 1000, c.ServerUser, error, &status));
        EXPECT_EQ(status, TConnectStatus::OtherUser);
        EXPECT_NE(error.find("nothing was sent"), std::string::npos) << error;
        // The client did connect, and went without writing a byte.
        EXPECT_EQ(::WaitForSingleObject(connected.Get(), 2000), WAIT_OBJECT_0);
        std::vector<unsigned char> data;
        EXPECT_FALSE(ReadMessage(server.Pipe(), data, 2000));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_TRUE(data.empty());
    }
}

TEST(ClientTest, ConnectsToAServerOfItsOwnUser) {
    TFakeServer server;
    ASSERT_TRUE(server.Pipe());
    std::string error;
    TConnectStatus status{};
    std::optional<TBrokerClient> client =
        TBrokerClient::ConnectTo(server.Name(), 1000, ServerUserOfPipe, error, &status);
    ASSERT_TRUE(client) << error;
    EXPECT_EQ(status, TConnectStatus::Connected);
}

}  // namespace
}  // namespace tamo::testing
