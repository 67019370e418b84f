// TamoProbe.dll: loaded into a watched program before its own code runs; TamoProbeStart hooks the calls
// that the monitor is told of.
#include <windows.h>

#include <string>
#include <vector>

#include "HookEngine.h"
#include "HookSeal.h"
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

// The x86-64 engine cannot move most of user32's entries yet, nor RtlExitUserProcess's: until it can, a
// 64-bit program runs without those (docs/hardening.md, "The 64-bit window guard"). LdrGetDllHandle*
// only keep the loader's searches out of the reports. Every other hook, and every hook of a 32-bit
// program, is needed for the guard to be whole.
bool LeavesGuardWhole(const THookSpec& hook, THookResult result) {
    if (result == THookResult::Hooked || (result == THookResult::NotFound && hook.Need == THookNeed::WhereExported))
        return true;
#if defined(__x86_64__)
    if (result == THookResult::UnknownEntry &&
        (lstrcmpiA(hook.Module, "user32.dll") == 0 || lstrcmpA(hook.Function, "RtlExitUserProcess") == 0 ||
         lstrcmpA(hook.Function, "LdrGetDllHandle") == 0 || lstrcmpA(hook.Function, "LdrGetDllHandleEx") == 0))
        return true;
#endif
    return false;
}

LONG gStarted = 0;

DWORD Start(const TProbeStartBlock* block) {
    if (!block || block->Size != sizeof(TProbeStartBlock))
        return kStartBadBlock;
    // Hooking twice would find our own detours where the functions' first bytes were expected.
    if (::InterlockedExchange(&gStarted, 1) != 0)
        return kStartAlreadyWatched;
    const bool candidate = ImportsMonitorLibrary();
    if (candidate)
        NoteMonitorCandidate();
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
        if (result == THookResult::Hooked || (result == THookResult::NotFound && hook.Need == THookNeed::WhereExported))
            continue;
        SayNotHooked(hook, result);
        if (!LeavesGuardWhole(hook, result))
            ++notHooked;
    }
    // Sealed once all are written: hooks of neighbouring functions may share the bytes looked at.
    for (const THookSpec& hook : hooks) {
        const HMODULE module = ::GetModuleHandleA(hook.Module);
        const void* code = module ? reinterpret_cast<const void*>(::GetProcAddress(module, hook.Function)) : nullptr;
        if (code && *hook.Original)
            SealHook(code, nullptr, std::string(hook.Module) + "!" + hook.Function);
    }
    WatchLoadedClassFactories();
    return (notHooked > 0xFFFF ? 0xFFFF : notHooked) | (candidate ? kStartMonitorCandidate : 0);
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
