#pragma once
// The detours of every area of the probe, each defined beside its hook in its area's file, and what
// each area sets up before its functions are hooked. HookList.h lists them, and says where each goes.
#include <windows.h>

#include <string>

#include "HookList.h"

namespace tamo::probe {

// A hook and the pointer that receives the way to the real function.
struct TDetour {
    void* Function;
    void** Original;
};

// The hook has the real function's very type (its calling convention too), or this does not compile.
template <typename TFunction>
TDetour DetourOf(TFunction detour, TFunction* original) {
    return {reinterpret_cast<void*>(detour), reinterpret_cast<void**>(original)};
}

// kNameDetour, the hook HookName with the pointer RealName, of each row of the hook list (HookList.h).
#define TAMO_DECLARE_DETOUR(MODULE, NAME, MODE) extern const TDetour k##NAME##Detour;
#define TAMO_DECLARE_DETOUR_AS(MODULE, NAME, EXPORT, MODE) TAMO_DECLARE_DETOUR(MODULE, NAME, MODE)
#define TAMO_DECLARE_AREA_DETOURS(AREA, PREPARE) TAMO_HOOKS_OF_##AREA(TAMO_DECLARE_DETOUR, TAMO_DECLARE_DETOUR_AS)
TAMO_HOOK_AREAS(TAMO_DECLARE_AREA_DETOURS)

// Defines the detours of an area's rows, at the end of its file where the hooks and pointers are seen.
#define TAMO_BIND_DETOUR(MODULE, NAME, MODE) const TDetour k##NAME##Detour = DetourOf(Hook##NAME, &Real##NAME);
#define TAMO_BIND_DETOUR_AS(MODULE, NAME, EXPORT, MODE) TAMO_BIND_DETOUR(MODULE, NAME, MODE)
#define TAMO_BIND_DETOURS(AREA) TAMO_HOOKS_OF_##AREA(TAMO_BIND_DETOUR, TAMO_BIND_DETOUR_AS)

// Each area's state, set up once before its hooks are installed (HookList.h's TAMO_HOOK_AREAS).
void PrepareHandleHooks();
void PrepareComHooks();
void PrepareFileHooks();
void PrepareProcessHooks();
void PrepareRegistryHooks();
void PrepareUserHooks();

// Names on standard error (and in the debugger's output), in one line, what is not watched:
// "TamoProbe: not watched: ntdll.dll!LdrGetDllHandle (why); ...".
void SayNotWatched(const std::string& names);

// Reports a refused call aimed at the monitor as the program's process check, from a thread of its own:
// the refused call returns at once, even while another thread waits for the monitor's answer.
void ReportRefused(std::string text);

// Hooks the DllGetClassObject of an in-process server that was just loaded, so that a class factory
// taken from it directly is asked about as COM's own creation calls are. Safe to call more than once.
void WatchClassFactories(HMODULE module);
// The same for every module already loaded, once the hooks are in place.
void WatchLoadedClassFactories();

}  // namespace tamo::probe
