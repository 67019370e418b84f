// TamoProbe.dll: loaded into a watched program before its own code runs; TamoProbeStart hooks the calls
// that the monitor is told of.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "HookEngine.h"
#include "HookSeal.h"
#include "HookTable.h"
#include "MonitorProcess.h"
#include "ProbeCall.h"
#include "ThreadStack.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"
#include "tamo/wire/ProbeStart.h"

namespace tamo::probe {
namespace {

// Two injectors may start the probe at once (a monitor attaching while a parent hands it on).
SRWLOCK g_startLock = SRWLOCK_INIT;

// Hooks the table's rows that `take` picks, in one transaction, and seals them; how many could not be
// hooked. What is not watched is said in the debugger's output and, unless the probe was given to a
// program already running (whose standard error is not the probe's), on standard error.
template <typename TTake>
DWORD InstallHooks(TTake take, std::uint32_t flags) {
    DWORD notHooked = 0;
    std::string missing;
    {
        THookTransaction transaction;
        for (const THook& hook : HookTable()) {
            if (!take(hook))
                continue;
            std::string why;
            const THookResult result =
                transaction.Add(hook.Module, hook.Function, hook.Detour.Function, hook.Detour.Original, &why);
            if (result == THookResult::Hooked || (result == THookResult::NotFound && hook.Mode == THookMode::Optional))
                continue;
            ++notHooked;
            missing += (missing.empty() ? "" : "; ") + std::string(hook.Module) + "!" + hook.Function + " (" +
                       HookResultText(result) + (why.empty() ? "" : ": " + why) + ")";
        }
        std::string unwritten;
        const THookResult written = transaction.Commit(&unwritten);
        if (written != THookResult::Hooked) {
            ++notHooked;
            missing += (missing.empty() ? "" : "; ") + std::string("the hooks' writing (") + HookResultText(written) +
                       (unwritten.empty() ? "" : ": " + unwritten) + ")";
        }
    }
    if (!missing.empty()) {
        if (flags & kAttached)
            ::OutputDebugStringA(("TamoProbe: not watched: " + missing + "\r\n").c_str());
        else
            SayNotWatched(missing);
        TellMonitor("not watched: " + missing);
    }
    // Sealed once all are written: hooks of neighbouring functions may share the bytes looked at.
    for (const THook& hook : HookTable()) {
        if (!take(hook))
            continue;
        const HMODULE module = ::GetModuleHandleA(hook.Module);
        const void* code = module ? reinterpret_cast<const void*>(::GetProcAddress(module, hook.Function)) : nullptr;
        if (code && *hook.Detour.Original)
            SealHook(code, nullptr, std::string(hook.Module) + "!" + hook.Function);
    }
    return notHooked > 0xFFFF ? 0xFFFF : notHooked;
}

// At the objects level: object creation (and the in-process servers' class factories, hooked as they
// load) and the guard of the monitor's windows; nothing of the program's files, registry or processes.
bool IsObjectsHook(const THook& hook) {
    const std::string_view module = hook.Module;
    const std::string_view function = hook.Function;
    return module == "combase.dll" || module == "user32.dll" || module == "win32u.dll" || function == "LdrLoadDll" ||
           function == "RtlExitUserProcess";
}

// Everything but what following installed already.
DWORD StartWatching(const TProbeStartBlock& block) {
    const bool candidate = ImportsMonitorLibrary();
    if (candidate)
        NoteMonitorCandidate();
    if (!ConnectReporting(block))
        return kStartNoGuard;
    TProbeCall startup;  // nothing that the probe does here is reported

    // The class calls live in combase, which the program may load only later: load it now, so that they
    // are hooked before anyone can call them.
    ::LoadLibraryA("combase.dll");
    // The service calls live in sechost, which advapi32 passes them on to: loaded now, to be hooked
    // (watching in full only: following hooks no call of it).
    ::LoadLibraryA("sechost.dll");

    PrepareWatchedAreas();
    const bool objectsOnly = (block.Flags & kObjectsOnly) != 0;
    const DWORD notHooked = InstallHooks(
        [objectsOnly](const THook& hook) { return !IsFollowHook(hook) && (!objectsOnly || IsObjectsHook(hook)); },
        block.Flags);
    WatchLoadedClassFactories();
    SetProbeState(TProbeState::Watched);
    return notHooked | (candidate ? kStartMonitorCandidate : 0);
}

DWORD Start(const TProbeStartBlock* block) {
    if (!block || block->Size != sizeof(TProbeStartBlock))
        return kStartBadBlock;
    const bool followOnly = (block->Flags & kFollowOnly) != 0;
    const TSrwLock oneStart(g_startLock, TLockMode::Exclusive);
    DWORD result = 0;
    switch (ProbeState()) {
        // Hooking twice would find our own detours where the functions' first bytes were expected.
        case TProbeState::Watched: result = kStartAlreadyWatched; break;
        case TProbeState::Followed:
            // A monitor that finds the probe following a program it is to watch takes it on in full.
            result = followOnly ? kStartAlreadyWatched : (kStartAlreadyWatched | StartWatching(*block));
            break;
        case TProbeState::None:
            if (!PrepareProbe(*block)) {
                result = kStartNoGuard;
                break;
            }
            {
                TProbeCall startup;
                PrepareFollowedAreas();
                result = InstallHooks(IsFollowHook, block->Flags);
            }
            SetProbeState(TProbeState::Followed);
            if (!followOnly) {
                const DWORD watching = StartWatching(*block);
                const DWORD notHooked = (result & 0xFFFF) + (watching & 0xFFFF);
                result = (watching & ~0xFFFFu) | (notHooked > 0xFFFF ? 0xFFFF : notHooked);
            }
            break;
    }
    return result;
}

// The block that the starter put beside the import table that it gave the image, when the probe was
// loaded as the image's first import (ImportProbe); null when it was loaded some other way.
TProbeImportBlock* ImportBlock() {
    auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT)
        return nullptr;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    MEMORY_BASIC_INFORMATION region{};
    if (!::VirtualQuery(base + imports.VirtualAddress, &region, sizeof region) || region.Type != MEM_PRIVATE ||
        region.State != MEM_COMMIT || !region.AllocationBase)
        return nullptr;
    auto* block = static_cast<TProbeImportBlock*>(region.AllocationBase);
    if (block->Magic != kProbeImportMagic || block->Size != sizeof(TProbeImportBlock))
        return nullptr;
    return block;
}

// The image's own import table back in its header, for a program that reads it.
void PutBackImports(const TProbeImportBlock& block) {
    auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
    const std::size_t size = (IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT + 1) * sizeof(IMAGE_DATA_DIRECTORY);
    DWORD protection = 0;
    if (!::VirtualProtect(directories, size, PAGE_READWRITE, &protection))
        return;
    directories[IMAGE_DIRECTORY_ENTRY_IMPORT] = block.Imports;
    directories[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT] = block.BoundImports;
    ::VirtualProtect(directories, size, protection, &protection);
}

// The start result, for the starter that waits for it.
// Under the loader's lock: the owners here allocate nothing.
void Answer(const TProbeImportBlock& block, DWORD result) {
    const TUniqueKernelHandle section(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(block.ReplySection)));
    const TUniqueKernelHandle event(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(block.ReplyEvent)));
    if (!section || !event)
        return;
    const TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(TProbeStartReport)));
    if (!view)
        return;
    static_cast<TProbeStartReport*>(view.Get())->Result = result;
    ::SetEvent(event.Get());
}

}  // namespace
}  // namespace tamo::probe

