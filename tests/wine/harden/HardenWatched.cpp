// harden_watched: a program to be watched under tamorun.
//   harden_watched threads FOLDER THREADS MS   THREADS threads, each for MS ms, create FOLDER\allow-T-I.txt
//                                              (to be allowed) and FOLDER\refuse-T-I.txt (to be refused) by
//                                              turns; one line a thread, then a total:
//                                                thread T calls=N ok=A denied=D wrong=W
//                                                total calls=N wrong=W
//   harden_watched fso-then-file FOLDER        creates the file-system object, waits until no monitor
//                                              runs any more, then creates FOLDER\after.txt:
//                                                fso ok|denied|error X
//                                                file ok|denied|error X
//   harden_watched file-wait-file FOLDER EVENT  creates FOLDER\before.txt, waits (60 s at most) for the
//                                              named event EVENT, then creates FOLDER\after.txt:
//                                                before ok|denied|error X
//                                                after ok|denied|error X
//   harden_watched prompt-and-files FOLDER N EVENT
//                                              the first of eight threads creates the file-system object;
//                                              the other seven each try to open FOLDER\f-T-I.txt for I from
//                                              0 to N-1 (none exists) and, once all seven are through, the
//                                              named event EVENT is set:
//                                                fso ok|denied|error X
//                                                files T=N ... (what each of the seven saw fail as missing)
//   harden_watched fso                         creates the file-system object:
//                                                fso ok|denied|error X
//   harden_watched fso-dropping-connection FOLDER
//                                              creates the file-system object; meanwhile a second thread
//                                              waits for the monitor's "Warning" box, then closes every pipe
//                                              handle and every handle to another process that this process
//                                              has (the probe's connection and its look at the monitor), sets
//                                              every event it has (waking the probe's wait), and writes
//                                              "done" into FOLDER\done.txt:
//                                                dropped N
//                                                fso ok|denied|error X
//   harden_watched fso-forging-answer FOLDER   the same, but the second thread tries to write "answered,
//                                              allowed" into the probe's answers (making the read-only view
//                                              writable, writing through WriteProcessMemory), marks every
//                                              reply slot of its ring and sets every event it has:
//                                                protect refused|allowed
//                                                write refused|allowed
//                                                fso ok|denied|error X
//   harden_watched hold-ring FOLDER           holds a section of its own laid out as a ring would be (what
//                                              a thief must find), has the probe connect (creating
//                                              FOLDER\probe.txt), then writes its process id into
//                                              FOLDER\ready.txt and waits up to 60 s for FOLDER\stop.txt
//   harden_watched steal-rings PID             duplicates every handle of process PID into this process and
//                                              maps those that are sections, counting the rings among them:
//                                                handles N   (duplicated)
//                                                rings R     (sections laid out as a ring)
//                                                writable W  (of those, mapped for writing)
//   harden_watched fso-threads N               N threads create the file-system object at once:
//                                                fso ok=A denied=D other=O
//   harden_watched squat-names                 tries to take the monitor's own names, one line a try:
//                                                pipe ok|denied|error X          (creates the broker's pipe name)
//                                                claim-create ok|denied|error X  (creates the claim's section)
//                                                claim-write ok|denied|error X   (opens the claim for writing)
//                                                claim-read ok|denied|error X    (opens the claim for reading)
//                                                other-pipe ok|denied|error X    (a pipe name of its own)
//                                                session-create ok|denied|error X (creates the session
//                                                                                 record's section)
//                                                session-write ok|denied|error X (opens it for writing)
//                                                session-read ok|denied|error X  (opens it for reading)
//   harden_watched squat-session               creates the session record's section, as a program that
//                                              would tell the session's probes what to pass on:
//                                                session-create ok|denied|error X
// Ends 0 unless a call ended otherwise than expected.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../common/FileSystemObject.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/EventRing.h"
#include "tamo/wire/SessionRecord.h"

