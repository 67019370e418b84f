// The journal through the real library: settings in the registry, events through the broker's pipe
// (in-process clients and tamosend), the lines read back and checked against what the window got.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <winsock2.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "BrokerFixture.h"
#include "JournalTestSupport.h"
#include "tamo/JournalFormat.h"
#include "tamo/JournalWriter.h"
#include "tamo/base/Clock.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/EventRing.h"

namespace tamo::testing {
namespace {

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::GetACP(), 1252u) << "the expected texts are those of code page 1252"; }

    void Install() {
        ASSERT_NE(Window.Handle(), nullptr);
        ASSERT_EQ(TamoInstall(Window.Handle(), 0), 1);
        Installed = true;
    }
    void Uninstall() {
        ASSERT_EQ(TamoUninstall(), 1);
        Installed = false;
    }
    void TearDown() override {
        if (Installed) {
            EXPECT_EQ(TamoUninstall(), 1);
        }
    }

    TScratchFolder Folder{TScratchFolder::kNotMade};  // the journal makes it
    TTestWindow Window;
    bool Installed = false;
};

// What the journal's line must say of one record the window received, field by field.
// The key recorded for the process `processId` (the one record under that id), empty when none.
std::string KeyOfProcess(DWORD processId, const std::map<std::string, std::string>& recordedPid) {
    std::string found;
    for (const auto& [key, pid] : recordedPid)
        if (pid == std::to_string(processId))
            found = found.empty() ? key : std::string("more than one");
    return found;
}

void ExpectLineOf(const TJournalLine& line, const TEventRecord& record, DWORD processId, LRESULT answer,
                  std::int64_t fromMs, std::int64_t toMs) {
    const TJsonValue& value = line.Value;
    const std::uint32_t code = record.EventWord & kEventCodeMask;
    SCOPED_TRACE(line.Text);
    ASSERT_NE(value.Find("code"), nullptr);
    EXPECT_EQ(value.Find("code")->Text, std::to_string(code));
    EXPECT_EQ(value.Find("pid")->Text, std::to_string(processId));
    EXPECT_EQ(value.Find("access")->Text, std::to_string(record.EventWord & kAccessKindMask));
    const std::string_view name = EventCodeName(code);
    if (name.empty())
        EXPECT_TRUE(value.Find("event")->IsNull());
    else
        EXPECT_EQ(TextOf(value, "event"), name);
    static const std::map<std::uint32_t, std::string> kAccessNames = {
        {0x1000, "Read/Open"}, {0x2000, "Write/Create"}, {0x4000, "Enum"}, {0x8000, "Delete"}};
    const auto accessName = kAccessNames.find(record.EventWord & kAccessKindMask);
    EXPECT_EQ(TextOf(value, "accessName"), accessName == kAccessNames.end() ? "" : accessName->second);
    EXPECT_EQ(TextOf(value, "subject"), Utf8Of1252(record.Subject));
    EXPECT_EQ(TextOf(value, "context"), Utf8Of1252(record.Context));
    EXPECT_EQ(TextOf(value, "target"), Utf8Of1252(record.Target));
    const std::string time = TextOf(value, "time");
    EXPECT_GE(time, IsoUtcTime(fromMs - 1000));
    EXPECT_LE(time, IsoUtcTime(toMs + 1000));
    if (code != ecCreateObject) {
        EXPECT_EQ(value.Find("answer"), nullptr);
        return;
    }
    EXPECT_EQ(TextOf(value, "answer"), answer == 1 ? "refused" : "allowed");
    EXPECT_GE(TextOf(value, "answeredAt"), time);
    EXPECT_LE(TextOf(value, "answeredAt"), IsoUtcTime(toMs + 1000));
}

