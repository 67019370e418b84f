// TamoProbe.dll: loaded into a watched program before its own code runs; TamoProbeStart hooks the calls
// that the monitor is told of.
#include <windows.h>

#include <string>
#include <vector>

#include "HookEngine.h"
#include "Hooks.h"
#include "MonitorProcess.h"
#include "ProbeCall.h"
#include "ProbeStart.h"

namespace tamo::probe {
namespace {

void SayNotHooked(const THookSpec& hook, THookResult result, bool toProgramsErrors) {
    HMODULE module = ::GetModuleHandleA(hook.Module);
    const void* code = module ? reinterpret_cast<const void*>(::GetProcAddress(module, hook.Function)) : nullptr;
    std::string line =
        std::string("TamoProbe: ") + hook.Module + "!" + hook.Function + " is not watched: " + HookResultText(result);
    if (result == THookResult::UnknownEntry)
        line += " (" + FirstBytesText(code, 8) + ")";
    line += "\r\n";
    ::OutputDebugStringA(line.c_str());
    if (!toProgramsErrors)
        return;
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error && error != INVALID_HANDLE_VALUE)
        ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Two injectors may start the probe at once (a monitor attaching while a parent hands it on).
SRWLOCK g_startLock = SRWLOCK_INIT;

DWORD InstallHooks(const std::vector<THookSpec>& hooks, std::uint32_t flags) {
    DWORD notHooked = 0;
    for (const THookSpec& hook : hooks) {
        const THookResult result = InstallHook(hook.Module, hook.Function, hook.Detour, hook.Original);
        if (result != THookResult::Hooked) {
            SayNotHooked(hook, result, (flags & kAttached) == 0);
            ++notHooked;
        }
    }
    return notHooked;
}

// Everything but what following installed already.
DWORD StartWatching(const TProbeStartBlock& block) {
    if (!ConnectReporting(block))
        return kStartNoGuard;
    TProbeCall startup;  // nothing that the probe does here is reported

    // The class calls live in combase, which the program may load only later: load it now, so that they
    // are hooked before anyone can call them.
    ::LoadLibraryA("combase.dll");

    std::vector<THookSpec> hooks;
    AddHandleHooks(hooks);
    AddComHooks(hooks);
    AddFileHooks(hooks);
    AddProcessHooks(hooks);
    AddRegistryHooks(hooks);
    AddUserHooks(hooks);
    const DWORD notHooked = InstallHooks(hooks, block.Flags);
    WatchLoadedClassFactories();
    SetProbeState(TProbeState::Watched);
    return notHooked;
}

DWORD Start(const TProbeStartBlock* block) {
    if (!block || block->Size != sizeof(TProbeStartBlock))
        return kStartBadBlock;
    const bool followOnly = (block->Flags & kFollowOnly) != 0;
    ::AcquireSRWLockExclusive(&g_startLock);
    DWORD result = 0;
    switch (ProbeState()) {
        case TProbeState::StoodAside: result = kStartStoodAside; break;
        // Hooking twice would find our own detours where the functions' first bytes were expected.
        case TProbeState::Watched: result = kStartAlreadyWatched; break;
        case TProbeState::Followed:
            // A monitor that finds the probe following a program it is to watch takes it on in full.
            result = followOnly ? kStartAlreadyWatched : (kStartAlreadyWatched | StartWatching(*block));
            break;
        case TProbeState::None:
            if (IsMonitorProcess(::GetCurrentProcessId())) {
                SetProbeState(TProbeState::StoodAside);
                result = kStartStoodAside;
                break;
            }
            if (!PrepareProbe(*block)) {
                result = kStartNoGuard;
                break;
            }
            {
                TProbeCall startup;
                std::vector<THookSpec> hooks;
                AddFollowHooks(hooks);
                result = InstallHooks(hooks, block->Flags);
            }
            SetProbeState(TProbeState::Followed);
            if (!followOnly)
                result += StartWatching(*block);
            break;
    }
    ::ReleaseSRWLockExclusive(&g_startLock);
    return result;
}

}  // namespace
}  // namespace tamo::probe

extern "C" DWORD WINAPI TamoProbeStart(void* parameter) {
    return tamo::probe::Start(static_cast<const tamo::probe::TProbeStartBlock*>(parameter));
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH)
        ::DisableThreadLibraryCalls(instance);
    return TRUE;
}
