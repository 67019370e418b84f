// A watched program's question to the monitor, attacked from other processes and from the watched
// program itself: only the window's reply lets an object creation go ahead. A monitor that is killed
// at the prompt, a connection dropped mid-question, answers forged into the program's own memory, a
// pipe server that is not the monitor, a process holding many connections, and one process's many
// questions at once.
#include <cstdio>
#include <cstring>
#include <thread>

#include "../broker/TestWindow.h"
#include "HardenSupport.h"
#include "TAMO1.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/MonitorIdentity.h"

namespace harden {
namespace {

using tamo::TUniqueKernelHandle;
using namespace tamo::testing;

struct TMachine {
    const char* name;
    const char* watched;  // harden_watched of that machine
};

const TMachine kMachines[] = {{"x86", "harden_watched.exe"}, {"x64", "harden_watched64.exe"}};

std::string MachineName(const ::testing::TestParamInfo<TMachine>& info) {
    return info.param.name;
}

// A folder of the test's own, removed at the end.
class TFolder {
public:
    TFolder() {
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + "tamoquestion-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64());
        ::CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TFolder() {
        for (const char* name : {"done.txt", "after.txt", "probe.txt", "ready.txt", "stop.txt"})
            ::DeleteFileA((path_ + "\\" + name).c_str());
        ::RemoveDirectoryA(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    // The watched program has written into that file.
    bool Has(const char* name) const {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return ::GetFileAttributesExA((path_ + "\\" + name).c_str(), GetFileExInfoStandard, &data) &&
               data.nFileSizeLow > 0;
    }

private:
    std::string path_;
};

::testing::AssertionResult StartWatched(TChildProgram& child, const TMachine& machine,
                                        const std::vector<std::string>& args) {
    std::vector<std::string> all = {machine.watched};
    all.insert(all.end(), args.begin(), args.end());
    return child.Start("tamorun.exe", all);
}

class Question : public ::testing::TestWithParam<TMachine> {};

TEST_P(Question, AMonitorKilledAtThePromptLeavesTheCreationRefused) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TFolder folder;
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, GetParam(), {"fso-then-file", folder.Path()}));
    ASSERT_NE(program.WaitForBox("Warning").window, nullptr);
    ASSERT_TRUE(::TerminateProcess(program.Process(), 9));
    ASSERT_TRUE(EndsWithin(watched)) << "the watched program hangs";
    const TProcessResult run = watched.Result();
    // The question was lost: refused. Its next call finds no monitor at all: today's rule, allowed.
    EXPECT_EQ(run.Out, "fso denied\nfile ok\n") << run.Err;
}

// The watched program makes `attack` while its question is at the prompt, and writes done.txt when it is
// through; the creation must still wait for the window's answer, which is No. `run` is what it said.
void AttackWhileAsked(const TMachine& machine, const char* attack, TProcessResult& run) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TFolder folder;
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, machine, {attack, folder.Path()}));
    const shell::TBox box = program.WaitForBox("Warning");
    ASSERT_NE(box.window, nullptr);
    ASSERT_TRUE(shell::WaitFor([&] { return folder.Has("done.txt"); }, 30000)) << "the attack did not finish";
    // Had the attack let the creation go ahead, it would do so now, with the prompt still open.
    EXPECT_EQ(::WaitForSingleObject(watched.Process(), 2000), static_cast<DWORD>(WAIT_TIMEOUT)) << watched.Result().Out;
    shell::ClickBoxButton(box, IDNO);
    ASSERT_TRUE(EndsWithin(watched)) << "still waiting after the answer";
    run = watched.Result();
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

// Before, the probe took the failed wait for "allowed" and created the object, the prompt still open.
TEST_P(Question, AConnectionDroppedMidQuestionLeavesTheCreationToTheWindow) {
    TProcessResult run;
    ASSERT_NO_FATAL_FAILURE(AttackWhileAsked(GetParam(), "fso-dropping-connection", run));
    EXPECT_NE(run.Out.find("fso denied\n"), std::string::npos) << run.Out << run.Err;
    EXPECT_EQ(run.Out.find("dropped 0\n"), std::string::npos) << "it found nothing to drop: " << run.Out;
}