TEST_F(JournalTest, LinesMatchTheDeliveredEventsFieldByField) {
    TJournalSettingsScope settings({{"Journal", 1}}, {{"JournalFolder", Folder.Path()}});
    // Refuses every other object creation, so both answers are in the journal.
    Window.AnswerWith([](const TEventRecord& record) {
        return LRESULT{(record.EventWord & kEventCodeMask) == ecCreateObject && FloodNumber(record.Subject) % 2 == 1};
    });
    const std::int64_t started = UtcNowMs();
    Install();
    TWatchdog watchdog(90000, "the flood");
    ASSERT_TRUE(SendFlood(0, 1500, 4));
    // Three more from another process: their lines carry tamosend's process id.
    TProcessResult result;
    TChildProgram tamosend;
    const std::string input =
        "FILE\tread\t#5000 caf\xE9\tc\tC:\\t.txt\nCREATEOBJECT\t\t#5001 x\tc\t{x}\n"
        "REGVALUE\tdelete\t#5002 \x80\tc\tHKCU\\v\n";
    ASSERT_TRUE(tamosend.Start("tamosend.exe", {"--file", "-"}, input));
    ASSERT_TRUE(PumpUntil([&] { return tamosend.Ended(); }));
    ASSERT_EQ(tamosend.Result().ExitCode, 0u) << tamosend.Result().Err;
    const DWORD tamosendId = ::GetProcessId(tamosend.Process());
    Uninstall();  // writes what is still queued
    const std::int64_t ended = UtcNowMs();

    std::vector<TJournalLine> lines, records;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines, &records));
    const auto& received = Window.Received();
    ASSERT_EQ(received.size(), 1503u);
    // Each sender's record, once, before its first event; every event names its sender's key.
    std::vector<TJournalLine> all;
    ASSERT_TRUE(ReadJournal(Folder.Path(), all, nullptr, true));
    std::map<std::string, std::string> recordedPid;  // by key
    for (const TJournalLine& line : all) {
        const std::string key = TextOf(line.Value, "key");
        if (TextOf(line.Value, "record") == "process") {
            EXPECT_TRUE(recordedPid.emplace(key, line.Value.Find("pid")->Text).second) << "written twice: " << key;
        } else if (line.Value.Find("code")) {
            ASSERT_EQ(recordedPid.count(key), 1u) << line.Text;
            EXPECT_EQ(recordedPid[key], line.Value.Find("pid")->Text) << line.Text;
        }
    }
    const std::string ownKey = KeyOfProcess(::GetCurrentProcessId(), recordedPid);
    EXPECT_FALSE(ownKey.empty());
    EXPECT_NE(ownKey, KeyOfProcess(tamosendId, recordedPid));
    ASSERT_EQ(lines.size(), received.size()) << "one line per delivered event, and no other line";
    std::set<int> numbers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The journal is written in the order of delivery.
        TEventRecord record;
        std::memcpy(&record, received[i].Bytes.data(), sizeof record);
        const int number = FloodNumber(record.Subject);
        numbers.insert(number);
        const LRESULT answer = (record.EventWord & kEventCodeMask) == ecCreateObject && number % 2 == 1;
        ExpectLineOf(lines[i], record, number >= 5000 ? tamosendId : ::GetCurrentProcessId(), answer, started, ended);
        if (i > 0) {
            EXPECT_LE(TextOf(lines[i - 1].Value, "time"), TextOf(lines[i].Value, "time"));
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_EQ(numbers.size(), 1503u);
    EXPECT_EQ(*numbers.begin(), 0);
}

TEST_F(JournalTest, RotatesAtTheSizeLimitAndKeepsTheCountLimit) {
    TJournalSettingsScope settings({{"Journal", 1}, {"JournalFileSizeKB", 2}, {"JournalFileCount", 3}},
                                   {{"JournalFolder", Folder.Path()}});
    Install();
    TWatchdog watchdog(60000, "the flood");
    ASSERT_TRUE(SendFlood(0, 200, 1));  // some 80 KB of lines: far more than three files hold
    Uninstall();

    const std::vector<std::string> files = JournalFiles(Folder.Path());
    ASSERT_EQ(files.size(), 3u);
    std::optional<TJournalFileName> previous;
    for (const auto& name : files) {
        const std::string bytes = ReadWholeFile(Folder.Path() + "\\" + name);
        EXPECT_LE(bytes.size(), 2048u) << name;
        if (name != files.back()) {
            EXPECT_GT(bytes.size(), 2048u - 700) << name << ": a file is started only when the next line does not fit";
        }
        const auto parsed = ParseJournalFileName(name);
        ASSERT_TRUE(parsed);
        if (previous) {
            EXPECT_EQ(parsed->Sequence, previous->Sequence + 1);
        }
        previous = parsed;
    }
    // What is kept is the newest part of the journal, whole and in order, up to the last event.
    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines));
    ASSERT_GT(lines.size(), 3u);
    const int last = FloodNumber(TextOf(lines.back().Value, "subject"));
    EXPECT_EQ(last, 199);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(FloodNumber(TextOf(lines[i].Value, "subject")), last - static_cast<int>(lines.size() - 1 - i));

    // A monitor started again goes on in the newest file's sequence.
    Install();
    ASSERT_TRUE(SendFlood(200, 30, 1));
    Uninstall();
    const std::vector<std::string> after = JournalFiles(Folder.Path());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_GT(ParseJournalFileName(after.back())->Sequence, ParseJournalFileName(files.back())->Sequence);
}

