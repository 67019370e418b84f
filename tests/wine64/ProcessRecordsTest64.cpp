// What the monitor learns of a process from its memory, and the journal's records in the files that
// rotation leaves, with the monitor's own sources in a 64-bit process (they run as they do in
// TAMO1.DLL, where the same claim is read through WoW64's calls instead).
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Journal.h"
#include "ProcessFacts.h"
#include "WinTestSupport.h"
#include "tamo/EventRecord.h"
#include "tamo/JournalQuery.h"
#include "tamo/JournalWriter.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Text.h"

namespace {

using tamo::TProcessFacts;
using tamo::TUniqueKernelHandle;

std::string LowerOf(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\'));
}

// A program that waits, started in `folder` with its command line; it has started once it says so.
struct TChild {
    TUniqueKernelHandle Process;
    DWORD Id = 0;
    std::wstring CommandLine;
};

TChild StartWaiting(const std::string& folder, const std::string& name) {
    TChild child;
    const std::string event = "tamo-records-" + std::to_string(::GetCurrentProcessId()) + "-" + name;
    TUniqueKernelHandle ready(::CreateEventA(nullptr, TRUE, FALSE, event.c_str()));
    const std::string commandLine =
        "\"" + OwnFolder() + "\\session_idle64.exe\" " + event + " \"an argument, with spaces\"";
    child.CommandLine.assign(commandLine.begin(), commandLine.end());
    std::wstring writable = child.CommandLine;
    const std::wstring wideFolder(folder.begin(), folder.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, wideFolder.c_str(), &startup,
                          &info))
        return child;
    ::CloseHandle(info.hThread);
    child.Process.Reset(info.hProcess);
    child.Id = info.dwProcessId;
    if (::WaitForSingleObject(ready.Get(), 20000) != WAIT_OBJECT_0)
        child.Process.Reset();
    return child;
}

std::uint64_t CreationOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

TEST(ProcessFacts64, AChildsKeyParentMachineAndItsOwnClaimFromItsMemory) {
    tamo::testing::TScratchFolder scratch;
    TChild child = StartWaiting(scratch.Path(), "facts");
    ASSERT_TRUE(child.Process) << "the waiting program did not start";
    TProcessFacts facts;
    ASSERT_TRUE(tamo::broker::ReadProcessFacts(child.Process.Get(), child.Id, facts));
    EXPECT_EQ(facts.Key, tamo::ProcessKey(child.Id, CreationOf(child.Process.Get())));
    EXPECT_EQ(facts.ParentId, ::GetCurrentProcessId());
    EXPECT_EQ(facts.ParentKey, tamo::ProcessKey(::GetCurrentProcessId(), CreationOf(::GetCurrentProcess())));
    EXPECT_EQ(facts.Machine, "x64");
    ASSERT_TRUE(facts.ClaimKnown);
    EXPECT_EQ(facts.ClaimedCommandLine, tamo::Utf8OfWide(child.CommandLine));
    EXPECT_EQ(LowerOf(facts.Folder), LowerOf(scratch.Path() + "\\"));
    EXPECT_NE(LowerOf(facts.Image).find("session_idle64.exe"), std::string::npos) << facts.Image;

    // Its parent, this process, while it runs: a parent not heard from itself.
    TProcessFacts parent;
    EXPECT_TRUE(tamo::broker::DescribeParent(facts, parent));
    EXPECT_EQ(parent.Key, facts.ParentKey);
    EXPECT_EQ(parent.How, tamo::TWatchedHow::Parent);
    EXPECT_EQ(parent.ClaimedCommandLine, tamo::Utf8OfWide(::GetCommandLineW()));

    // The monitor's own, read through its own handle: the claim is what it runs with.
    TProcessFacts own;
    ASSERT_TRUE(tamo::broker::ReadProcessFacts(::GetCurrentProcess(), ::GetCurrentProcessId(), own));
    ASSERT_TRUE(own.ClaimKnown);
    EXPECT_EQ(own.ClaimedCommandLine, tamo::Utf8OfWide(::GetCommandLineW()));
    ::TerminateProcess(child.Process.Get(), 0);
}

struct TFileLine {
    std::string Record, Key, ParentKey, ExitCode, Line;
};

std::vector<TFileLine> LinesOf(const std::string& bytes) {
    std::vector<TFileLine> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;
        const std::string_view line(bytes.data() + at, end - at);
        at = end + 1;
        tamo::TJournalFields fields;
        if (!tamo::ScanJournalLine(line, fields))
            continue;
        lines.push_back({std::string(fields.Record), std::string(fields.Key), std::string(fields.ParentKey),
                         std::string(fields.ExitCode), std::string(line)});
    }
    return lines;
}

