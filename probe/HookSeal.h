#pragma once
// The probe's hooks as they were written: their first bytes, compared again before the probe acts on
// an object creation. A program that writes over a hook (its function's original bytes put back, say)
// is reported once, and every object creation of it is refused from then on.
#include <windows.h>

#include <string>

namespace tamo::probe {

// Takes the bytes at `code` as they are now, the hook's. `module` is the module the hook lives in when
// it may be unloaded (an in-process server), or null for the system's modules, which stay.
void SealHook(const void* code, HMODULE module, std::string name);

// Drops the seals of `module`, which the loader is unloading: what is mapped there later is another
// image, hooked again when it loads, and no hook of the one before is looked for in it.
void ForgetSealsOf(HMODULE module);

// Has the loader tell the seals of every module that it unloads (ForgetSealsOf). False when the system
// has no such notice: a server then found changed where its hook was is taken for written over only
// while it stays mapped as the module the hook was written into.
bool WatchUnloadedModules();

// Every sealed hook still holds its bytes. The first time one does not, it is reported; from then on
// false for good.
bool HookSealHolds();

// The hook at `code` is sealed and holds its bytes.
bool HookSealHoldsAt(const void* code);

}  // namespace tamo::probe
