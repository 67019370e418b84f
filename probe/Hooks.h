#pragma once
// The functions that the probe hooks, by area: where each lives and what replaces it.
#include <windows.h>

#include <string>
#include <vector>

namespace tamo::probe {

// Whether a program may run while the hook is not in place.
enum class THookNeed {
    Required,       // the guard is not whole without it: the program does not run
    WhereExported,  // a function that some systems do not have (Wine 8 lacks NtGetNextProcess)
};

struct THookSpec {
    const char* Module;  // the module that really implements the function, not a forwarder
    const char* Function;
    void* Detour;
    void** Original;  // receives the trampoline to the real function
    THookNeed Need = THookNeed::Required;
};

void AddComHooks(std::vector<THookSpec>& hooks);
void AddFileHooks(std::vector<THookSpec>& hooks);
void AddProcessHooks(std::vector<THookSpec>& hooks);
void AddRegistryHooks(std::vector<THookSpec>& hooks);
void AddUserHooks(std::vector<THookSpec>& hooks);
void AddHandleHooks(std::vector<THookSpec>& hooks);

// Reports a refused call aimed at the monitor as the program's process check, from a thread of its own:
// the refused call returns at once, even while another thread waits for the monitor's answer.
void ReportRefused(std::string text);

// Hooks the DllGetClassObject of an in-process server that was just loaded, so that a class factory
// taken from it directly is asked about as COM's own creation calls are. Safe to call more than once.
void WatchClassFactories(HMODULE module);
// The same for every module already loaded, once the hooks are in place.
void WatchLoadedClassFactories();

}  // namespace tamo::probe