// Run by a thread that the injector starts for it alone, which ends right after.
extern "C" DWORD WINAPI TamoProbeStart(void* parameter) {
    DWORD result = tamo::probe::kStartNoGuard;
    try {
        result = tamo::probe::Start(static_cast<const tamo::probe::TProbeStartBlock*>(parameter));
    } catch (...) {
        // nothing may escape into the program
    }
    tamo::probe::ReleaseStackBelowCaller();
    return result;
}

// Loaded as the image's first import, the probe starts here, under the loader's lock, before every
// other module's start-up and the image's TLS callbacks; one that cannot guard the program fails the
// process's start-up, so that none of its code runs unwatched. One that was only to follow it lets it
// run on unfollowed.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    using namespace tamo::probe;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    ::DisableThreadLibraryCalls(instance);
    TProbeImportBlock* block = ImportBlock();
    if (!block)
        return TRUE;  // whoever loaded it calls TamoProbeStart
    PutBackImports(*block);
    DWORD result = kStartNoGuard;
    try {
        result = Start(&block->Start);
    } catch (...) {
        // Nothing may escape into the loader; the starter still gets its answer.
    }
    Answer(*block, result);
    if (block->Start.Flags & kFollowOnly)
        return TRUE;
    return GuardInFull(result) ? TRUE : FALSE;
}
