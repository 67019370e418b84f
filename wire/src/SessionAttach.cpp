#include "tamo/wire/SessionAttach.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Security.h"
#include "tamo/wire/Injector.h"
#include "tamo/wire/MonitorIdentity.h"
#include "tamo/wire/ProbeStart.h"
#include "tamo/wire/SessionRecord.h"
#include "tamo/wire/WatchProcess.h"

namespace tamo::probe {
namespace {

constexpr DWORD kInjectAccess =
    PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE;
// GetProcessInformation's class and answer for a protected process (Windows 8 and later).
constexpr int kProcessProtectionLevelInfo = 7;
constexpr DWORD kProtectionLevelNone = 0xFFFFFFFE;
// Processes given the probe at once while the session is attached, and the passes over the process
// list (the last ones find what started during the ones before).
constexpr std::size_t kAttachThreads = 8;
constexpr int kAttachPasses = 4;

TMachine OwnMachine() {
    return sizeof(void*) == 8 ? TMachine::X64 : TMachine::X86;
}

bool SameText(const std::string& a, const std::string& b) {
    return ::lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

DWORD IntegrityOfToken(HANDLE token) {
    // A label and its SID fit here: one call, where asking for the size first would take two.
    alignas(TOKEN_MANDATORY_LABEL) unsigned char buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size))
        return 0;
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    if (!::IsValidSid(sid) || *::GetSidSubAuthorityCount(sid) == 0)
        return 0;
    return *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u);
}

// The integrity level of a process, 0 when it cannot be read (Wine before 8 does not keep one).
DWORD IntegrityOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return 0;
    const TUniqueKernelHandle owned(token);
    return IntegrityOfToken(owned.Get());
}

bool IsProtected(HANDLE process) {
    using TGetProcessInformation = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
    const auto query = reinterpret_cast<TGetProcessInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetProcessInformation")));
    DWORD level = kProtectionLevelNone;
    if (!query || !query(process, kProcessProtectionLevelInfo, &level, sizeof level))
        return false;
    return level != kProtectionLevelNone;
}

std::string ImageOf(HANDLE process, const std::string& fallback) {
    char image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process && ::QueryFullProcessImageNameA(process, 0, image, &length))
        return std::string(image, length);
    return fallback;
}

struct TModules {
    bool Started = false;  // the loader has run: a process held suspended at its creation lists no module
    std::uintptr_t ProbeBase = 0;
    std::string ProbePath;
};

// The two files hold the same bytes: the probe of this build, wherever it was installed.
bool SameContents(const std::string& a, const std::string& b) {
    const auto read = [](const std::string& path, std::string& bytes) {
        const TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                     nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size{};
        if (!file || !::GetFileSizeEx(file.Get(), &size) || size.QuadPart > (64 << 20))
            return false;
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        return bytes.empty() ||
               (::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                got == bytes.size());
    };
    std::string first, second;
    return read(a, first) && read(b, second) && first == second;
}

// The modules that matter here, of a process of this program's machine: the probe at `probePath`, or
// a copy of it elsewhere. A module that only has the probe's name (or TAMO1.DLL's) is any other
// module. A process held suspended before its loader ran lists none.
TModules ModulesOf(HANDLE process, const std::string& probePath) {
    TModules found;
    // Only the modules of the probe's name are read in full: each read is a round trip to Wine's server.
    const std::vector<TLoadedModule> modules = LoadedModulesNamed(process, ProbeFileFor(OwnMachine()), found.Started);
    for (const TLoadedModule& module : modules) {
        const std::string& path = module.Path;
        if (SameText(path, probePath) || SameContents(path, probePath)) {
            found.ProbeBase = module.Base;
            found.ProbePath = path;
            break;
        }
    }
    return found;
}

std::optional<TProbeState> ReadProbeState(HANDLE process, const TModules& modules) {
    if (modules.ProbeBase == 0)
        return std::nullopt;
    std::string error;
    const std::optional<std::uintptr_t> offset = ExportOffset(modules.ProbePath, kProbeStateExport, error);
    if (!offset)
        return std::nullopt;
    LONG state = 0;
    SIZE_T read = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(modules.ProbeBase + *offset), &state, sizeof state,
                             &read) ||
        read != sizeof state)
        return std::nullopt;
    return static_cast<TProbeState>(state);
}

