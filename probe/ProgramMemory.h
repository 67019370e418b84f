#pragma once
// What a watched program passes to a hooked call, read the way the system reads it: a pointer, a length
// or a structure that cannot be read is said so (tamo/ProgramArguments.h) instead of faulting inside the
// probe, and the hook then leaves the call to the real function, which gives the system's own status.
#include <windows.h>
#include <winternl.h>

#include <string>

#include "tamo/ProgramArguments.h"

namespace tamo::probe {

// Installs the handler that turns a fault of the probe's own argument copy into a failed read. Called
// once, before any hook is in; false when it cannot be had (the arguments are then read directly).
bool PrepareArgumentReads();

// This process's memory, read without ever faulting.
const IProgramMemory& ProgramMemory();

constexpr unsigned kPointerBytes = sizeof(void*);

inline TObjectAttributes ReadAttributes(const OBJECT_ATTRIBUTES* attributes) {
    return ReadObjectAttributes(ProgramMemory(), reinterpret_cast<std::uintptr_t>(attributes), kPointerBytes);
}

inline TCountedString ReadString(const UNICODE_STRING* string) {
    return ReadCountedString(ProgramMemory(), reinterpret_cast<std::uintptr_t>(string), kPointerBytes);
}

template <typename TValue>
TArgumentRead ReadValue(const void* address, TValue& value) {
    return ReadBytes(ProgramMemory(), reinterpret_cast<std::uintptr_t>(address), &value, sizeof value);
}

// A name read from the program, in the single-byte code page.
std::string NarrowText(const std::u16string& text);

// Thrown by the hooks' name builders when the program's name cannot be read: the hook then calls the
// real function without asking, so the program gets the status that the system gives it.
struct EUnreadableArgument {};

}  // namespace tamo::probe
