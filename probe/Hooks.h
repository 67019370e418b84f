#pragma once
// The functions that the probe hooks, by area: where each lives and what replaces it.
#include <windows.h>

#include <vector>

namespace tamo::probe {

struct THookSpec {
    const char* Module;  // the module that really implements the function, not a forwarder
    const char* Function;
    void* Detour;
    void** Original;  // receives the trampoline to the real function
};

void AddComHooks(std::vector<THookSpec>& hooks);
void AddFileHooks(std::vector<THookSpec>& hooks);
void AddProcessHooks(std::vector<THookSpec>& hooks);
// What a probe that only follows its program hooks: the call where every program start ends.
void AddFollowHooks(std::vector<THookSpec>& hooks);
void AddRegistryHooks(std::vector<THookSpec>& hooks);
void AddUserHooks(std::vector<THookSpec>& hooks);
void AddHandleHooks(std::vector<THookSpec>& hooks);

// Hooks the DllGetClassObject of an in-process server that was just loaded, so that a class factory
// taken from it directly is asked about as COM's own creation calls are. Safe to call more than once.
void WatchClassFactories(HMODULE module);
// The same for every module already loaded, once the hooks are in place.
void WatchLoadedClassFactories();

}  // namespace tamo::probe
