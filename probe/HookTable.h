#pragma once
// Every function that the probe hooks, in one table made from the hook list (HookList.h): where it
// lives, its detour and where the way to the real function goes. The probe hooks them in one
// transaction; the engine's tests read it to check that each can be hooked.
#include <vector>

#include "Hooks.h"

namespace tamo::probe {

enum class THookMode {
    Follow,    // hooked already when the probe only follows its program
    Watch,     // hooked when the program is watched in full
    Optional,  // as Watch, but only newer systems have it: its absence is not reported
};

struct THook {
    const char* Module;  // the module that really implements the function, not a forwarder
    const char* Function;
    TDetour Detour;
    THookMode Mode;
};

const std::vector<THook>& HookTable();

inline bool IsFollowHook(const THook& hook) {
    return hook.Mode == THookMode::Follow;
}

// Sets up, in the list's order, the areas that have a row to follow (when the probe starts following
// its program), or all the others (when it starts watching it in full, after following).
void PrepareFollowedAreas();
void PrepareWatchedAreas();

}  // namespace tamo::probe