TEST_F(JournalTest, BadSettingsGiveOneLineEachAndTheMonitorGoesOn) {
    TJournalSettingsScope settings(
        {{"Journal", 1}, {"JournalFileSizeKB", 0}},
        {{"JournalFolder", Folder.Path()}, {"JournalFileCount", "lots"}, {"Collector", "x:0"}});
    Install();
    ASSERT_TRUE(SendFlood(0, 5, 1));
    Uninstall();
    ASSERT_EQ(Window.Received().size(), 5u);
    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines));
    ASSERT_EQ(lines.size(), 3u + 5u);
    std::vector<std::string> notices;
    for (std::size_t i = 0; i < 3; ++i) notices.push_back(TextOf(lines[i].Value, "notice"));
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(
        notices[0],
        "setting Software\\TamoWatch\\Collector: \"x:0\" is not usable: the port is not a number from 1 to 65535; "
        "nothing is forwarded");
    EXPECT_EQ(notices[1], "setting Software\\TamoWatch\\JournalFileCount: \"lots\" is not a number; using 10");
    EXPECT_EQ(notices[2],
              "setting Software\\TamoWatch\\JournalFileSizeKB: 0 is out of the range 1 to 1048576; using 10240");
    for (std::size_t i = 3; i < lines.size(); ++i)
        EXPECT_EQ(FloodNumber(TextOf(lines[i].Value, "subject")), static_cast<int>(i - 3));
}

// A watched program's notice (what its probe could not watch) is journaled as that program's: one line
// of printable text, a few per process; anything else on its pipe ends its connection.
TEST_F(JournalTest, AProgramsNoticesAreJournaledAsItsOwnAFewAtMost) {
    TJournalSettingsScope settings({{"Journal", 1}}, {{"JournalFolder", Folder.Path()}});
    Install();
    std::string error;
    std::optional<TBrokerClient> client = TBrokerClient::Connect(5000, error);
    ASSERT_TRUE(client) << error;
    const TStreamHello hello{kStreamHelloMagic, kStreamVersion, {0, 0}};
    DWORD done = 0;
    DWORD code = 0;
    ASSERT_TRUE(client->Write(&hello, sizeof hello, code)) << code;
    TStreamWelcome welcome{};
    ASSERT_TRUE(client->Read(&welcome, sizeof welcome, done, kBoundMs, code)) << code;
    ASSERT_EQ(done, sizeof welcome);
    const TStreamOrigin origin{kStreamOriginMagic, 0, 0, 0, 0, {}};
    ASSERT_TRUE(client->Write(&origin, kStreamOriginHeader, code)) << code;
    for (const std::uint32_t handle :
         {welcome.Section, welcome.DataEvent, welcome.RoomEvent, welcome.BrokerProcess, welcome.Answers})
        ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)));
    for (const std::uint32_t handle : welcome.ReplyEvents)
        ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)));

    const auto sendNotice = [&](const std::string& text) {
        TStreamNotice notice{kStreamNoticeMagic, static_cast<std::uint32_t>(text.size()), {}};
        std::memcpy(notice.Text, text.data(), text.size());
        DWORD error = 0;
        return client->Write(&notice, kStreamNoticeHeader + notice.Length, error);
    };
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(sendNotice("not watched: a.dll!F" + std::to_string(i) + (i == 1 ? " (x\ty\r\n)" : "")));
    const char junk[3] = {1, 2, 3};
    ASSERT_TRUE(client->Write(junk, sizeof junk, code)) << code;
    // The connection ends at the junk, once every notice before it has been taken.
    EXPECT_TRUE(PumpUntil([&] { return !sendNotice("after"); }, 10000));
    Uninstall();

    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines));
    char self[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string program = "process " + std::to_string(::GetCurrentProcessId()) + " (" + self + "): ";
    std::vector<std::string> notices;
    for (const TJournalLine& line : lines) notices.push_back(TextOf(line.Value, "notice"));
    EXPECT_EQ(notices,
              (std::vector<std::string>{program + "not watched: a.dll!F1 (x?y??)", program + "not watched: a.dll!F2",
                                        program + "not watched: a.dll!F3", program + "not watched: a.dll!F4"}));
}

