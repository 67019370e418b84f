// Forwarding to a real collector: rsyslogd on the loopback address, run by forward_test.sh, which
// says where it listens and where it writes what it received. Skipped when run on its own.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "BrokerFixture.h"
#include "JournalTestSupport.h"
#include "tamo/JournalFormat.h"
#include "tamo/base/Clock.h"

namespace tamo::testing {
namespace {

struct TReceivedMessage {
    std::string HostName, AppName, ProcId, MsgId, StructuredData, Msg;
};

// One line of the collector's file: "%hostname% %app-name% %procid% %msgid% %structured-data% %msg%".
// MSG is a journal line, so it starts at the first "{" (the structured data has none).
std::optional<TReceivedMessage> ParseReceived(const std::string& line) {
    TReceivedMessage message;
    std::size_t at = 0;
    for (std::string* field : {&message.HostName, &message.AppName, &message.ProcId, &message.MsgId}) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos)
            return std::nullopt;
        *field = line.substr(at, space - at);
        at = space + 1;
    }
    const std::size_t brace = line.find(" {", at);
    if (brace == std::string::npos)
        return std::nullopt;
    message.StructuredData = line.substr(at, brace - at);
    message.Msg = line.substr(brace + 1);
    return message;
}

class ForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* collector = std::getenv("TAMO_COLLECTOR");
        const char* received = std::getenv("TAMO_COLLECTOR_RECEIVED");
        const char* control = std::getenv("TAMO_COLLECTOR_CONTROL");
        if (!collector || !received || !control)
            GTEST_SKIP() << "needs the collector that forward_test.sh runs";
        Collector = collector;
        Received = received;
        Control = control;
        if (const char* ca = std::getenv("TAMO_COLLECTOR_CA"))
            CollectorCa = ca;  // a tls:// collector, with the CA of its certificate
        ReceivedStart = ReadWholeFile(Received).size();
        ASSERT_NE(Window.Handle(), nullptr);
    }
    void TearDown() override {
        if (Installed) {
            EXPECT_EQ(TamoUninstall(), 1);
        }
    }

    // The journal in the test's folder, forwarded to `collector` (the test's collector when empty).
    std::map<std::string, std::string> CollectorSettings(const std::string& collector = {}) const {
        std::map<std::string, std::string> texts{{"JournalFolder", Folder.Path()},
                                                 {"Collector", collector.empty() ? Collector : collector}};
        if (!CollectorCa.empty())
            texts["CollectorCA"] = CollectorCa;
        return texts;
    }

    void Install() {
        ASSERT_EQ(TamoInstall(Window.Handle(), 0), 1);
        Installed = true;
    }
    void Uninstall() {
        ASSERT_EQ(TamoUninstall(), 1);
        Installed = false;
    }

    // What the collector has written since the test began.
    std::vector<TReceivedMessage> ReceivedSinceStart() const {
        std::vector<TReceivedMessage> messages;
        const std::string bytes = ReadWholeFile(Received);
        std::size_t at = std::min(ReceivedStart, bytes.size());
        for (std::size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1)
            if (auto message = ParseReceived(bytes.substr(at, end - at)))
                messages.push_back(std::move(*message));
        return messages;
    }
    // The flood numbers among them, in the order received.
    std::vector<int> ReceivedNumbers() const {
        std::vector<int> numbers;
        for (const auto& message : ReceivedSinceStart()) {
            const auto value = ParseJson(message.Msg);
            if (value && value->Find("subject"))
                numbers.push_back(FloodNumber(TextOf(*value, "subject")));
        }
        return numbers;
    }
    ::testing::AssertionResult AllArrived(int first, int count, DWORD timeoutMs) const {
        std::set<int> distinct;
        const ::testing::AssertionResult done = PumpUntil(
            [&] {
                const std::vector<int> numbers = ReceivedNumbers();
                distinct = std::set<int>(numbers.begin(), numbers.end());
                return static_cast<int>(distinct.size()) >= count;
            },
            timeoutMs);
        if (!done)
            return ::testing::AssertionFailure() << distinct.size() << " of " << count << " events arrived";
        if (*distinct.begin() != first || *distinct.rbegin() != first + count - 1)
            return ::testing::AssertionFailure() << "events from elsewhere arrived";
        return ::testing::AssertionSuccess();
    }
    // Asks forward_test.sh to stop or start the collector; waits for the answer when `wait`.
    void Ask(const char* request) const {
        ::CloseHandle(
            ::CreateFileA((Control + "\\" + request).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    ::testing::AssertionResult Answered(const char* answer) const {
        const std::string path = Control + "\\" + answer;
        const ::testing::AssertionResult done =
            PumpUntil([&] { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; });
        ::DeleteFileA(path.c_str());
        return done;
    }

    std::string Collector, Received, Control, CollectorCa;
    std::size_t ReceivedStart = 0;
    TScratchFolder Folder{TScratchFolder::kNotMade};  // the journal makes it
    TTestWindow Window;
    bool Installed = false;
};

TEST_F(ForwardTest, EveryLineOfTheJournalArrivesOnceInOrder) {
    TJournalSettingsScope settings({{"Journal", 1}}, CollectorSettings());
    Window.AnswerWith([](const TEventRecord& record) {
        return LRESULT{(record.EventWord & kEventCodeMask) == ecCreateObject && FloodNumber(record.Subject) % 2 == 1};
    });
    Install();
    TWatchdog watchdog(90000, "forwarding a flood");
    ASSERT_TRUE(SendFlood(0, 1000, 3));
    ASSERT_TRUE(AllArrived(0, 1000, 30000));
    Uninstall();

    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines, nullptr, true));
    const std::vector<TReceivedMessage> received = ReceivedSinceStart();
    ASSERT_EQ(received.size(), lines.size()) << "every line once, nothing else";
    std::map<std::string, int> records;  // process records received, by key
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].Text);
        const TReceivedMessage& message = received[i];
        EXPECT_EQ(message.Msg, lines[i].Text);  // the journal's line itself, byte for byte
        EXPECT_EQ(message.AppName, "TamoWatch");
        EXPECT_EQ(message.ProcId, std::to_string(::GetCurrentProcessId()));
        const TJsonValue& value = lines[i].Value;
        if (value.Find("notice")) {
            EXPECT_EQ(message.MsgId, "NOTICE");
            continue;
        }
        // Every message carries its process's key: a collector of many machines joins by it.
        const std::string key = TextOf(value, "key");
        EXPECT_FALSE(key.empty());
        if (value.Find("record")) {
            const bool process = TextOf(value, "record") == "process";
            EXPECT_EQ(message.MsgId, process ? "PROCESS" : "EXIT");
            EXPECT_EQ(message.StructuredData.rfind(
                          "[tamo@32473 key=\"" + key + "\" pid=\"" + value.Find("pid")->Text + "\"", 0),
                      0u)
                << message.StructuredData;
            ++records[key];
            continue;
        }
        // Its process's record came first.
        EXPECT_EQ(records.count(key), 1u) << key;
        const std::string code = value.Find("code")->Text;
        const std::string name = value.Find("event")->IsNull() ? "EVENT" : TextOf(value, "event");
        EXPECT_EQ(message.MsgId, name);
        std::string sd = "[tamo@32473 key=\"" + key + "\" code=\"" + code + "\"";
        if (name != "EVENT")
            sd += " event=\"" + name + "\"";
        sd += " access=\"" + value.Find("access")->Text + "\"";
        if (value.Find("answer"))
            sd += " answer=\"" + TextOf(value, "answer") + "\"";
        EXPECT_EQ(message.StructuredData, sd + "]");
        if (::testing::Test::HasFailure())
            break;
    }
    // The flood came from this process: its record arrived, once, as every other one did.
    int own = 0;
    for (const auto& [key, count] : records) {
        EXPECT_EQ(count, 1) << key;
        own += key.rfind(std::to_string(::GetCurrentProcessId()) + "@", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(own, 1);
}

TEST_F(ForwardTest, ACollectorStoppedAndStartedInAFloodGetsEveryEventInOrder) {
    TJournalSettingsScope settings({{"Journal", 1}}, CollectorSettings());
    Install();
    TWatchdog watchdog(120000, "forwarding across a restart of the collector");
    ASSERT_TRUE(SendFlood(10000, 800, 2));
    Ask("stop");  // goes away while the flood goes on
    ASSERT_TRUE(SendFlood(10800, 800, 2));
    ASSERT_TRUE(Answered("stopped"));
    ASSERT_TRUE(SendFlood(11600, 400, 2));
    // Meanwhile the events wait in the journal, and the journal says why.
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::vector<TJournalLine> lines;
            if (!ReadJournal(Folder.Path(), lines))
                return false;
            return std::any_of(lines.begin(), lines.end(), [](const TJournalLine& line) {
                return TextOf(line.Value, "notice").find("cannot be reached") != std::string::npos;
            });
        },
        15000));
    Ask("start");  // comes back while the flood goes on
    ASSERT_TRUE(SendFlood(12000, 800, 2));
    ASSERT_TRUE(Answered("started"));
    ASSERT_TRUE(AllArrived(10000, 2800, 60000));
    Uninstall();

    // In the journal's order: what was sent again after the failure is a repeat of a batch that had
    // not been confirmed, so the first time each event arrived follows the journal exactly.
    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines));
    std::vector<int> journal;
    for (const auto& line : lines)
        if (line.Value.Find("subject"))
            journal.push_back(FloodNumber(TextOf(line.Value, "subject")));
    ASSERT_EQ(journal.size(), 2800u);
    std::vector<int> firstArrivals;
    std::set<int> seen;
    const std::vector<int> received = ReceivedNumbers();
    for (const int number : received)
        if (seen.insert(number).second)
            firstArrivals.push_back(number);
    EXPECT_EQ(firstArrivals, journal);
    std::printf("collector restart: %zu events, %zu messages received (%zu sent again after the failure)\n",
                journal.size(), received.size(), received.size() - firstArrivals.size());
}