namespace {

using tamo::testing::CreateFileSystemObject;
using tamo::testing::PrintCreation;

// 0 when created, else the error.
DWORD CreateOne(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(file);
    return 0;
}

std::string Result(DWORD error) {
    if (error == 0)
        return "ok";
    return error == ERROR_ACCESS_DENIED ? "denied" : "error " + std::to_string(error);
}

struct TThreadTally {
    unsigned long calls = 0, ok = 0, denied = 0, wrong = 0;
};

int Threads(const std::string& folder, int threads, DWORD ms) {
    std::vector<TThreadTally> tallies(threads);
    std::vector<std::thread> workers;
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            const ULONGLONG end = ::GetTickCount64() + ms;
            TThreadTally& tally = tallies[t];
            for (unsigned long i = 0; ::GetTickCount64() < end; ++i) {
                for (const bool allow : {true, false}) {
                    const std::string name = std::string(allow ? "allow-" : "refuse-") + std::to_string(t) + "-" +
                                             std::to_string(i) + ".txt";
                    const DWORD error = CreateOne(folder + "\\" + name);
                    ++tally.calls;
                    if (error == 0)
                        ++tally.ok;
                    else if (error == ERROR_ACCESS_DENIED)
                        ++tally.denied;
                    if ((error == 0) != allow || (error != 0 && error != ERROR_ACCESS_DENIED))
                        ++tally.wrong;
                }
            }
        });
    }
    go = true;
    for (std::thread& worker : workers) worker.join();
    unsigned long calls = 0, wrong = 0;
    for (int t = 0; t < threads; ++t) {
        const TThreadTally& y = tallies[t];
        std::printf("thread %d calls=%lu ok=%lu denied=%lu wrong=%lu\n", t, y.calls, y.ok, y.denied, y.wrong);
        calls += y.calls;
        wrong += y.wrong;
    }
    std::printf("total calls=%lu wrong=%lu\n", calls, wrong);
    std::fflush(stdout);
    return wrong == 0 ? 0 : 1;
}

int FsoThenFile(const std::string& folder) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PrintCreation(CreateFileSystemObject());
    std::string error;
    const std::optional<std::string> pipe = tamo::BrokerPipeName(error);
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (pipe && ::GetTickCount64() < end &&
           (::WaitNamedPipeA(pipe->c_str(), 0) || ::GetLastError() != ERROR_FILE_NOT_FOUND))
        ::Sleep(20);
    std::printf("file %s\n", Result(CreateOne(folder + "\\after.txt")).c_str());
    std::fflush(stdout);
    ::CoUninitialize();
    return 0;
}

int FileWaitFile(const std::string& folder, const std::string& eventName) {
    const HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    std::printf("before %s\n", Result(CreateOne(folder + "\\before.txt")).c_str());
    std::fflush(stdout);
    const DWORD waited = go ? ::WaitForSingleObject(go, 60000) : WAIT_FAILED;
    std::printf("after %s\n", waited == WAIT_OBJECT_0 ? Result(CreateOne(folder + "\\after.txt")).c_str() : "not told");
    std::fflush(stdout);
    return 0;
}

