// The one table of the probe's hooks.
#include "HookTable.h"

#include <iterator>
#include <string_view>

#include "Hooks.h"

namespace tamo::probe {

namespace {

#define TAMO_HOOK_ROW(MODULE, NAME, MODE) TAMO_HOOK_ROW_AS(MODULE, NAME, #NAME, MODE)
#define TAMO_HOOK_ROW_AS(MODULE, NAME, EXPORT, MODE) {MODULE, EXPORT, k##NAME##Detour, THookMode::MODE},
#define TAMO_AREA_ROWS(AREA, PREPARE) TAMO_HOOKS_OF_##AREA(TAMO_HOOK_ROW, TAMO_HOOK_ROW_AS)

// The rows' names and modes alone, known while compiling, for the checks below.
struct TListedHook {
    std::string_view Module;
    std::string_view Function;
    THookMode Mode;
};
#define TAMO_LISTED(MODULE, NAME, MODE) TAMO_LISTED_AS(MODULE, NAME, #NAME, MODE)
#define TAMO_LISTED_AS(MODULE, NAME, EXPORT, MODE) {MODULE, EXPORT, THookMode::MODE},
#define TAMO_AREA_LISTED(AREA, PREPARE) TAMO_HOOKS_OF_##AREA(TAMO_LISTED, TAMO_LISTED_AS)
constexpr TListedHook kListed[] = {TAMO_HOOK_AREAS(TAMO_AREA_LISTED)};

constexpr bool EachFunctionHookedOnce() {
    for (std::size_t i = 0; i < std::size(kListed); ++i)
        for (std::size_t j = i + 1; j < std::size(kListed); ++j)
            if (kListed[i].Module == kListed[j].Module && kListed[i].Function == kListed[j].Function)
                return false;
    return true;
}
// A second hook of one function would find the first one's jump where the function's bytes were expected.
static_assert(EachFunctionHookedOnce(), "a function is listed twice in HookList.h");

constexpr bool SomethingToFollow() {
    for (const TListedHook& hook : kListed)
        if (hook.Mode == THookMode::Follow)
            return true;
    return false;
}
// Without one, a probe that only follows its program would let its children start unfollowed.
static_assert(SomethingToFollow(), "no hook in HookList.h is hooked to follow a program");

struct THookArea {
    void (*Prepare)();  // null where the area has nothing to set up
    bool Follows;       // has a row to follow, so it is set up when following starts
};
#define TAMO_FOLLOWS(MODULE, NAME, MODE) || THookMode::MODE == THookMode::Follow
#define TAMO_FOLLOWS_AS(MODULE, NAME, EXPORT, MODE) TAMO_FOLLOWS(MODULE, NAME, MODE)
#define TAMO_AREA(AREA, PREPARE) {PREPARE, false TAMO_HOOKS_OF_##AREA(TAMO_FOLLOWS, TAMO_FOLLOWS_AS)},
constexpr THookArea kAreas[] = {TAMO_HOOK_AREAS(TAMO_AREA)};

void PrepareAreas(bool follows) {
    for (const THookArea& area : kAreas)
        if (area.Prepare && area.Follows == follows)
            area.Prepare();
}

}  // namespace

const std::vector<THook>& HookTable() {
    // Built on first use: the detours are the area files' own constants, set when those files load.
    static const std::vector<THook> table = {TAMO_HOOK_AREAS(TAMO_AREA_ROWS)};
    return table;
}

void PrepareFollowedAreas() {
    PrepareAreas(true);
}

void PrepareWatchedAreas() {
    PrepareAreas(false);
}

void SayNotWatched(const std::string& names) {
    const std::string line = "TamoProbe: not watched: " + names + "\r\n";
    ::OutputDebugStringA(line.c_str());
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error && error != INVALID_HANDLE_VALUE)
        ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace tamo::probe
