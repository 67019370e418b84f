// Processes: a check on another process (code 1) and a program executed (code 10), at the calls that
// every process-starting function of the system ends in. Every child starts suspended and gets the
// probe before any of its own code runs. A watched program gets no hold on the monitor: opens and
// duplications of its process or threads with more than query and synchronize rights are refused.
// What the program has started outside its own tree (a service, under Wine a Unix program) is
// reported as a start; it is not watched.
#include <windows.h>

#include <utility>

#include "HeldChildren.h"
#include "Hooks.h"
#include "MonitorProcess.h"
#include "NtNamesTable.h"
#include "ProbeCall.h"
#include "ProgramMemory.h"
#include "tamo/EventRecord.h"
#include "tamo/WindowGuard.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/Injector.h"
#include "tamo/wire/MonitorIdentity.h"
#include "tamo/wire/SessionRecord.h"
#include "tamo/wire/WatchProcess.h"

namespace tamo::probe {
namespace {

constexpr ULONG kThreadCreateSuspended = 0x1;
constexpr ULONG kProcessParametersNormalized = 0x1;

using TCreateProcessInternalW = BOOL(WINAPI*)(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                              BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION,
                                              PHANDLE);
using TNtCreateUserProcess = NTSTATUS(NTAPI*)(PHANDLE, PHANDLE, ACCESS_MASK, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                              POBJECT_ATTRIBUTES, ULONG, ULONG, PRTL_USER_PROCESS_PARAMETERS, PVOID,
                                              PVOID);
using TNtOpenProcess = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, CLIENT_ID*);
using TNtResumeThread = NTSTATUS(NTAPI*)(HANDLE, PULONG);
using TNtOpenThread = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, CLIENT_ID*);
using TNtDuplicateObject = NTSTATUS(NTAPI*)(HANDLE, HANDLE, HANDLE, PHANDLE, ACCESS_MASK, ULONG, ULONG);
using TNtGetNextProcess = NTSTATUS(NTAPI*)(HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);
using TNtGetNextThread = NTSTATUS(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);
using TNtQueryObject = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
using TStartService = BOOL(WINAPI*)(SC_HANDLE, DWORD, const void**);
// stdcall on i386, as the system call stubs of ntdll are.
using TUnixSpawn = NTSTATUS(NTAPI*)(char* const*, int);

TCreateProcessInternalW RealCreateProcessInternalW;
TNtCreateUserProcess RealNtCreateUserProcess;
TNtOpenProcess RealNtOpenProcess;
TNtResumeThread g_ntResumeThread;
TNtOpenThread RealNtOpenThread;
TNtDuplicateObject RealNtDuplicateObject;
TNtGetNextProcess RealNtGetNextProcess;
TNtGetNextThread RealNtGetNextThread;
TNtQueryObject g_ntQueryObject;
TStartService RealStartServiceA;
TStartService RealStartServiceW;
TUnixSpawn RealUnixSpawn;

constexpr int kObjectBasicInformation = 0;
constexpr ULONG kDuplicateSameAccess = 0x2;

// "C:\windows\notepad.exe (1234)"; the id alone when the image cannot be told.
std::string ProcessName(DWORD processId) {
    const std::string id = std::to_string(processId);
    // Inside the guard: this open is not itself reported.
    const TUniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return "process " + id;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const BOOL known = ::QueryFullProcessImageNameW(process.Get(), 0, image, &length);
    return known ? Narrow(image, length) + " (" + id + ")" : "process " + id;
}

DWORD IdOf(HANDLE value) {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(value));
}

NTSTATUS Refuse(PHANDLE handle, std::string text) {
    if (handle)
        *handle = nullptr;
    ReportRefused(std::move(text));
    return kStatusAccessDenied;
}

// The client id that the program names; false when it cannot be read, and the real call then fails it.
bool ReadClient(const CLIENT_ID* client, CLIENT_ID& read) {
    return client && ReadValue(client, read) == TArgumentRead::Read;
}