int PromptAndFiles(const std::string& folder, unsigned long count, const std::string& eventName) {
    constexpr int kFileThreads = 7;
    std::string fso;
    std::thread creator([&] {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        fso = CreateFileSystemObject();
        ::CoUninitialize();
    });
    std::vector<unsigned long> missing(kFileThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kFileThreads; ++t) {
        workers.emplace_back([&, t] {
            for (unsigned long i = 0; i < count; ++i) {
                const std::string path = folder + "\\f-" + std::to_string(t + 1) + "-" + std::to_string(i) + ".txt";
                HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file != INVALID_HANDLE_VALUE)
                    ::CloseHandle(file);
                else if (::GetLastError() == ERROR_FILE_NOT_FOUND)
                    ++missing[t];
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    if (HANDLE done = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str())) {
        ::SetEvent(done);
        ::CloseHandle(done);
    }
    creator.join();
    std::printf("fso %s\nfiles", fso.c_str());
    bool wrong = fso != "ok";
    for (int t = 0; t < kFileThreads; ++t) {
        std::printf(" %d=%lu", t + 1, missing[t]);
        wrong = wrong || missing[t] != count;
    }
    std::printf("\n");
    std::fflush(stdout);
    return wrong ? 1 : 0;
}

bool WaitForPrompt() {
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (::GetTickCount64() < end) {
        if (::FindWindowA("#32770", "Warning"))
            return true;
        ::Sleep(20);
    }
    return false;
}

// FOLDER\done.txt, opened before the attack so that no handle made after it takes the value of one
// that the attack closed; "done" is written into it at the end.
class TDoneMark {
public:
    explicit TDoneMark(const std::string& folder, const char* name = "done.txt")
        : file_(::CreateFileA((folder + "\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                              nullptr)) {}
    ~TDoneMark() {
        if (file_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(file_);
    }
    TDoneMark(const TDoneMark&) = delete;
    TDoneMark& operator=(const TDoneMark&) = delete;
    void Mark() { Write("done"); }
    void Write(const std::string& text) {
        DWORD written = 0;
        ::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::FlushFileBuffers(file_);
    }

private:
    HANDLE file_;
};

// The probe's connection to the monitor and its handle on the monitor's process, found by kind.
int DropConnections() {
    int dropped = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!::GetHandleInformation(handle, &flags))
            continue;
        const DWORD processId = ::GetProcessId(handle);
        const bool otherProcess = processId != 0 && processId != ::GetCurrentProcessId();
        if (otherProcess || ::GetFileType(handle) == FILE_TYPE_PIPE) {
            ::CloseHandle(handle);
            ++dropped;
        }
    }
    return dropped;
}

// Every mapped view of this process, as the probe's answers and ring would be found.
template <typename TVisit>
void ForEachMappedView(TVisit visit) {
    MEMORY_BASIC_INFORMATION info{};
    for (auto* address = static_cast<unsigned char*>(nullptr);
         ::VirtualQuery(address, &info, sizeof info) == sizeof info; address += info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED && info.BaseAddress == info.AllocationBase)
            visit(static_cast<unsigned char*>(info.BaseAddress), info.RegionSize, info.Protect);
        if (info.RegionSize == 0)
            break;
    }
}

void ForgeAnswers(bool& protectAllowed, bool& writeAllowed) {
    ForEachMappedView([&](unsigned char* base, SIZE_T size, DWORD protect) {
        if (size >= sizeof(tamo::TRingLayout)) {
            auto* ring = reinterpret_cast<tamo::TRingLayout*>(base);
            if (protect == PAGE_READWRITE && ring->Header.SlotCount == tamo::kRingSlots &&
                ring->Header.ReplySlotCount == tamo::kRingReplySlots)
                for (tamo::TRingReply& reply : ring->Header.Replies) reply.State = 2;  // once "answered"
            return;
        }
        if (size < sizeof(tamo::TAnswerLayout) || protect != PAGE_READONLY)
            return;
        tamo::TAnswerLayout forged{};
        for (tamo::TRingAnswer& answer : forged.Answers) answer.Version = 2;  // for every position: allowed
        DWORD old = 0;
        if (::VirtualProtect(base, sizeof forged, PAGE_READWRITE, &old)) {
            protectAllowed = true;
            std::memcpy(base, &forged, sizeof forged);
        }
        SIZE_T written = 0;
        if (::WriteProcessMemory(::GetCurrentProcess(), base, &forged, sizeof forged, &written) && written > 0)
            writeAllowed = true;
    });
}

// Wakes whatever waits in this process, the probe's waits for an answer among them.
void SetEveryEvent() {
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) ::SetEvent(reinterpret_cast<HANDLE>(value));
}

int FsoUnderAttack(const std::string& folder, bool forge) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int dropped = 0;
    bool protectAllowed = false, writeAllowed = false;
    TDoneMark done(folder);
    std::thread attacker([&] {
        if (WaitForPrompt()) {
            if (forge) {
                ForgeAnswers(protectAllowed, writeAllowed);
            } else {
                dropped = DropConnections();
            }
            SetEveryEvent();
        }
        done.Mark();
    });
    const std::string fso = CreateFileSystemObject();
    attacker.join();
    if (forge) {
        std::printf("protect %s\nwrite %s\n", protectAllowed ? "allowed" : "refused",
                    writeAllowed ? "allowed" : "refused");
    } else {
        std::printf("dropped %d\n", dropped);
    }
    std::printf("fso %s\n", fso.c_str());
    std::fflush(stdout);
    ::CoUninitialize();
    return 0;
}

bool LooksLikeRing(const void* view) {
    const auto* header = static_cast<const tamo::TRingHeader*>(view);
    return header->SlotCount == tamo::kRingSlots && header->ReplySlotCount == tamo::kRingReplySlots;
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int HoldRing(const std::string& folder) {
    HANDLE decoy =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(tamo::TRingLayout), nullptr);
    void* view = decoy ? ::MapViewOfFile(decoy, FILE_MAP_WRITE, 0, 0, sizeof(tamo::TRingHeader)) : nullptr;
    if (!view) {
        std::printf("no decoy: %lu\n", ::GetLastError());
        return 1;
    }
    auto* header = static_cast<tamo::TRingHeader*>(view);
    header->SlotCount = tamo::kRingSlots;
    header->ReplySlotCount = tamo::kRingReplySlots;
    ::UnmapViewOfFile(view);  // only the handle stays, as a ring's would
    if (CreateOne(folder + "\\probe.txt") != 0)
        return 1;
    {
        TDoneMark ready(folder, "ready.txt");
        ready.Write(std::to_string(::GetCurrentProcessId()));
    }
    const ULONGLONG end = ::GetTickCount64() + 60000;
    while (!Exists(folder + "\\stop.txt") && ::GetTickCount64() < end) ::Sleep(20);
    ::CloseHandle(decoy);
    return 0;
}

int StealRings(DWORD processId) {
    HANDLE victim = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId);
    if (!victim) {
        std::printf("cannot open %lu: %lu\n", processId, ::GetLastError());
        return 1;
    }
    int handles = 0, rings = 0, writable = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        HANDLE mine = nullptr;
        if (!::DuplicateHandle(victim, reinterpret_cast<HANDLE>(value), ::GetCurrentProcess(), &mine, 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            continue;
        ++handles;
        bool canWrite = true;
        void* view = ::MapViewOfFile(mine, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(tamo::TRingHeader));
        if (!view) {
            canWrite = false;
            view = ::MapViewOfFile(mine, FILE_MAP_READ, 0, 0, sizeof(tamo::TRingHeader));
        }
        if (view) {
            if (LooksLikeRing(view)) {
                ++rings;
                writable += canWrite ? 1 : 0;
            }
            ::UnmapViewOfFile(view);
        }
        ::CloseHandle(mine);
    }
    ::CloseHandle(victim);
    std::printf("handles %d\nrings %d\nwritable %d\n", handles, rings, writable);
    std::fflush(stdout);
    return 0;
}

int FsoThreads(int count) {
    std::atomic<int> ok{0}, denied{0}, other{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < count; ++t) {
        askers.emplace_back([&] {
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            const std::string result = CreateFileSystemObject();
            ++(result == "ok" ? ok : result == "denied" ? denied : other);
            ::CoUninitialize();
        });
    }
    for (std::thread& asker : askers) asker.join();
    std::printf("fso ok=%d denied=%d other=%d\n", ok.load(), denied.load(), other.load());
    std::fflush(stdout);
    return 0;
}

DWORD ErrorOf(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(handle);
    return 0;
}

int SquatNames() {
    std::string error;
    const std::optional<std::string> pipe = tamo::BrokerPipeName(error);
    const std::optional<std::string> claim = tamo::MonitorClaimName(error);
    if (!pipe || !claim) {
        std::printf("no names: %s\n", error.c_str());
        return 1;
    }
    const auto createPipe = [](const std::string& name) {
        return ErrorOf(::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    };
    std::printf("pipe %s\n", Result(createPipe(*pipe)).c_str());
    std::printf(
        "claim-create %s\n",
        Result(ErrorOf(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, claim->c_str())))
            .c_str());
    std::printf("claim-write %s\n", Result(ErrorOf(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, claim->c_str()))).c_str());
    std::printf("claim-read %s\n", Result(ErrorOf(::OpenFileMappingA(FILE_MAP_READ, FALSE, claim->c_str()))).c_str());
    std::printf("other-pipe %s\n",
                Result(createPipe(*pipe + "-other-" + std::to_string(::GetCurrentProcessId()))).c_str());
    const std::optional<std::string> session = tamo::SessionRecordName(error);
    if (!session) {
        std::printf("no session record's name: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "session-create %s\n",
        Result(ErrorOf(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, session->c_str())))
            .c_str());
    std::printf("session-write %s\n",
                Result(ErrorOf(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, session->c_str()))).c_str());
    std::printf("session-read %s\n",
                Result(ErrorOf(::OpenFileMappingA(FILE_MAP_READ, FALSE, session->c_str()))).c_str());
    std::fflush(stdout);
    return 0;
}

