// TamoProbe.dll: loaded into a watched program before its own code runs; TamoProbeStart hooks the calls
// that the monitor is told of.
#include <windows.h>

#include <string>
#include <vector>

#include "HookEngine.h"
#include "HookTable.h"
#include "MonitorProcess.h"
#include "ProbeCall.h"
#include "ProbeStart.h"

namespace tamo::probe {
namespace {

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

    PrepareHandleHooks();
    PrepareComHooks();
    PrepareFileHooks();
    PrepareProcessHooks();
    PrepareRegistryHooks();
    PrepareUserHooks();
    DWORD notHooked = 0;
    std::string missing;
    {
        THookTransaction transaction;
        for (const THook& hook : HookTable()) {
            std::string why;
            const THookResult result =
                transaction.Add(hook.Module, hook.Function, hook.Detour.Function, hook.Detour.Original, &why);
            if (result == THookResult::Hooked || (result == THookResult::NotFound && hook.Optional))
                continue;
            ++notHooked;
            missing += (missing.empty() ? "" : "; ") + std::string(hook.Module) + "!" + hook.Function + " (" +
                       HookResultText(result) + (why.empty() ? "" : ": " + why) + ")";
        }
        const THookResult written = transaction.Commit();
        if (written != THookResult::Hooked) {
            ++notHooked;
            missing +=
                (missing.empty() ? "" : "; ") + std::string("the hooks' writing (") + HookResultText(written) + ")";
        }
    }
    if (!missing.empty())
        SayNotWatched(missing);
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