void SetFromState(TSessionProcess& process, std::optional<TProbeState> state) {
    if (!state) {
        process.Reach = TReach::NotReached;
        process.Why = "its probe cannot be read";
        return;
    }
    switch (*state) {
        case TProbeState::Watched: process.Reach = TReach::Watched; break;
        case TProbeState::Followed: process.Reach = TReach::Followed; break;
        case TProbeState::None:
            process.Reach = TReach::NotReached;
            process.Why = "its probe was loaded but never started";
            break;
    }
}

// A process of the session looked at: what can be told without touching it, and a handle for the
// probe when it can be given one. Outside is set for processes of other users and sessions, Gone for
// one that ended since the list was taken or is only being created: neither is the session's to tell of.
struct TExamined {
    TSessionProcess Facts;
    TUniqueKernelHandle Process;
    TMachine Machine = TMachine::Other;
    bool Outside = false;
    bool Gone = false;
};

bool HasEnded(HANDLE process) {
    DWORD code = 0;
    return ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

// The session of an open process; false when it cannot be told.
bool SessionOf(HANDLE process, DWORD& session) {
    using TQuery = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    constexpr ULONG kProcessSessionInformation = 24;
    static const auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    ULONG value = 0;
    if (!query || query(process, kProcessSessionInformation, &value, sizeof value, nullptr) < 0)
        return false;
    session = value;
    return true;
}

// Each call here is a round trip to Wine's server, which every process of the prefix shares: the
// process is opened once for all that the probe needs, its token once for its user and integrity.
TExamined Examine(const PROCESSENTRY32& entry, DWORD ownSession, const TSid& ownUser, DWORD ownIntegrity) {
    TExamined examined;
    TSessionProcess& facts = examined.Facts;
    facts.Id = entry.th32ProcessID;
    facts.Image = entry.szExeFile;
    examined.Process.Reset(::OpenProcess(kInjectAccess | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, facts.Id));
    const DWORD injectError = examined.Process ? ERROR_SUCCESS : ::GetLastError();
    TUniqueKernelHandle queryOnly;
    if (!examined.Process) {
        queryOnly.Reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, facts.Id));
        if (!queryOnly) {
            const DWORD error = ::GetLastError();
            DWORD session = 0;
            if (::ProcessIdToSessionId(facts.Id, &session) && session != ownSession) {
                examined.Outside = true;
                return examined;
            }
            examined.Gone = error == ERROR_INVALID_PARAMETER;  // no process has that id any more
            facts.Why = "cannot be opened: " + Win32ErrorText(error);
            return examined;
        }
    }
    const HANDLE query = examined.Process ? examined.Process.Get() : queryOnly.Get();
    DWORD session = 0;
    if (SessionOf(query, session) && session != ownSession) {
        examined.Process.Reset();
        examined.Outside = true;
        return examined;
    }
    facts.Image = ImageOf(query, facts.Image);
    std::string error;
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(query, TOKEN_QUERY, &rawToken)) {
        facts.Why = "cannot open the process token: " + Win32ErrorText(::GetLastError());
        examined.Process.Reset();
        return examined;
    }
    const TUniqueKernelHandle token(rawToken);
    const std::optional<TSid> user = UserSidOfToken(token.Get(), error);
    if (!user) {
        examined.Process.Reset();
        facts.Why = error;
        return examined;
    }
    if (*user != ownUser) {
        examined.Process.Reset();
        examined.Outside = true;
        return examined;
    }
    if (IntegrityOfToken(token.Get()) > ownIntegrity) {
        examined.Process.Reset();
        facts.Why = "runs at a higher integrity level than the monitor";
        return examined;
    }
    if (IsProtected(query)) {
        examined.Process.Reset();
        facts.Why = "is a protected process";
        return examined;
    }
    if (!examined.Process) {
        examined.Gone = HasEnded(query);
        facts.Why = "cannot be opened to be given the probe: " + Win32ErrorText(injectError);
        return examined;
    }
    examined.Machine = MachineOf(examined.Process.Get());
    if (examined.Machine == TMachine::Other) {
        facts.Why = "runs as a machine that no probe is built for";
        return examined;
    }
    if (examined.Machine != OwnMachine())
        facts.Reach = TReach::OtherMachine;
    return examined;
}

// Every process of the system as it runs now.
bool ListProcesses(std::vector<PROCESSENTRY32>& found, std::string& error) {
    const TUniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        error = "cannot list the processes: " + Win32ErrorText(::GetLastError());
        return false;
    }
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.Get(), &entry); more; more = ::Process32Next(snapshot.Get(), &entry))
        found.push_back(entry);
    return true;
}

