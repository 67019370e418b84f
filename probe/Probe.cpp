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

void SayNotHooked(const THookSpec& hook, THookResult result) {
    HMODULE module = ::GetModuleHandleA(hook.Module);
    const void* code = module ? reinterpret_cast<const void*>(::GetProcAddress(module, hook.Function)) : nullptr;
    std::string line =
        std::string("TamoProbe: ") + hook.Module + "!" + hook.Function + " is not watched: " + HookResultText(result);
    if (result == THookResult::UnknownEntry)
        line += " (" + FirstBytesText(code, 8) + ")";
    line += "\r\n";
    ::OutputDebugStringA(line.c_str());
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error && error != INVALID_HANDLE_VALUE)
        ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

LONG gStarted = 0;

DWORD Start(const TProbeStartBlock* block) {
    if (!block || block->Size != sizeof(TProbeStartBlock))
        return kStartBadBlock;
    // Hooking twice would find our own detours where the functions' first bytes were expected.
    if (::InterlockedExchange(&gStarted, 1) != 0)
        return kStartAlreadyWatched;
    if (IsMonitorProcess(::GetCurrentProcessId()))
        return kStartStoodAside;
    if (!StartReporting(*block))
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
    DWORD notHooked = 0;
    for (const THookSpec& hook : hooks) {
        const THookResult result = InstallHook(hook.Module, hook.Function, hook.Detour, hook.Original);
        if (result != THookResult::Hooked) {
            SayNotHooked(hook, result);
            ++notHooked;
        }
    }
    WatchLoadedClassFactories();
    return notHooked;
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