TEST_F(JournalTest, OffByDefault) {
    TJournalSettingsScope settings({}, {{"JournalFolder", Folder.Path()}});
    Install();
    ASSERT_TRUE(SendFlood(0, 5, 1));
    Uninstall();
    EXPECT_EQ(Window.Received().size(), 5u);
    EXPECT_EQ(::GetFileAttributesA(Folder.Path().c_str()), INVALID_FILE_ATTRIBUTES) << "nothing written";
}

// Who may open `path`: the SIDs its DACL allows, as text (an entry inherited from the folders above
// would show here too); empty when it cannot be read.
std::vector<std::string> AllowedSids(const std::string& path) {
    std::vector<std::string> sids;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return sids;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            sids.push_back("not an allowing entry");
            continue;
        }
        LPSTR text = nullptr;
        if (::ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
            sids.push_back(text);
            ::LocalFree(text);
        }
    }
    ::LocalFree(descriptor);
    std::sort(sids.begin(), sids.end());
    return sids;
}

// The journal says what the user's programs did: the folder it makes, and the folders it makes above
// it, are the user's (and SYSTEM's) only, and so are its files.
TEST_F(JournalTest, TheFolderItMakesIsItsUsersOnly) {
    const std::string made = Folder.Path() + "\\made";
    const std::string folder = made + "\\journal";
    TJournalSettingsScope settings({{"Journal", 1}}, {{"JournalFolder", folder}});
    Install();
    ASSERT_TRUE(SendFlood(0, 5, 1));
    Uninstall();
    std::string error;
    const auto user = UserSidOfCurrentProcess(error);
    ASSERT_TRUE(user) << error;
    const auto userText = SidText(*user, error);
    ASSERT_TRUE(userText) << error;
    std::vector<std::string> expected = {*userText, "S-1-5-18"};
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> files = JournalFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    for (const std::string& path :
         {made, folder, folder + "\\" + files[0], folder + "\\" + std::string(kJournalStateFileName)})
        EXPECT_EQ(AllowedSids(path), expected) << path;
}

TEST_F(JournalTest, AFolderThatCannotBeMadeLeavesTheMonitorRunning) {
    // A file where the folder should be.
    const std::string blocker = Folder.Path();
    ::CreateDirectoryA(blocker.c_str(), nullptr);
    const std::string path = blocker + "\\file";
    ::CloseHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    TJournalSettingsScope settings({{"Journal", 1}}, {{"JournalFolder", path + "\\journal"}});
    Install();
    ASSERT_TRUE(SendFlood(0, 5, 1));
    Uninstall();
    EXPECT_EQ(Window.Received().size(), 5u);
}

}  // namespace
}  // namespace tamo::testing