NTSTATUS NTAPI HookNtOpenProcess(PHANDLE process, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                 CLIENT_ID* client) {
    TProbeCall call;
    CLIENT_ID named{};
    if (!ReadClient(client, named))
        return RealNtOpenProcess(process, access, attributes, client);
    if (call.Watched() && !IsQueryOnlyProcessAccess(access) && IsMonitorProcess(IdOf(named.UniqueProcess)))
        return Refuse(process, RefusedProcessOpenText("NtOpenProcess", access, IdOf(named.UniqueProcess)));
    if (!Ask(call, ecQCheckProcess, 0, [&] { return ProcessName(IdOf(named.UniqueProcess)); })) {
        if (process)
            *process = nullptr;
        return kStatusAccessDenied;
    }
    return RealNtOpenProcess(process, access, attributes, client);
}

NTSTATUS NTAPI HookNtOpenThread(PHANDLE thread, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, CLIENT_ID* client) {
    TProbeCall call;
    CLIENT_ID named{};
    if (call.Watched() && ReadClient(client, named) && !IsQueryOnlyThreadAccess(access)) {
        // The thread's own process, whatever process the caller named beside it.
        const DWORD owner = ProcessOfThread(IdOf(named.UniqueThread));
        if (IsMonitorProcess(owner))
            return Refuse(thread, RefusedThreadOpenText("NtOpenThread", access, owner));
    }
    return RealNtOpenThread(thread, access, attributes, client);
}

ACCESS_MASK GrantedAccessOf(HANDLE handle) {
    struct {
        ULONG Attributes;
        ACCESS_MASK GrantedAccess;
        ULONG Rest[12];
    } basic{};
    if (!g_ntQueryObject ||
        !NT_SUCCESS(g_ntQueryObject(handle, kObjectBasicInformation, &basic, sizeof basic, nullptr)))
        return 0;
    return basic.GrantedAccess;
}

// A duplicate of the monitor's process or of one of its threads with more than query rights: refused,
// whichever process the handle comes from and goes to. What the source handle is, is seen in a copy
// with its own rights.
NTSTATUS NTAPI HookNtDuplicateObject(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, PHANDLE target,
                                     ACCESS_MASK access, ULONG attributes, ULONG options) {
    TProbeCall call;
    if (call.Watched()) {
        HANDLE copy = nullptr;
        if (NT_SUCCESS(RealNtDuplicateObject(sourceProcess, source, ::GetCurrentProcess(), &copy, 0, 0,
                                             kDuplicateSameAccess))) {
            const TUniqueKernelHandle look(copy);
            const ACCESS_MASK wanted = (options & kDuplicateSameAccess) ? GrantedAccessOf(look.Get()) : access;
            if (const DWORD process = ::GetProcessId(look.Get())) {
                if (!IsQueryOnlyProcessAccess(wanted) && IsMonitorProcess(process))
                    return Refuse(target, RefusedProcessOpenText("NtDuplicateObject", wanted, process));
            } else if (const DWORD owner = ::GetProcessIdOfThread(look.Get())) {
                if (!IsQueryOnlyThreadAccess(wanted) && IsMonitorProcess(owner))
                    return Refuse(target, RefusedThreadOpenText("NtDuplicateObject", wanted, owner));
            }
        }
    }
    return RealNtDuplicateObject(sourceProcess, source, targetProcess, target, access, attributes, options);
}

// The next process in the system's list: the monitor's is passed over unless only queried.
NTSTATUS NTAPI HookNtGetNextProcess(HANDLE process, ACCESS_MASK access, ULONG attributes, ULONG flags, PHANDLE next) {
    TProbeCall call;
    if (!call.Watched() || IsQueryOnlyProcessAccess(access) || !next)
        return RealNtGetNextProcess(process, access, attributes, flags, next);
    HANDLE from = process;
    TUniqueKernelHandle passed;
    for (;;) {
        const NTSTATUS status =
            RealNtGetNextProcess(from, access | PROCESS_QUERY_LIMITED_INFORMATION, attributes, flags, next);
        if (!NT_SUCCESS(status))
            return status;
        const DWORD id = ::GetProcessId(*next);
        if (!IsMonitorProcess(id))
            return status;  // with query rights besides those asked for: they give nothing more
        ReportRefused(RefusedProcessOpenText("NtGetNextProcess", access, id));
        passed.Reset(*next);
        from = passed.Get();
        *next = nullptr;
    }
}

