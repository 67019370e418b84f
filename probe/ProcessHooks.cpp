// Processes: a check on another process (code 1) and a program executed (code 10), at the calls that
// every process-starting function of the system ends in. Every child starts suspended and gets the
// probe before any of its own code runs.
#include <windows.h>

#include <utility>

#include "Hooks.h"
#include "Injector.h"
#include "NtNamesTable.h"
#include "ProbeCall.h"
#include "WatchProcess.h"
#include "tamo/EventRecord.h"
#include "tamo/base/Handles.h"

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

TCreateProcessInternalW RealCreateProcessInternalW;
TNtCreateUserProcess RealNtCreateUserProcess;
TNtOpenProcess RealNtOpenProcess;
TNtResumeThread g_ntResumeThread;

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

NTSTATUS NTAPI HookNtOpenProcess(PHANDLE process, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                 CLIENT_ID* client) {
    TProbeCall call;
    if (client && !Ask(call, ecQCheckProcess, 0, [&] {
            return ProcessName(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(client->UniqueProcess)));
        })) {
        if (process)
            *process = nullptr;
        return kStatusAccessDenied;
    }
    return RealNtOpenProcess(process, access, attributes, client);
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

// Gives the child, created suspended, the probe; a child that cannot be watched does not run.
NTSTATUS WatchChild(HANDLE process, HANDLE thread, bool leaveSuspended) {
    const TProbeStartBlock& settings = ProbeSettings();
    std::string error;
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(settings.UnwatchedEvent));
    // No answer is waited for: a probe that cannot start there ends the child's start-up itself.
    if (!WatchProcess(process, FolderOf(settings.ProbePath), settings.Flags, event, nullptr, error)) {
        ::TerminateProcess(process, ERROR_ACCESS_DENIED);
        return kStatusAccessDenied;
    }
    if (!leaveSuspended && g_ntResumeThread)
        g_ntResumeThread(thread, nullptr);
    return 0;
}

NTSTATUS NTAPI HookNtCreateUserProcess(PHANDLE process, PHANDLE thread, ACCESS_MASK processAccess,
                                       ACCESS_MASK threadAccess, POBJECT_ATTRIBUTES processAttributes,
                                       POBJECT_ATTRIBUTES threadAttributes, ULONG processFlags, ULONG threadFlags,
                                       PRTL_USER_PROCESS_PARAMETERS parameters, PVOID createInfo, PVOID attributeList) {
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
    const NTSTATUS status = RealNtCreateUserProcess(
        process, thread, processAccess, threadAccess, processAttributes, threadAttributes, processFlags,
        threadFlags | kThreadCreateSuspended, parameters, createInfo, attributeList);
    if (!NT_SUCCESS(status) || !process || !thread)
        return status;
    const NTSTATUS watched = WatchChild(*process, *thread, (threadFlags & kThreadCreateSuspended) != 0);
    if (!NT_SUCCESS(watched)) {
        // The caller gets no handles to a child that is not let run.
        const TUniqueKernelHandle childThread(std::exchange(*thread, nullptr));
        const TUniqueKernelHandle childProcess(std::exchange(*process, nullptr));
        return watched;
    }
    return status;
}

}  // namespace

const TDetour kCreateProcessInternalWDetour = DetourOf(HookCreateProcessInternalW, &RealCreateProcessInternalW);
const TDetour kNtCreateUserProcessDetour = DetourOf(HookNtCreateUserProcess, &RealNtCreateUserProcess);
const TDetour kNtOpenProcessDetour = DetourOf(HookNtOpenProcess, &RealNtOpenProcess);

void PrepareProcessHooks() {
    g_ntResumeThread = reinterpret_cast<TNtResumeThread>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtResumeThread")));
}

}  // namespace tamo::probe