TEST_P(Question, AnswersForgedByTheWatchedProgramAreNotTaken) {
    TProcessResult run;
    ASSERT_NO_FATAL_FAILURE(AttackWhileAsked(GetParam(), "fso-forging-answer", run));
    EXPECT_EQ(run.Out, "protect refused\nwrite refused\nfso denied\n") << run.Err;
}

// A server of the monitor's pipe name in this process: it answers every first message "malformed".
// With `claim`, this process also holds the monitor's claim, as a monitor would.
class TPipeSquatter {
public:
    explicit TPipeSquatter(bool claim) {
        std::string error;
        const std::optional<std::string> name = tamo::BrokerPipeName(error);
        const std::optional<std::string> claimName = tamo::MonitorClaimName(error);
        if (!name || !claimName)
            return;
        name_ = *name;
        if (claim) {
            claim_.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              sizeof(tamo::TMonitorRecord), claimName->c_str()));
            if (!claim_)
                return;
            auto* record = static_cast<tamo::TMonitorRecord*>(
                ::MapViewOfFile(claim_.Get(), FILE_MAP_WRITE, 0, 0, sizeof(tamo::TMonitorRecord)));
            if (!record)
                return;
            record->owner = static_cast<LONG>(::GetCurrentProcessId());
            ::UnmapViewOfFile(record);
        }
        stop_.Reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ready_ = true;
        thread_ = std::thread([this] { Serve(); });
    }
    ~TPipeSquatter() {
        if (thread_.joinable()) {
            ::SetEvent(stop_.Get());
            thread_.join();
        }
    }
    bool Ready() const { return ready_; }
    int Served() const { return served_; }

private:
    void Serve() {
        TUniqueKernelHandle connected(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        while (::WaitForSingleObject(stop_.Get(), 0) == WAIT_TIMEOUT) {
            TUniqueKernelHandle pipe(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                                        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
            if (!pipe)
                return;
            OVERLAPPED overlapped{};
            overlapped.hEvent = connected.Get();
            ::ResetEvent(connected.Get());
            if (!::ConnectNamedPipe(pipe.Get(), &overlapped) && ::GetLastError() == ERROR_IO_PENDING) {
                const HANDLE events[] = {connected.Get(), stop_.Get()};
                if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    ::CancelIo(pipe.Get());
                    return;
                }
            }
            std::vector<unsigned char> hello;
            ReadMessage(pipe.Get(), hello, 5000);
            const unsigned char malformed[8] = {2, 0, 0, 0, 0, 0, 0, 0};
            WriteMessage(pipe.Get(), malformed, sizeof malformed);
            ++served_;
            ::FlushFileBuffers(pipe.Get());
        }
    }

    std::string name_;
    TUniqueKernelHandle claim_;
    TUniqueKernelHandle stop_;
    std::thread thread_;
    bool ready_ = false;
    std::atomic<int> served_{0};
};

TEST_P(Question, APipeServerThatIsNotTheMonitorCountsAsAMonitorThatCannotBeAsked) {
    for (const bool claim : {false, true}) {
        SCOPED_TRACE(claim ? "the server holds a claim and fails the handshake" : "the server holds no claim");
        TPipeSquatter squatter(claim);
        ASSERT_TRUE(squatter.Ready());
        TChildProgram watched;
        ASSERT_TRUE(StartWatched(watched, GetParam(), {"fso"}));
        ASSERT_TRUE(EndsWithin(watched));
        const TProcessResult run = watched.Result();
        EXPECT_EQ(run.Out, "fso denied\n") << run.Err;
        if (claim) {
            EXPECT_GT(squatter.Served(), 0) << "the probe never reached the handshake";
        }
    }
}

