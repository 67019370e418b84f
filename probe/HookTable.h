#pragma once
// Every function that the probe hooks, in one table: where it lives, its detour and where the way to
// the real function goes. The probe hooks them all in one transaction; the engine's tests read it to
// check that each can be hooked. A new hook is a detour in its area's file (Hooks.h) and a row here.
#include <vector>

#include "Hooks.h"

namespace tamo::probe {

struct THook {
    const char* Module;  // the module that really implements the function, not a forwarder
    const char* Function;
    TDetour Detour;
    bool Optional = false;  // only newer systems have it: its absence is not reported
};

const std::vector<THook>& HookTable();

}  // namespace tamo::probe
