#pragma once
// Redirects a function to a hook. The function's first whole instructions (decoded, tamo/HookCode.h)
// move to a trampoline that then jumps back, so the hook can still call the real function; where the
// function has a hot-patch entry, that is used instead and nothing moves.
//
// Hooks are written as one transaction: every trampoline is written while its page is not yet
// executable and the page is then made execute-read; the functions' own pages are writable only while
// their bytes change. A patch that is one aligned store is written as such; any other is written with
// the process's other threads suspended, and a thread stopped inside the moved bytes goes on in their
// copy in the trampoline. A patch that covers the place a moved call returns to is not written while
// a stopped thread's stack holds that return address (it would return into the middle of the new
// jump): the threads go on for a moment and the check is made again, and after a few turns the
// function is left as it was. Hooks stay for the life of the process.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tamo/base/Lock.h"

namespace tamo::probe {

enum class THookResult {
    Hooked,
    NotFound,       // no such module or export
    Refused,        // its first instructions cannot be moved safely: left untouched
    AlreadyHooked,  // this engine's hook is there already
    NoMemory,       // no executable memory for the trampoline
    NotWritable,    // the code could not be made writable
    ThreadInside,   // a thread kept returning into the bytes the patch covers: left untouched
};

const char* HookResultText(THookResult result);

class THookTransaction {
public:
    THookTransaction();
    ~THookTransaction();
    THookTransaction(const THookTransaction&) = delete;
    THookTransaction& operator=(const THookTransaction&) = delete;

    // Plans a hook of `target` so that calls reach `detour`; at Commit, `*original` gets a pointer that
    // runs the real function. Nothing in the function changes before Commit. `why`, when given, gets
    // what was refused ("ret at +3 (33 C0 C3 ...)").
    THookResult Add(void* target, void* detour, void** original, std::string* why = nullptr);
    // The same for an export of a loaded module.
    THookResult Add(const char* module, const char* function, void* detour, void** original,
                    std::string* why = nullptr);

    // Writes every planned hook. The result of the first that could not be written, or Hooked; `why`,
    // when given, gets which functions were left as they were and why.
    THookResult Commit(std::string* why = nullptr);

private:
    struct TPlanned;
    std::unique_ptr<std::vector<TPlanned>> planned_;
    std::vector<std::pair<std::uint8_t*, std::size_t>> pages_;  // trampoline pages and the bytes used
    bool committed_ = false;
    // Last: taken once the plan's memory is had, given back before any of it is freed.
    TSrwLock engineLock_;
};

// One hook alone, as a transaction of its own.
THookResult InstallHook(void* target, void* detour, void** original, std::string* why = nullptr);
THookResult InstallHook(const char* module, const char* function, void* detour, void** original,
                        std::string* why = nullptr);

// "8B FF 55 8B EC ..." : the first bytes at `code`, for saying why a function was not hooked.
std::string FirstBytesText(const void* code, std::size_t count);

}  // namespace tamo::probe