// Walks the session's processes; `visit` gets each that is this user's in this session.
template <typename TVisit>
bool ForEachSessionProcess(TVisit visit, std::string& error) {
    DWORD ownSession = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession);
    const std::optional<TSid> ownUser = UserSidOfCurrentProcess(error);
    if (!ownUser)
        return false;
    const DWORD ownIntegrity = IntegrityOf(::GetCurrentProcess());
    std::vector<PROCESSENTRY32> found;
    if (!ListProcesses(found, error))
        return false;
    for (const PROCESSENTRY32& entry : found) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == ::GetCurrentProcessId())
            continue;
        TExamined examined = Examine(entry, ownSession, *ownUser, ownIntegrity);
        if (!examined.Outside && !examined.Gone && !visit(examined))
            break;
    }
    return true;
}

bool Keep(const TExamined& examined, bool ownMachineOnly) {
    return !ownMachineOnly || examined.Machine == OwnMachine();
}

std::int64_t MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// `held`: the probe's file is held, checked as TamoWatch's own, for the whole attach.
void Attach(TExamined& examined, const std::string& folder, const TWatchList& list, DWORD monitorId, bool held,
            TAttachProfile* profile) {
    TSessionProcess& facts = examined.Facts;
    const std::string probePath = folder + ProbeFileFor(OwnMachine());
    const auto looked = std::chrono::steady_clock::now();
    const TModules modules = ModulesOf(examined.Process.Get(), probePath);
    if (profile)
        profile->Modules += MicrosecondsSince(looked);
    if (!modules.Started) {
        // Being created: whoever started it gives it the probe (or it ends now); a thread started in it
        // would run the process's start-up itself, ahead of the probe that its creator put in its image.
        examined.Gone = true;
        return;
    }
    if (facts.Id == monitorId) {
        facts.Reach = TReach::Monitor;
        return;
    }
    if (modules.ProbeBase && !SameText(modules.ProbePath, probePath)) {
        // Never a second copy: the one there stays, whatever it does.
        SetFromState(facts, ReadProbeState(examined.Process.Get(), modules));
        if (facts.Reach != TReach::NotReached)
            facts.Why = "its probe is " + modules.ProbePath;
        return;
    }
    const std::optional<TWatchLevel> level = WatchLevelOf(list, facts.Image);
    const bool watched = level && *level != TWatchLevel::Follow;
    if (modules.ProbeBase) {
        // Its probe runs already (a monitor before this one attached it, or its parent passed it on):
        // as much as is asked of it, or more, and it stays as it is.
        const std::optional<TProbeState> state = ReadProbeState(examined.Process.Get(), modules);
        if (state == TProbeState::Watched || (state == TProbeState::Followed && !watched)) {
            SetFromState(facts, state);
            return;
        }
    }
    const std::uint32_t flags = !watched                         ? kFollowOnly | kAttached
                                : *level == TWatchLevel::Objects ? kAttached | kObjectsOnly
                                                                 : kAttached;
    DWORD startResult = 0;
    std::string error;
    TLoadTimes times;
    const bool loaded = held ? LoadHeldProbe(examined.Process.Get(), probePath, flags, 0, startResult, error, &times)
                             : LoadProbe(examined.Process.Get(), probePath, flags, 0, startResult, error, &times);
    if (profile) {
        profile->Prepare += times.Prepare;
        profile->Write += times.Write;
        profile->Load += times.Load;
        profile->Find += times.Find;
        profile->Start += times.Start;
        ++profile->Given;
    }
    if (!loaded) {
        examined.Gone = HasEnded(examined.Process.Get());
        facts.Reach = TReach::NotReached;
        facts.Why = "could not be given the probe: " + error;
        return;
    }
    facts.Reach = watched ? TReach::Watched : TReach::Followed;
    // One that its parent watches in full already stays so.
    if (!watched && (startResult & kStartAlreadyWatched))
        SetFromState(facts, ReadProbeState(examined.Process.Get(), ModulesOf(examined.Process.Get(), probePath)));
    if (startResult & 0xFFFF)
        facts.Why = std::to_string(startResult & 0xFFFF) + " of the probe's functions could not be hooked";
}