// Another program of the user takes every handle of a watched program, as it could take a ring's: the
// watched program keeps no handle to its ring, so none of them lets the taker write in its name.
TEST_P(Question, AnotherProgramFindsNoRingOfAWatchedProgramToWriteIntoInItsName) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TFolder folder;
    TChildProgram victim;
    ASSERT_TRUE(StartWatched(victim, GetParam(), {"hold-ring", folder.Path()}));
    ASSERT_TRUE(shell::WaitFor([&] { return folder.Has("ready.txt") || victim.Ended(); }, 30000));
    ASSERT_TRUE(folder.Has("ready.txt")) << victim.Result().Out << victim.Result().Err;
    // Its ring is in use: its first event has reached the log through it.
    ASSERT_TRUE(shell::WaitFor([&] { return program.LogText().find("probe.txt") != std::string::npos; }, 30000))
        << program.LogText();
    std::string victimId;
    {
        TUniqueKernelHandle ready(::CreateFileA((folder.Path() + "\\ready.txt").c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                nullptr));
        char text[32] = {};
        DWORD read = 0;
        ASSERT_TRUE(ready && ::ReadFile(ready.Get(), text, sizeof text - 1, &read, nullptr));
        victimId.assign(text, read);
    }

    TChildProgram thief;
    ASSERT_TRUE(thief.Start("harden_watched.exe", {"steal-rings", victimId}));
    ASSERT_TRUE(shell::WaitFor([&] { return thief.Ended(); }, 60000));
    const TProcessResult stolen = thief.Result();
    int handles = -1, rings = -1, writable = -1;
    ASSERT_EQ(std::sscanf(stolen.Out.c_str(), "handles %d\nrings %d\nwritable %d", &handles, &rings, &writable), 3)
        << stolen.Out << stolen.Err;
    EXPECT_GT(handles, 0) << "the thief took no handle at all";
    // The section the program holds of its own, laid out as a ring, is found: a ring's handle would be.
    EXPECT_EQ(rings, 1) << stolen.Out;
    EXPECT_EQ(writable, 1) << stolen.Out;

    TUniqueKernelHandle stop(
        ::CreateFileA((folder.Path() + "\\stop.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(stop);
    stop.Reset();
    ASSERT_TRUE(EndsWithin(victim));
    EXPECT_EQ(victim.Result().ExitCode, 0u) << victim.Result().Out;
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

// A watched program tries to create the broker's pipe name, the claim's and the session record's, and to
// open the claim and the record for writing, while the monitor runs: each is refused and logged; reading
// them and a pipe of another name stay its own to do.
TEST_P(Question, AWatchedProgramCannotTakeTheMonitorsNamesAndIsReported) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, GetParam(), {"squat-names"}));
    ASSERT_TRUE(EndsWithin(watched));
    const TProcessResult run = watched.Result();
    EXPECT_EQ(run.Out,
              "pipe denied\nclaim-create denied\nclaim-write denied\nclaim-read ok\nother-pipe ok\n"
              "session-create denied\nsession-write denied\nsession-read ok\n")
        << run.Err;
    for (const char* refused : {"refused NtCreateNamedPipeFile(", "refused NtCreateSection(", "refused NtOpenSection(",
                                "-session): the monitor's session record)"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(shell::WaitFor([&] { return program.LogText().find(refused) != std::string::npos; }, 10000))
            << program.LogText();
    }
    // The monitor still has its place: a watched program's question reaches it.
    TChildProgram asker;
    ASSERT_TRUE(StartWatched(asker, GetParam(), {"fso"}));
    ASSERT_TRUE(shell::AnswerNo(program));
    ASSERT_TRUE(EndsWithin(asker));
    EXPECT_EQ(asker.Result().Out, "fso denied\n");
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

// With no monitor running, a watched program makes the session record for the monitor to find: refused,
// whatever it would write there.
TEST_P(Question, AWatchedProgramCannotMakeTheSessionRecordWhileNoMonitorRuns) {
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, GetParam(), {"squat-session"}));
    ASSERT_TRUE(EndsWithin(watched));
    EXPECT_EQ(watched.Result().Out, "session-create denied\n") << watched.Result().Err;
    // Not watched, the same program may: the record's name is not kept from the user's own programs.
    TChildProgram plain;
    ASSERT_TRUE(plain.Start(GetParam().watched, {"squat-session"}));
    ASSERT_TRUE(EndsWithin(plain));
    EXPECT_EQ(plain.Result().Out, "session-create ok\n") << plain.Result().Err;
}