NTSTATUS NTAPI HookNtGetNextThread(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes, ULONG flags,
                                   PHANDLE next) {
    TProbeCall call;
    if (call.Watched() && !IsQueryOnlyThreadAccess(access)) {
        const DWORD owner = ::GetProcessId(process);
        if (IsMonitorProcess(owner))
            return Refuse(next, RefusedThreadOpenText("NtGetNextThread", access, owner));
    }
    return RealNtGetNextThread(process, thread, access, attributes, flags, next);
}

// A service runs in a process that the service manager starts: outside this program's tree, unwatched.
std::string ServiceNameOf(SC_HANDLE service) {
    alignas(QUERY_SERVICE_CONFIGA) unsigned char buffer[8192];
    DWORD needed = 0;
    std::string name = "a service";
    if (::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer), sizeof buffer, &needed)) {
        const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer);
        name = "service " + Narrow(config->lpDisplayName) + " (" + Narrow(config->lpBinaryPathName) + ")";
    }
    return name + ", started by the service manager: not watched";
}

BOOL StartService(TStartService real, SC_HANDLE service, DWORD count, const void** arguments) {
    TProbeCall call;
    if (!Ask(call, ecExecute, 0, [&] { return ServiceNameOf(service); })) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return real(service, count, arguments);
}

BOOL WINAPI HookStartServiceA(SC_HANDLE service, DWORD count, const void** arguments) {
    return StartService(RealStartServiceA, service, count, arguments);
}
BOOL WINAPI HookStartServiceW(SC_HANDLE service, DWORD count, const void** arguments) {
    return StartService(RealStartServiceW, service, count, arguments);
}

// Wine runs a Unix program for a Windows one through this export; that program has no probe.
NTSTATUS NTAPI HookUnixSpawn(char* const* argv, int wait) {
    TProbeCall call;
    if (!Ask(call, ecExecute, 0, [&] {
            std::string command;
            for (char* const* each = argv; each && *each; ++each) command += (command.empty() ? "" : " ") + Text(*each);
            return command + " (a Unix program: not watched)";
        }))
        return kStatusAccessDenied;
    return RealUnixSpawn(argv, wait);
}

template <typename TChar>
std::string CommandOf(const TChar* application, const TChar* commandLine) {
    return commandLine && *commandLine ? Narrow(commandLine) : Narrow(application);
}

// Every CreateProcess* of kernel32 and advapi32 ends here: the program's command line as it gave it.
BOOL WINAPI HookCreateProcessInternalW(HANDLE token, LPCWSTR application, LPWSTR commandLine,
                                       LPSECURITY_ATTRIBUTES processSecurity, LPSECURITY_ATTRIBUTES threadSecurity,
                                       BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR directory,
                                       LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info, PHANDLE newToken) {
    TProbeCall call;
    if (!Ask(call, ecExecute, 0, [&] { return CommandOf(application, commandLine); })) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return RealCreateProcessInternalW(token, application, commandLine, processSecurity, threadSecurity, inherit, flags,
                                      environment, directory, startup, info, newToken);
}

// A counted text of the parameters: an address, or an offset from them while they are not normalized.
std::string ParameterText(const RTL_USER_PROCESS_PARAMETERS* parameters, const UNICODE_STRING& text) {
    if (!text.Buffer || text.Length == 0)
        return {};
    const ULONG flags = reinterpret_cast<const ULONG*>(parameters)[2];
    const wchar_t* buffer = text.Buffer;
    if (!(flags & kProcessParametersNormalized))
        buffer = reinterpret_cast<const wchar_t*>(reinterpret_cast<const unsigned char*>(parameters) +
                                                  reinterpret_cast<std::uintptr_t>(text.Buffer));
    return Narrow(buffer, text.Length / sizeof(wchar_t));
}

// How long a parent waits for its child's probe to report in; the probe connects to the monitor first
// (10 s at most there), as under tamorun.
constexpr DWORD kChildReportTimeoutMs = 60000;