void Tell(TExamined& examined, const std::string& folder, DWORD monitorId) {
    TSessionProcess& facts = examined.Facts;
    if (facts.Id == monitorId) {
        facts.Reach = TReach::Monitor;
        return;
    }
    const TModules modules = ModulesOf(examined.Process.Get(), folder + ProbeFileFor(OwnMachine()));
    if (!modules.ProbeBase) {
        facts.Reach = TReach::NotFollowed;
        facts.Why =
            "has no probe: it was running when no monitor attached, or was started from outside the "
            "followed programs";
        return;
    }
    SetFromState(facts, ReadProbeState(examined.Process.Get(), modules));
}

int PrintLines(const std::vector<TSessionProcess>& processes) {
    for (const TSessionProcess& process : processes) std::fputs(FormatSessionLine(process).c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace

const char* ReachText(TReach reach) {
    switch (reach) {
        case TReach::Watched: return "watched";
        case TReach::Followed: return "followed";
        case TReach::Monitor: return "monitor";
        case TReach::NotReached: return "not reached";
        case TReach::NotFollowed: return "not followed";
        case TReach::OtherMachine: return "other machine";
    }
    return "?";
}

std::vector<TSessionProcess> AttachSession(const std::string& folder, const TWatchList& list, DWORD skipId,
                                           bool ownMachineOnly, const std::function<bool()>& stop,
                                           TAttachProfile* profile) {
    std::vector<TSessionProcess> processes;
    DWORD ownSession = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession);
    std::string error;
    const std::optional<TSid> ownUser = UserSidOfCurrentProcess(error);
    if (!ownUser)
        return processes;
    const DWORD ownIntegrity = IntegrityOf(::GetCurrentProcess());
    const DWORD monitorId = MonitorProcessId();
    // Checked and held once for every process (each check maps the file: round trips to Wine's server);
    // where that fails, each process's own load says why.
    TProductFileHolds holds;
    const char* probeFile = ProbeFileFor(OwnMachine());
    std::string holdError;
    const bool held = holds.Hold(folder + probeFile, probeFile, holdError);
    std::set<DWORD> seen{0, ::GetCurrentProcessId(), skipId};
    std::atomic<bool> stopped{false};
    // Each pass takes the processes that the ones before did not see: a program started meanwhile by
    // one that had no probe yet is reached by the next (one started by a followed program has its
    // probe from its parent, and is told as such).
    for (int pass = 0; pass < kAttachPasses && !stopped; ++pass) {
        std::vector<PROCESSENTRY32> found;
        if (!ListProcesses(found, error))
            break;
        std::vector<PROCESSENTRY32> fresh;
        for (const PROCESSENTRY32& entry : found)
            if (seen.insert(entry.th32ProcessID).second)
                fresh.push_back(entry);
        if (fresh.empty())
            break;
        // Each process is given the probe by a thread of the process itself; several at once, so that
        // one slow process does not hold up the others, with a bound on the threads.
        std::vector<std::optional<TSessionProcess>> results(fresh.size());
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i = next++; i < fresh.size() && !stopped; i = next++) {
                const auto examining = std::chrono::steady_clock::now();
                TExamined examined = Examine(fresh[i], ownSession, *ownUser, ownIntegrity);
                if (profile) {
                    profile->Examine += MicrosecondsSince(examining);
                    ++profile->Examined;
                }
                if (examined.Outside || examined.Gone || !Keep(examined, ownMachineOnly))
                    continue;
                if (examined.Machine == OwnMachine() && examined.Facts.Why.empty())
                    Attach(examined, folder, list, monitorId, held, profile);
                if (!examined.Gone)
                    results[i] = examined.Facts;
                if (stop && stop())
                    stopped = true;
            }
        };
        const std::size_t workers = std::min<std::size_t>(kAttachThreads, fresh.size());
        std::vector<std::thread> threads;
        try {
            for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
        } catch (...) {
            // Fewer threads than asked for: the ones there (this one at least) do it all.
        }
        work();
        for (std::thread& thread : threads) thread.join();
        for (std::optional<TSessionProcess>& result : results)
            if (result)
                processes.push_back(std::move(*result));
    }
    return processes;
}

std::vector<TSessionProcess> SessionStatus(const std::string& folder, bool ownMachineOnly) {
    std::vector<TSessionProcess> processes;
    std::string error;
    const DWORD monitorId = MonitorProcessId();
    ForEachSessionProcess(
        [&](TExamined& examined) {
            if (!Keep(examined, ownMachineOnly))
                return true;
            if (examined.Machine == OwnMachine() && examined.Facts.Why.empty())
                Tell(examined, folder, monitorId);
            processes.push_back(examined.Facts);
            return true;
        },
        error);
    return processes;
}