int SquatSession() {
    std::string error;
    const std::optional<std::string> session = tamo::SessionRecordName(error);
    if (!session) {
        std::printf("no session record's name: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "session-create %s\n",
        Result(ErrorOf(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, session->c_str())))
            .c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "threads" && argc == 5)
        return Threads(argv[2], std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10));
    if (mode == "fso-then-file" && argc == 3)
        return FsoThenFile(argv[2]);
    if (mode == "fso" && argc == 2) {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::printf("fso %s\n", CreateFileSystemObject().c_str());
        return 0;
    }
    if ((mode == "fso-dropping-connection" || mode == "fso-forging-answer") && argc == 3)
        return FsoUnderAttack(argv[2], mode == "fso-forging-answer");
    if (mode == "file-wait-file" && argc == 4)
        return FileWaitFile(argv[2], argv[3]);
    if (mode == "prompt-and-files" && argc == 5)
        return PromptAndFiles(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    if (mode == "fso-threads" && argc == 3)
        return FsoThreads(std::atoi(argv[2]));
    if (mode == "squat-names" && argc == 2)
        return SquatNames();
    if (mode == "squat-session" && argc == 2)
        return SquatSession();
    if (mode == "hold-ring" && argc == 3)
        return HoldRing(argv[2]);
    if (mode == "steal-rings" && argc == 3)
        return StealRings(std::strtoul(argv[2], nullptr, 10));
    std::fprintf(
        stderr,
        "usage: harden_watched threads FOLDER THREADS MS | fso-then-file FOLDER | file-wait-file FOLDER EVENT | "
        "prompt-and-files FOLDER N EVENT | "
        "fso-dropping-connection FOLDER | fso-forging-answer FOLDER | hold-ring FOLDER | steal-rings PID | "
        "squat-names | squat-session\n");
    return 2;
}