namespace tamo::testing {
namespace {

TEST_F(JournalTest, AMonitorKilledInAFloodLeavesOnlyWholeLines) {
    TJournalSettingsScope settings({{"Journal", 1}}, {{"JournalFolder", Folder.Path()}});
    TChildProgram monitor;
    ASSERT_TRUE(monitor.Start("TamoWatch.exe", {}));
    std::string error;
    {
        const ULONGLONG deadline = ::GetTickCount64() + kBoundMs;
        while (!TBrokerClient::Connect(200, error) && ::GetTickCount64() < deadline) ::Sleep(50);
    }
    std::atomic<int> delivered{0};
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            std::string why;
            auto client = TBrokerClient::Connect(kBoundMs, why);
            if (!client)
                return;
            for (;;) {
                TEventRecord record = FloodRecord(next++);
                if ((record.EventWord & kEventCodeMask) == ecCreateObject)
                    record.EventWord = ecFile;  // the program would ask about this one and wait for a click
                TBrokerReply reply{};
                if (!client->Send(record, reply) || reply.status != bsDelivered)
                    return;
                ++delivered;
            }
        });
    TWatchdog watchdog(60000, "the flood and the kill");
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (delivered < 1500 && !monitor.Ended() && ::GetTickCount64() < deadline) ::Sleep(5);
    const int deliveredBeforeKill = delivered;
    ::TerminateProcess(monitor.Process(), 9);
    ::WaitForSingleObject(monitor.Process(), kBoundMs);
    for (auto& client : clients) client.join();
    ASSERT_GE(deliveredBeforeKill, 1500) << "the flood did not get going";

    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines));  // every line whole and an object
    ASSERT_GT(lines.size(), 0u);
    std::set<int> seen;
    for (const auto& line : lines) {
        const int number = FloodNumber(TextOf(line.Value, "subject"));
        ASSERT_GE(number, 0) << line.Text;
        ASSERT_LT(number, next.load());
        EXPECT_TRUE(seen.insert(number).second) << "twice: " << line.Text;
    }

    // A crash that cut a line short: the next start takes the piece off before it writes.
    const std::vector<std::string> files = JournalFiles(Folder.Path());
    const std::string newest = Folder.Path() + "\\" + files.back();
    const std::string before = ReadWholeFile(newest);
    {
        TUniqueKernelHandle file(
            ::CreateFileA(newest.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        const char piece[] = "{\"time\":\"2026-12-22T10:00:00.0";
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.Get(), piece, sizeof piece - 1, &written, nullptr));
    }
    Install();
    ASSERT_TRUE(SendFlood(100000, 3, 1));
    Uninstall();
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines));
    const std::string after = ReadWholeFile(newest);
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
    ASSERT_GE(lines.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FloodNumber(TextOf(lines[lines.size() - 3 + i].Value, "subject")), 100000 + i);
}

}  // namespace
}  // namespace tamo::testing