// Files put into the journal's folder by someone else: a later day's (which once took the forwarder
// with it for good), one whose line would forge the message's header, one that ends in the middle of a
// line. None of them is forwarded, written to or deleted; each is named once in the journal; every
// real event arrives.
TEST_F(ForwardTest, FilesTheJournalDidNotWriteAreNeitherForwardedNorFollowed) {
    const std::string today = JournalFileName({UtcDate(UtcNowMs()), 1});
    const std::string tomorrowsSecond = JournalFileName({UtcDate(UtcNowMs() + 86400000), 2});
    const std::map<std::string, std::string> planted = {
        {"tamowatch-2099-12-31-001.jsonl",
         "{\"time\":\"2099-12-31T00:00:00.000Z\",\"pid\":1,\"code\":13,\"event\":\"FILE\",\"access\":4096,"
         "\"accessName\":\"Read/Open\",\"subject\":\"#900000 planted\",\"context\":\"\",\"target\":\"x\"}\n"},
        {today, "{\"time\":\"2026-12-22T09:43:06.123Z forged.host Forged 1 NOTICE -\",\"notice\":\"forged\"}\n"},
        {tomorrowsSecond, "{\"time\":\"2026-12-22T09:43:06.123Z\",\"notice\":\"no end"},
    };
    ASSERT_TRUE(::CreateDirectoryA(Folder.Path().c_str(), nullptr));
    for (const auto& [name, bytes] : planted) {
        WriteWholeFile(Folder.Path() + "\\" + name, bytes);
        ASSERT_EQ(ReadWholeFile(Folder.Path() + "\\" + name), bytes);
    }
    TJournalSettingsScope settings({{"Journal", 1}}, CollectorSettings());
    TWatchdog watchdog(90000, "forwarding beside planted files");
    // Twice: a monitor started again does not name them again, and goes on forwarding.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Install();
        ASSERT_TRUE(SendFlood(run * 100, 100, 2));
        ASSERT_TRUE(AllArrived(0, (run + 1) * 100, 30000));
        Uninstall();
    }
    for (const auto& message : ReceivedSinceStart()) {
        EXPECT_EQ(message.HostName.find("forged"), std::string::npos) << message.Msg;
        EXPECT_EQ(message.Msg.find("planted"), std::string::npos) << message.Msg;
        EXPECT_EQ(message.Msg.find("no end"), std::string::npos) << message.Msg;
    }
    for (const auto& [name, bytes] : planted) EXPECT_EQ(ReadWholeFile(Folder.Path() + "\\" + name), bytes) << name;
    // The journal's own lines are in files it made, and say each planted file once.
    std::vector<TJournalLine> lines;
    std::map<std::string, int> named;
    for (const auto& name : JournalFiles(Folder.Path())) {
        if (planted.count(name))
            continue;
        const std::string bytes = ReadWholeFile(Folder.Path() + "\\" + name);
        for (std::size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
            const auto value = ParseJson(bytes.substr(at, end - at));
            ASSERT_TRUE(value) << name;
            const std::string notice = TextOf(*value, "notice");
            for (const auto& [planted_name, unused] : planted)
                if (notice.find(planted_name + " in the journal's folder was not written by the journal") == 0)
                    ++named[planted_name];
        }
    }
    for (const auto& [name, bytes] : planted) EXPECT_EQ(named[name], 1) << name;
}

}  // namespace
}  // namespace tamo::testing
