#pragma once
// Redirects a function to a hook by writing a jump over its first bytes; the bytes moved away run in a
// trampoline that then jumps back, so the hook can still call the real function.
#include <windows.h>

#include <string>

namespace tamo::probe {

enum class THookResult {
    Hooked,
    NotFound,      // no such module or export
    UnknownEntry,  // the first bytes are not an entry this engine knows to move: left untouched
    NoMemory,      // no executable memory for the trampoline
    NotWritable,   // the code could not be made writable
};

// Hooks `target` so that calls reach `detour`; `*original` then points at a trampoline that runs the
// real function. Call it while no other thread can be inside `target`'s first bytes (the watched
// program is still suspended). Hooks stay for the life of the process.
THookResult InstallHook(void* target, void* detour, void** original);

// The same for an export of a loaded module.
THookResult InstallHook(const char* module, const char* function, void* detour, void** original);

// "8B FF 55 8B EC ..." : the first bytes at `code`, for saying why a function was not hooked.
std::string FirstBytesText(const void* code, std::size_t count);

const char* HookResultText(THookResult result);

}  // namespace tamo::probe
