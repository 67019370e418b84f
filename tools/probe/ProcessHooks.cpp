// Processes: a check on another process (OpenProcess, code 1) and a program executed (CreateProcess,
// code 10). A child that the watched program starts is started suspended and gets the probe too.
#include <windows.h>

#include "Hooks.h"
#include "Injector.h"
#include "ProbeCall.h"
#include "WatchProcess.h"
#include "tamo/EventRecord.h"

namespace tamo::probe {
namespace {

decltype(&::OpenProcess) RealOpenProcess;
decltype(&::CreateProcessA) RealCreateProcessA;
decltype(&::CreateProcessW) RealCreateProcessW;

// "C:\windows\notepad.exe (1234)"; the id alone when the image cannot be told.
std::string ProcessName(DWORD processId) {
    const std::string id = std::to_string(processId);
    HANDLE process = RealOpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return "process " + id;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const BOOL known = ::QueryFullProcessImageNameW(process, 0, image, &length);
    ::CloseHandle(process);
    return known ? Narrow(image, length) + " (" + id + ")" : "process " + id;
}

HANDLE WINAPI HookOpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    TProbeCall call;
    if (!call.Allows(ecQCheckProcess, 0, [&] { return ProcessName(processId); })) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return RealOpenProcess(access, inherit, processId);
}

// Gives a child that was just created suspended the probe, then lets it run unless its creator asked
// for it suspended. A child that cannot be watched is not let run.
BOOL WatchChild(BOOL created, DWORD creationFlags, PROCESS_INFORMATION* info) {
    if (!created)
        return FALSE;
    const TProbeStartBlock& settings = ProbeSettings();
    DWORD startResult = 0;
    std::string error;
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(settings.UnwatchedEvent));
    if (!WatchProcess(info->hProcess, FolderOf(settings.ProbePath), settings.Flags, event, startResult, error)) {
        ::TerminateProcess(info->hProcess, ERROR_ACCESS_DENIED);
        ::CloseHandle(info->hThread);
        ::CloseHandle(info->hProcess);
        *info = PROCESS_INFORMATION{};
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if ((creationFlags & CREATE_SUSPENDED) == 0)
        ::ResumeThread(info->hThread);
    return TRUE;
}

template <typename TChar>
std::string CommandOf(const TChar* application, const TChar* commandLine) {
    auto text = [](const TChar* t) {
        if constexpr (sizeof(TChar) == 1)
            return Text(t);
        else
            return Narrow(t);
    };
    return commandLine && *commandLine ? text(commandLine) : text(application);
}

BOOL WINAPI HookCreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                               LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags, LPVOID environment,
                               LPCSTR directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    TProbeCall call;
    if (!call.Allows(ecExecute, 0, [&] { return CommandOf(application, commandLine); })) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A child started inside another hooked call is not reported, but it is watched all the same; only
    // the other machine's tamorun, started to watch a child, is not.
    if (!info || StartingHelper())
        return RealCreateProcessA(application, commandLine, processSecurity, threadSecurity, inherit, flags,
                                  environment, directory, startup, info);
    const BOOL created = RealCreateProcessA(application, commandLine, processSecurity, threadSecurity, inherit,
                                            flags | CREATE_SUSPENDED, environment, directory, startup, info);
    return WatchChild(created, flags, info);
}

BOOL WINAPI HookCreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                               LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags, LPVOID environment,
                               LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
    TProbeCall call;
    if (!call.Allows(ecExecute, 0, [&] { return CommandOf(application, commandLine); })) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A child started inside another hooked call is not reported, but it is watched all the same; only
    // the other machine's tamorun, started to watch a child, is not.
    if (!info || StartingHelper())
        return RealCreateProcessW(application, commandLine, processSecurity, threadSecurity, inherit, flags,
                                  environment, directory, startup, info);
    const BOOL created = RealCreateProcessW(application, commandLine, processSecurity, threadSecurity, inherit,
                                            flags | CREATE_SUSPENDED, environment, directory, startup, info);
    return WatchChild(created, flags, info);
}

template <typename T>
void Add(std::vector<THookSpec>& hooks, const char* name, T detour, T* original) {
    hooks.push_back({"kernelbase.dll", name, reinterpret_cast<void*>(detour), reinterpret_cast<void**>(original)});
}

}  // namespace

void AddProcessHooks(std::vector<THookSpec>& hooks) {
    Add(hooks, "OpenProcess", HookOpenProcess, &RealOpenProcess);
    Add(hooks, "CreateProcessA", HookCreateProcessA, &RealCreateProcessA);
    Add(hooks, "CreateProcessW", HookCreateProcessW, &RealCreateProcessW);
}

}  // namespace tamo::probe