namespace tamo::testing {
namespace {

std::set<DWORD> ThreadsOfThisProcess() {
    std::set<DWORD> threads;
    TUniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            threads.insert(entry.th32ThreadID);
    return threads;
}

// Every delivered event is a line of the journal or counted in a notice: here the writer is held
// (its thread suspended, as a disk that does not answer would hold it) while more events arrive than
// its queue takes; the delivery goes on meanwhile.
TEST_F(JournalTest, EventsThatCouldNotBeWrittenAreCountedInTheJournal) {
    // Session watching off (an empty Watch): its attaching thread, held with the others, could hold a
    // lock that the delivery needs.
    TJournalSettingsScope settings({{"Journal", 1}}, {{"JournalFolder", Folder.Path()}, {"Watch", ""}});
    const std::set<DWORD> before = ThreadsOfThisProcess();
    Install();
    // The threads the install started: the broker's listener and the journal's writer. The writer has
    // nothing to do yet, so it is suspended while it waits for work, holding nothing.
    std::vector<TUniqueKernelHandle> started;
    for (const DWORD id : ThreadsOfThisProcess())
        if (!before.count(id))
            started.emplace_back(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, id));
    ASSERT_GE(started.size(), 2u);
    // The clients connect first: their session threads start now, before the listener is held.
    std::vector<TBrokerClient> clients;
    for (int c = 0; c < 4; ++c) {
        std::string error;
        auto client = TBrokerClient::Connect(kBoundMs, error);
        ASSERT_TRUE(client) << error;
        clients.push_back(std::move(*client));
    }
    ::Sleep(200);
    for (const auto& thread : started) ASSERT_NE(::SuspendThread(thread.Get()), static_cast<DWORD>(-1));
    constexpr int kHeld = 9000;  // more than the queue holds
    std::atomic<int> next{0};
    std::atomic<int> delivered{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> senders;
    for (auto& client : clients)
        senders.emplace_back([&] {
            for (int n; (n = next++) < kHeld;) {
                TBrokerReply reply{};
                if (client.Send(FloodRecord(n), reply) && reply.status == bsDelivered)
                    ++delivered;
            }
            ++finished;
        });
    TWatchdog watchdog(90000, "the flood past the queue");
    const ::testing::AssertionResult flooded = PumpUntil([&] { return finished == 4; }, 60000);
    for (const auto& thread : started) ::ResumeThread(thread.Get());
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(flooded);
    ASSERT_EQ(delivered, kHeld) << "the delivery did not wait for the journal";
    // The writer catches up and then says what it missed.
    ASSERT_TRUE(PumpUntil([&] {
        std::vector<TJournalLine> lines;
        return ReadJournal(Folder.Path(), lines) && !lines.empty() && lines.back().Value.Find("lost");
    }));
    ASSERT_TRUE(SendFlood(kHeld, 10, 1));
    Uninstall();

    std::vector<TJournalLine> lines;
    ASSERT_TRUE(ReadJournal(Folder.Path(), lines));
    std::size_t events = 0;
    std::uint64_t lost = 0;
    for (const auto& line : lines) {
        if (line.Value.Find("subject")) {
            ++events;
        } else if (const TJsonValue* count = line.Value.Find("lost")) {
            EXPECT_EQ(TextOf(line.Value, "notice"), "the journal could not keep up: events are missing here");
            lost += static_cast<std::uint64_t>(count->Number);
        }
    }
    EXPECT_EQ(lost, static_cast<std::uint64_t>(kHeld) - 8192);
    EXPECT_EQ(events + lost, static_cast<std::size_t>(kHeld) + 10);
    // The notice stands where the events are missing: after the ones the queue took.
    EXPECT_EQ(FloodNumber(TextOf(lines.back().Value, "subject")), kHeld + 9);
}

}  // namespace
}  // namespace tamo::testing