// Rotation takes the oldest files while a watched program goes on: every file left names each process
// its lines are of, and its parent, in records before them.
TEST(ProcessRecords64, EveryJournalFileLeftHoldsTheRecordsOfTheKeysItNames) {
    tamo::testing::TScratchFolder scratch;
    TChild child = StartWaiting(scratch.Path(), "journal");
    ASSERT_TRUE(child.Process) << "the waiting program did not start";
    TProcessFacts own;
    ASSERT_TRUE(tamo::broker::ReadProcessFacts(::GetCurrentProcess(), ::GetCurrentProcessId(), own));
    own.How = tamo::TWatchedHow::Monitor;
    TProcessFacts facts;
    ASSERT_TRUE(tamo::broker::ReadProcessFacts(child.Process.Get(), child.Id, facts));
    facts.How = tamo::TWatchedHow::Tamorun;

    tamo::TJournalSettings settings;
    settings.Enabled = true;
    settings.Folder = scratch.File("journal");
    settings.Limits = {8 * 1024, 3};
    std::string problem;
    TProcessFacts parent;
    const bool knowsParent = static_cast<bool>(tamo::broker::DescribeParent(own, parent));
    auto journal = tamo::journal::TJournal::Start(settings, {}, problem, &own, knowsParent ? &parent : nullptr);
    ASSERT_TRUE(journal) << problem;
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), child.Process.Get(), ::GetCurrentProcess(), &duplicate,
                                  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
    journal->ProcessCame(facts, TUniqueKernelHandle(duplicate), true);
    constexpr int kEvents = 400;
    for (int n = 0; n < kEvents; ++n) {
        const tamo::TEventRecord record = tamo::MakeEventRecord(tamo::ecFile | tamo::akReadOpen, "session_idle64.exe",
                                                                "", "C:\\data\\file " + std::to_string(n) + ".txt");
        journal->Record(record, child.Id, facts.Key, journal->DeliveryStartMs(), false, 0);
        if (n % 50 == 0) {
            journal->Notice("a line of the journal's own");
            ::Sleep(10);  // a few batches, so that files start between them as well as within one
        }
    }
    ::TerminateProcess(child.Process.Get(), 7);
    journal->ProcessLeft(facts.Key);
    // The exit is looked for about once a second: wait for it, with a bound.
    bool exited = false;
    for (int tries = 0; tries < 200 && !exited; ++tries) {
        ::Sleep(50);
        const std::string listing = tamo::testing::ReadWholeFile(settings.Folder + "\\journal.state");
        const auto state = tamo::ParseJournalState(listing);
        if (state && !state->Files.empty())
            exited = tamo::testing::ReadWholeFile(settings.Folder + "\\" + state->Files.back().Name)
                         .find("\"record\":\"exit\",\"key\":\"" + facts.Key) != std::string::npos;
    }
    journal->Stop();
    ASSERT_TRUE(exited) << "no exit record within 10 s";

    const auto state = tamo::ParseJournalState(tamo::testing::ReadWholeFile(settings.Folder + "\\journal.state"));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->Files.size(), 3u) << "the test needs files rotated away";
    EXPECT_EQ(state->Files.front().Name.find("-001.jsonl"), std::string::npos);
    std::size_t events = 0;
    for (const auto& file : state->Files) {
        SCOPED_TRACE(file.Name);
        std::set<std::string> recorded;
        const std::vector<TFileLine> lines = LinesOf(tamo::testing::ReadWholeFile(settings.Folder + "\\" + file.Name));
        ASSERT_FALSE(lines.empty());
        for (const TFileLine& line : lines) {
            if (line.Record == "process") {
                EXPECT_TRUE(line.ParentKey.empty() || recorded.count(line.ParentKey)) << line.Line;
                if (knowsParent && line.Key == parent.Key) {
                    EXPECT_NE(line.Line.find("\"watched\":\"parent\""), std::string::npos) << line.Line;
                    EXPECT_EQ(line.Line.find("\"image\":null"), std::string::npos) << "what was learnt of it";
                }
                recorded.insert(line.Key);
                continue;
            }
            if (line.Record.empty() && !line.Key.empty())
                ++events;
            EXPECT_TRUE(recorded.count(line.Key.empty() ? own.Key : line.Key)) << line.Line;
            if (line.Record == "exit")
                EXPECT_EQ(line.ExitCode, "7");
        }
        EXPECT_TRUE(recorded.count(own.Key)) << "the monitor's record in every file";
        EXPECT_TRUE(own.ParentKey.empty() || recorded.count(own.ParentKey)) << "and its parent's";
    }
    EXPECT_GT(events, 0u);
    EXPECT_LT(events, static_cast<std::size_t>(kEvents)) << "the oldest went with their files";
}

}  // namespace