// Ends a child that is not let run, and says so as the parent's process check.
NTSTATUS RefuseChild(TProbeCall& call, HANDLE process, const std::string& image, const std::string& why) {
    ::TerminateProcess(process, ERROR_ACCESS_DENIED);
    Ask(call, ecQCheckProcess, 0, [&] { return "refused the start of " + image + ": " + why; });
    return kStatusAccessDenied;
}

// Gives the child, created suspended, the probe, and lets it run once the probe has reported in from it.
// A child that cannot be watched does not run. One that was only to be followed runs on unfollowed when
// it cannot be given the probe, but never with a probe or helper that is not TamoWatch's own, nor when
// the probe it was given does not report in: then it is ended, and its start refused and reported. A
// child that its parent wanted suspended is left so; its probe reports in when the parent resumes it.
NTSTATUS WatchChild(TProbeCall& call, HANDLE process, HANDLE thread, bool leaveSuspended, std::uint32_t flags,
                    const std::string& image) {
    const TProbeStartBlock& settings = ProbeSettings();
    std::string error;
    HANDLE run = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(settings.RunSection));
    const TProbeStartReply reply;
    TProductFileHolds holds;
    const bool followOnly = (flags & kFollowOnly) != 0;
    if (!WatchProcess(process, FolderOf(settings.ProbePath), flags, run, leaveSuspended ? nullptr : &reply, holds,
                      error)) {
        if (!followOnly || holds.Refused())
            return RefuseChild(call, process, image, error);
        if (!leaveSuspended && g_ntResumeThread)
            g_ntResumeThread(thread, nullptr);
        return 0;
    }
    if (leaveSuspended || !g_ntResumeThread)
        return 0;
    g_ntResumeThread(thread, nullptr);
    DWORD startResult = 0;
    bool reported = false;
    // Any probe that is TamoWatch's reports in first, from its start, before the program's own code. A
    // following probe that could not hook what it follows lets its program run on unfollowed.
    if (!reply.Wait(process, kChildReportTimeoutMs, startResult, error, &reported) && (!followOnly || !reported))
        return RefuseChild(call, process, image, reported ? error : "its probe did not report in");
    return 0;
}

// What a following probe passes on (ChildWatchFor): the session's record as it is now.
TChildWatch ChildWatchOf(const RTL_USER_PROCESS_PARAMETERS* parameters) {
    if (SessionName().empty())
        return TChildWatch::None;
    const std::optional<TSessionState> session = ReadSessionRecord(SessionName());
    TSessionWord word;
    if (session) {
        word.Found = true;
        word.FromMonitor = session->FromMonitor;
        word.MonitorRuns = session->FromMonitor || MonitorProcessId() != 0;
        word.Reporting = session->Reporting;
    }
    const std::string image =
        session && parameters ? ParameterText(parameters, parameters->ImagePathName) : std::string();
    return ChildWatchFor(word, session ? session->List : TWatchList{}, image);
}

NTSTATUS CreateChild(TProbeCall& call, PHANDLE process, PHANDLE thread, ACCESS_MASK processAccess,
                     ACCESS_MASK threadAccess, POBJECT_ATTRIBUTES processAttributes,
                     POBJECT_ATTRIBUTES threadAttributes, ULONG processFlags, ULONG threadFlags,
                     PRTL_USER_PROCESS_PARAMETERS parameters, PVOID createInfo, PVOID attributeList,
                     std::uint32_t childFlags) {
    const NTSTATUS status = RealNtCreateUserProcess(
        process, thread, processAccess, threadAccess, processAttributes, threadAttributes, processFlags,
        threadFlags | kThreadCreateSuspended, parameters, createInfo, attributeList);
    if (!NT_SUCCESS(status) || !process || !thread)
        return status;
    std::string image;
    try {
        image = parameters ? ParameterText(parameters, parameters->ImagePathName) : std::string();
    } catch (...) {
        image.clear();
    }
    // Held before it can run: from here on the program may not change what the child is to run.
    HoldChild(*process);
    const NTSTATUS watched = WatchChild(call, *process, *thread, (threadFlags & kThreadCreateSuspended) != 0,
                                        childFlags, image.empty() ? "a program" : image);
    if (!NT_SUCCESS(watched)) {
        // The caller gets no handles to a child that is not let run.
        const TUniqueKernelHandle childThread(std::exchange(*thread, nullptr));
        const TUniqueKernelHandle childProcess(std::exchange(*process, nullptr));
        return watched;
    }
    return status;
}