namespace tamo::testing {
namespace {

TEST_F(JournalTest, TamojournalShowsTheSettingsAndPutsWhatIsWrongOnStandardError) {
    const struct {
        std::map<std::string, DWORD> Numbers;
        std::map<std::string, std::string> Texts;
        DWORD ExitCode;
        const char* Out;
        const char* Err;
    } cases[] = {
        {{{"Journal", 1}, {"JournalFileCount", 3}},
         {{"JournalFolder", "C:\\journal\\"}, {"Collector", "logs.example.net:1514"}},
         0,
         "journal: on\nfolder: C:\\journal\nfile size limit: 10240 KiB\nfiles kept: 3\n"
         "collector: logs.example.net port 1514\n"
         "no monitor runs: TamoWatch takes these settings when it starts\n",
         ""},
        {{{"Journal", 1}},
         {{"JournalFolder", "C:\\journal"}, {"Collector", "tls://logs.example.net"}},
         0,
         "journal: on\nfolder: C:\\journal\nfile size limit: 10240 KiB\nfiles kept: 10\n"
         "collector: logs.example.net port 6514, TLS\ncollector CA: the user's and the machine's trusted roots\n"
         "client certificate: none\n"
         "no monitor runs: TamoWatch takes these settings when it starts\n",
         ""},
        {{{"Journal", 2}},
         {{"JournalFolder", "C:\\journal"}, {"JournalFileSizeKB", "big"}},
         2,
         "journal: off\nfolder: C:\\journal\nfile size limit: 10240 KiB\nfiles kept: 10\ncollector: none\n"
         "no monitor runs: TamoWatch takes these settings when it starts\n",
         "tamojournal: setting Software\\TamoWatch\\Journal: 2 is neither 0 nor 1; the journal stays off\n"
         "tamojournal: setting Software\\TamoWatch\\JournalFileSizeKB: \"big\" is not a number; using 10240\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Out);
        TJournalSettingsScope settings(c.Numbers, c.Texts);
        TChildProgram tool;
        ASSERT_TRUE(tool.Start("tamojournal.exe", {"settings"}));
        ASSERT_EQ(::WaitForSingleObject(tool.Process(), kBoundMs), WAIT_OBJECT_0);
        const TProcessResult result = tool.Result();
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_EQ(result.Err, c.Err);
    }
}

// The running monitor keeps the settings it took at its start; tamojournal shows both and says what
// it takes to use the stored ones.
TEST_F(JournalTest, TamojournalShowsTheSettingsTheRunningMonitorUses) {
    std::string inUse;
    {
        TJournalSettingsScope settings({{"Journal", 1}}, {{"JournalFolder", Folder.Path()}});
        inUse = "journal: on\nfolder: " + Folder.Path() + "\n";
        TChildProgram monitor;
        ASSERT_TRUE(monitor.Start("TamoWatch.exe", {}));
        std::string error;
        const ULONGLONG deadline = ::GetTickCount64() + kBoundMs;
        while (!TBrokerClient::Connect(200, error) && ::GetTickCount64() < deadline) ::Sleep(50);
        ASSERT_LT(::GetTickCount64(), deadline) << error;

        TChildProgram same;
        ASSERT_TRUE(same.Start("tamojournal.exe", {"settings"}));
        ASSERT_EQ(::WaitForSingleObject(same.Process(), kBoundMs), WAIT_OBJECT_0);
        const std::string id = std::to_string(::GetProcessId(monitor.Process()));
        EXPECT_NE(same.Result().Out.find("the running monitor (process " + id + ") uses these settings\n"),
                  std::string::npos)
            << same.Result().Out;

        TJournalSettingsScope off({{"Journal", 0}}, {{"JournalFolder", Folder.Path()}});
        TChildProgram other;
        ASSERT_TRUE(other.Start("tamojournal.exe", {"settings"}));
        ASSERT_EQ(::WaitForSingleObject(other.Process(), kBoundMs), WAIT_OBJECT_0);
        const std::string out = other.Result().Out;
        EXPECT_EQ(out.find("journal: off\n"), 0u) << out;
        EXPECT_NE(out.find("the running monitor (process " + id +
                           ") took other settings at its start and uses them:\n" + inUse),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("close TamoWatch and start it again to use the settings above\n"), std::string::npos) << out;
        ::TerminateProcess(monitor.Process(), 0);
        ASSERT_EQ(::WaitForSingleObject(monitor.Process(), kBoundMs), WAIT_OBJECT_0);
    }
    // Gone with the monitor.
    TChildProgram after;
    ASSERT_TRUE(after.Start("tamojournal.exe", {"settings"}));
    ASSERT_EQ(::WaitForSingleObject(after.Process(), kBoundMs), WAIT_OBJECT_0);
    EXPECT_NE(after.Result().Out.find("no monitor runs"), std::string::npos) << after.Result().Out;
}

// A collector of the test's own on the loopback address, waited on by polling (never select()).
class TTestCollector {
public:
    TTestCollector() {
        WSADATA data;
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        u_long nonBlocking = 1;
        if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::ioctlsocket(listener_, FIONBIO, &nonBlocking) != 0)
            return;
        port_ = ::ntohs(address.sin_port);
    }
    ~TTestCollector() {
        for (const SOCKET socket : accepted_) ::closesocket(socket);
        if (listener_ != INVALID_SOCKET)
            ::closesocket(listener_);
        if (started_)
            ::WSACleanup();
    }
    TTestCollector(const TTestCollector&) = delete;
    TTestCollector& operator=(const TTestCollector&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    bool Listening() const { return port_ != 0; }
    // The next connection, taken and kept open (non-blocking), or INVALID_SOCKET within `timeoutMs`.
    SOCKET Accept(DWORD timeoutMs) {
        SOCKET socket = INVALID_SOCKET;
        PumpUntil([&] { return (socket = ::accept(listener_, nullptr, nullptr)) != INVALID_SOCKET; }, timeoutMs);
        if (socket != INVALID_SOCKET) {
            u_long nonBlocking = 1;
            ::ioctlsocket(socket, FIONBIO, &nonBlocking);
            accepted_.push_back(socket);
        }
        return socket;
    }
    // Takes in what has arrived on `socket`; true once the other side has ended its stream.
    static bool Read(SOCKET socket, std::string& bytes) {
        char block[4096];
        for (;;) {
            const int got = ::recv(socket, block, sizeof block, 0);
            if (got > 0)
                bytes.append(block, got);
            else
                return got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK;
        }
    }
    // Reads `socket` to the end of the other side's stream, then closes it: the forwarder's batch is
    // confirmed. False when the stream does not end within `timeoutMs`.
    bool ReadToEndAndClose(SOCKET socket, std::string& bytes, DWORD timeoutMs) {
        const bool ended = PumpUntil([&] { return Read(socket, bytes); }, timeoutMs);
        ::closesocket(socket);
        accepted_.erase(std::remove(accepted_.begin(), accepted_.end(), socket), accepted_.end());
        return ended;
    }
    // Closes the connections waiting to be taken.
    void Refuse() {
        for (SOCKET socket; (socket = ::accept(listener_, nullptr, nullptr)) != INVALID_SOCKET;) ::closesocket(socket);
    }

private:
    bool started_ = false;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::vector<SOCKET> accepted_;
};

// The flood numbers in octet-counted syslog frames, in order; -1 for a frame that is not one.
std::vector<int> FloodNumbersInFrames(const std::string& bytes) {
    std::vector<int> numbers;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t space = bytes.find(' ', at);
        if (space == std::string::npos || space == at || space - at > 9)
            return numbers.push_back(-1), numbers;
        const std::size_t length = std::stoul(bytes.substr(at, space - at));
        const std::string message = bytes.substr(space + 1, length);
        at = space + 1 + length;
        const std::size_t brace = message.find('{');
        const auto value = brace == std::string::npos ? std::nullopt : ParseJson(message.substr(brace));
        if (!value) {
            numbers.push_back(-1);
        } else if (value->Find("subject")) {
            numbers.push_back(FloodNumber(TextOf(*value, "subject")));
        }
    }
    return numbers;
}

// A collector that takes the connection and the batch but never confirms it (it neither closes nor
// goes away): the monitor stops at once all the same, and the batch is sent again whole at the next
// start, to a collector that does confirm it.
TEST_F(JournalTest, ABatchNeverConfirmedDoesNotHoldUpTheUninstallAndIsSentAgainWhole) {
    TTestCollector collector;
    ASSERT_TRUE(collector.Listening());
    TJournalSettingsScope settings({{"Journal", 1}},
                                   {{"JournalFolder", Folder.Path()}, {"Collector", collector.Address()}});
    TWatchdog watchdog(90000, "a collector that never confirms");
    Install();
    constexpr int kCount = 300;
    ASSERT_TRUE(SendFlood(0, kCount, 1));
    const SOCKET silent = collector.Accept(kBoundMs);
    ASSERT_NE(silent, INVALID_SOCKET) << "the forwarder did not connect";
    std::string unconfirmed;
    ASSERT_TRUE(PumpUntil([&] {
        TTestCollector::Read(silent, unconfirmed);
        return !FloodNumbersInFrames(unconfirmed).empty();
    }));
    // The forwarder now waits for the collector to close; the monitor does not wait that long (the
    // bound is what a stopping monitor gives the last batch, well short of a confirmation's wait).
    const ULONGLONG before = ::GetTickCount64();
    Uninstall();
    const ULONGLONG took = ::GetTickCount64() - before;
    EXPECT_LT(took, 4000u) << "the uninstall waited for the collector";

    collector.Refuse();  // a connection the stopped monitor made again, closed already

    Install();
    std::vector<int> numbers;
    std::string bytes;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const SOCKET socket = collector.Accept(0);
            if (socket == INVALID_SOCKET)
                return false;
            bytes.clear();
            collector.ReadToEndAndClose(socket, bytes, kBoundMs);
            for (const int number : FloodNumbersInFrames(bytes)) numbers.push_back(number);
            return static_cast<int>(numbers.size()) >= kCount;
        },
        30000))
        << numbers.size() << " of " << kCount << " arrived";
    Uninstall();
    std::vector<int> expected(kCount);
    for (int i = 0; i < kCount; ++i) expected[i] = i;
    EXPECT_EQ(numbers, expected) << "every event once, in order, from the first";
}

}  // namespace
}  // namespace tamo::testing