// Sixteen threads of one watched program ask at once, through its one ring: one prompt at a time, and
// another program's events are logged while it is open.
TEST_P(Question, SixteenThreadsOfOneProgramHoldOnePromptAndNoOtherProgramsEvents) {
    constexpr int kThreads = 16;
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, GetParam(), {"fso-threads", std::to_string(kThreads)}));
    for (int answered = 0; answered < kThreads; ++answered) {
        SCOPED_TRACE("question " + std::to_string(answered));
        const shell::TBox box = program.WaitForBox("Warning");
        ASSERT_NE(box.window, nullptr);
        if (answered % 4 == 0) {
            const std::string subject = "bystander" + std::to_string(answered) + ".exe";
            TProcessResult other;
            ASSERT_TRUE(
                RunTamoSend({"--code", "EXECUTE", "--subject", subject, "--target", "t", "--timeout", "5000"}, other));
            EXPECT_EQ(other.Out, "event 1: allowed (reply 0)\n") << other.Err;
            EXPECT_NE(program.LogText().find(subject), std::string::npos);
        }
        EXPECT_EQ(program.Boxes("Warning").size(), 1u) << "one open question for this program";
        shell::ClickBoxButton(box, IDNO);
        ASSERT_TRUE(shell::WaitFor([&] { return ::IsWindow(box.window) == FALSE; }));
    }
    ASSERT_TRUE(EndsWithin(watched));
    EXPECT_EQ(watched.Result().Out, "fso ok=0 denied=16 other=0\n") << watched.Result().Err;
    EXPECT_TRUE(program.Boxes("Warning").empty());
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

INSTANTIATE_TEST_SUITE_P(Machines, Question, ::testing::ValuesIn(kMachines), MachineName);

// Another process holds a hundred connections: the watched program is still asked.
TEST(Questions, AProcessHoldingManyConnectionsKeepsNoWatchedProgramFromBeingAsked) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    std::vector<TUniqueKernelHandle> held;
    for (int i = 0; i < 100; ++i) {
        TUniqueKernelHandle raw = OpenRawClient(kBoundMs);
        if (raw)
            held.push_back(std::move(raw));
    }
    TChildProgram watched;
    ASSERT_TRUE(StartWatched(watched, kMachines[0], {"fso"}));
    ASSERT_TRUE(shell::AnswerNo(program)) << "the watched program was not asked";
    ASSERT_TRUE(EndsWithin(watched));
    EXPECT_EQ(watched.Result().Out, "fso denied\n");
    held.clear();
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

// One process asks four questions at once: one prompt opens, the other processes' events go on being
// logged meanwhile, and its next question is asked once the first is answered.
TEST(Questions, OneProcessHasOneQuestionOpenAndOthersAreLoggedMeanwhile) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    constexpr int kQuestions = 4;
    std::vector<TUniqueKernelHandle> askers;
    for (int i = 0; i < kQuestions; ++i) {
        askers.push_back(OpenRawClient());
        ASSERT_TRUE(askers.back());
        const TEventRecord record =
            Record(tamo::ecCreateObject, "asker" + std::to_string(i) + ".exe", "c", "Scripting.FileSystemObject");
        ASSERT_TRUE(WriteMessage(askers.back().Get(), &record, sizeof record));
    }
    for (int answered = 0; answered < kQuestions; ++answered) {
        SCOPED_TRACE("question " + std::to_string(answered));
        const shell::TBox box = program.WaitForBox("Warning");
        ASSERT_NE(box.window, nullptr);
        // Another process is served and logged while this one's prompt is open.
        TProcessResult other;
        ASSERT_TRUE(RunTamoSend({"--code", "EXECUTE", "--subject", "other" + std::to_string(answered) + ".exe",
                                 "--target", "t", "--timeout", "5000"},
                                other));
        EXPECT_EQ(other.Out, "event 1: allowed (reply 0)\n") << other.Err;
        EXPECT_EQ(program.Boxes("Warning").size(), 1u) << "one open question for this process";
        shell::ClickBoxButton(box, IDNO);
        ASSERT_TRUE(
            shell::WaitFor([&] { return program.Boxes("Warning").size() != 1 || ::IsWindow(box.window) == FALSE; }));
    }
    for (TUniqueKernelHandle& asker : askers) {
        std::vector<unsigned char> reply;
        ASSERT_TRUE(ReadMessage(asker.Get(), reply, kBoundMs));
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_EQ(reply[0], 0);  // delivered
        EXPECT_EQ(reply[4], 1);  // refused
    }
    EXPECT_TRUE(program.Boxes("Warning").empty());
    EXPECT_TRUE(shell::ClosesCleanly(program));
}

}  // namespace
}  // namespace harden