// A following probe's only hook: it asks nothing and reports nothing.
NTSTATUS NTAPI FollowNtCreateUserProcess(PHANDLE process, PHANDLE thread, ACCESS_MASK processAccess,
                                         ACCESS_MASK threadAccess, POBJECT_ATTRIBUTES processAttributes,
                                         POBJECT_ATTRIBUTES threadAttributes, ULONG processFlags, ULONG threadFlags,
                                         PRTL_USER_PROCESS_PARAMETERS parameters, PVOID createInfo,
                                         PVOID attributeList) {
    TChildWatch child = TChildWatch::None;
    if (!StartingHelper()) {
        TProbeCall call;  // the record's calls are the probe's own
        child = ChildWatchOf(parameters);
    }
    if (child == TChildWatch::None)
        return RealNtCreateUserProcess(process, thread, processAccess, threadAccess, processAttributes,
                                       threadAttributes, processFlags, threadFlags, parameters, createInfo,
                                       attributeList);
    TProbeCall call;
    const std::uint32_t flags = ProbeSettings().Flags & ~kNotPassedOn;
    return CreateChild(call, process, thread, processAccess, threadAccess, processAttributes, threadAttributes,
                       processFlags, threadFlags, parameters, createInfo, attributeList,
                       child == TChildWatch::Watch     ? flags | kByWatchEntry
                       : child == TChildWatch::Objects ? flags | kByWatchEntry | kObjectsOnly
                                                       : flags | kFollowOnly);
}

NTSTATUS NTAPI HookNtCreateUserProcess(PHANDLE process, PHANDLE thread, ACCESS_MASK processAccess,
                                       ACCESS_MASK threadAccess, POBJECT_ATTRIBUTES processAttributes,
                                       POBJECT_ATTRIBUTES threadAttributes, ULONG processFlags, ULONG threadFlags,
                                       PRTL_USER_PROCESS_PARAMETERS parameters, PVOID createInfo, PVOID attributeList) {
    // At the objects level its starts of programs are not its own events: it passes them on as a
    // following probe does.
    if (ProbeState() != TProbeState::Watched || (ProbeSettings().Flags & kObjectsOnly))
        return FollowNtCreateUserProcess(process, thread, processAccess, threadAccess, processAttributes,
                                         threadAttributes, processFlags, threadFlags, parameters, createInfo,
                                         attributeList);
    TProbeCall call;
    // Called from CreateProcess*, it was asked about there; called directly, it is asked here.
    if (!Ask(call, ecExecute, 0, [&] {
            if (!parameters)
                return std::string();
            const std::string command = ParameterText(parameters, parameters->CommandLine);
            return command.empty() ? ParameterText(parameters, parameters->ImagePathName) : command;
        }))
        return kStatusAccessDenied;
    // The other machine's tamorun, started to watch a child, only loads the probe into that child.
    if (StartingHelper())
        return RealNtCreateUserProcess(process, thread, processAccess, threadAccess, processAttributes,
                                       threadAttributes, processFlags, threadFlags, parameters, createInfo,
                                       attributeList);
    // A watched program's children are watched whatever their names.
    return CreateChild(call, process, thread, processAccess, threadAccess, processAttributes, threadAttributes,
                       processFlags, threadFlags, parameters, createInfo, attributeList,
                       (ProbeSettings().Flags & ~kNotPassedOn) | kByWatchedParent);
}

}  // namespace

TAMO_BIND_DETOURS(Process)

void PrepareProcessHooks() {
    g_ntResumeThread = reinterpret_cast<TNtResumeThread>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtResumeThread")));
    g_ntQueryObject = reinterpret_cast<TNtQueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
}

}  // namespace tamo::probe