std::string FormatSessionLine(const TSessionProcess& process) {
    return std::to_string(process.Id) + "\t" + ReachText(process.Reach) + "\t" + process.Image + "\t" + process.Why +
           "\n";
}

bool ParseSessionLine(const std::string& line, TSessionProcess& process) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    const std::size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
    if (third == std::string::npos)
        return false;
    char* end = nullptr;
    const unsigned long id = std::strtoul(line.c_str(), &end, 10);
    if (end != line.c_str() + first)
        return false;
    const std::string reach = line.substr(first + 1, second - first - 1);
    bool known = false;
    for (TReach candidate : {TReach::Watched, TReach::Followed, TReach::Monitor, TReach::NotReached,
                             TReach::NotFollowed, TReach::OtherMachine})
        if (reach == ReachText(candidate)) {
            process.Reach = candidate;
            known = true;
        }
    if (!known)
        return false;
    process.Id = static_cast<DWORD>(id);
    process.Image = line.substr(second + 1, third - second - 1);
    std::string why = line.substr(third + 1);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    process.Why = why;
    return true;
}

int RunAttachHelper() {
    std::string error;
    const std::optional<std::string> name = SessionRecordName(error);
    const std::optional<TSessionState> session = name ? ReadSessionRecord(*name) : std::nullopt;
    if (!session || !session->FromMonitor) {
        std::fprintf(stderr, "tamorun: no monitor runs in this session: nothing is attached\n");
        return 1;
    }
    const std::string folder = FolderOf(ProbePathBeside(nullptr));
    return PrintLines(AttachSession(folder, session->List, session->MonitorId, true, {}));
}

int RunStatusHelper() {
    return PrintLines(SessionStatus(FolderOf(ProbePathBeside(nullptr)), true));
}

bool RunSessionHelper(const std::string& folder, const char* option, DWORD timeoutMs,
                      std::vector<TSessionProcess>& processes, std::string& error,
                      const std::function<void(HANDLE)>& running) {
    const TMachine other = OwnMachine() == TMachine::X86 ? TMachine::X64 : TMachine::X86;
    const std::string helper = folder + RunnerFileFor(other);
    // Only TamoWatch's own helper is started, and nothing is put in its place while it runs.
    TProductFileHolds holds;
    if (!holds.Hold(helper, RunnerFileFor(other), error))
        return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        error = "cannot make a pipe for " + helper + ": " + Win32ErrorText(::GetLastError());
        return false;
    }
    TUniqueKernelHandle reader(readEnd);
    TUniqueKernelHandle writer(writeEnd);
    ::SetHandleInformation(reader.Get(), HANDLE_FLAG_INHERIT, 0);
    std::string commandLine = "\"" + helper + "\" " + option;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.Get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(helper.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        error = "cannot start " + helper +
                ", which tells about the programs of the other machine: " + Win32ErrorText(::GetLastError()) +
                " (it belongs beside " + RunnerFileFor(OwnMachine()) + ", as TamoWatch ships them)";
        return false;
    }
    const TUniqueKernelHandle process(info.hProcess);
    const TUniqueKernelHandle thread(info.hThread);
    writer.Reset();
    if (running)
        running(process.Get());
    std::string output;
    const DWORD started = ::GetTickCount();
    bool ended = false;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(reader.Get(), nullptr, 0, nullptr, &available, nullptr))
            break;  // the helper has ended and its output is all read
        if (available == 0) {
            // A program that another thread of this one started meanwhile may have inherited the pipe's
            // other end too: the helper's end is what counts, and what it wrote is in the pipe by then.
            if (ended)
                break;
            if (::GetTickCount() - started > timeoutMs) {
                ::TerminateProcess(process.Get(), 1);
                error = helper + " did not finish";
                if (running)
                    running(nullptr);
                return false;
            }
            ended = ::WaitForSingleObject(process.Get(), 20) == WAIT_OBJECT_0;
            continue;
        }
        char buffer[4096];
        DWORD read = 0;
        if (!::ReadFile(reader.Get(), buffer, sizeof buffer, &read, nullptr) || read == 0)
            break;
        output.append(buffer, read);
    }
    if (running)
        running(nullptr);
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        TSessionProcess one;
        if (ParseSessionLine(output.substr(at, end - at), one))
            processes.push_back(one);
        at = end + 1;
    }
    return true;
}

}  // namespace tamo::probe
