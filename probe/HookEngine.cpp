#include "HookEngine.h"

#include <cstdint>
#include <cstring>

#include "TrampolineSlots.h"
#include "tamo/ProbeHook.h"

namespace tamo::probe {
namespace {

// kTrampolineSlotSize: the longest known entry plus a jump back, rounded up
constexpr std::size_t kTrampolineSlot = kTrampolineSlotSize;
constexpr std::size_t kPoolSize = 4096;

// One page of trampolines at a time, never freed: a hooked function may be called until the end.
// Only the thread that installs the hooks touches the pool.
struct TTrampolinePool {
    std::uint8_t* Page = nullptr;
    std::size_t Used = kPoolSize;

    std::uint8_t* Take() {
        if (Used + kTrampolineSlot > kPoolSize) {
            Page = static_cast<std::uint8_t*>(
                ::VirtualAlloc(nullptr, kPoolSize, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
            if (!Page)
                return nullptr;
            Used = 0;
        }
        std::uint8_t* slot = Page + Used;
        Used += kTrampolineSlot;
        return slot;
    }
};

TTrampolinePool g_pool;

#if !defined(__x86_64__)
std::uint32_t Address(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
#endif

}  // namespace

std::uint8_t* TakeTrampolineSlot() {
    return g_pool.Take();
}

#if !defined(__x86_64__)  // HookEngineX64.cpp has the x86-64 engine
THookResult InstallHook(void* target, void* detour, void** original) {
    if (!target)
        return THookResult::NotFound;
    auto* code = static_cast<std::uint8_t*>(target);
    // Longest known entry; the code after it belongs to the same function and is readable.
    const std::size_t length = KnownPrologueLength(code, 8);
    if (length < kJumpSize)
        return THookResult::UnknownEntry;

    std::uint8_t* trampoline = g_pool.Take();
    if (!trampoline)
        return THookResult::NoMemory;
    const auto moved = BuildTrampoline(code, length, Address(trampoline), Address(code + length));
    std::memcpy(trampoline, moved.data(), moved.size());
    ::FlushInstructionCache(::GetCurrentProcess(), trampoline, moved.size());

    DWORD oldProtect = 0;
    if (!::VirtualProtect(code, length, PAGE_EXECUTE_READWRITE, &oldProtect))
        return THookResult::NotWritable;
    // The trampoline is ready before the first caller can take the jump.
    *original = trampoline;
    const auto jump = EncodeJump(Address(code), Address(detour));
    std::memcpy(code, jump.data(), jump.size());
    for (std::size_t i = kJumpSize; i < length; ++i)
        code[i] = 0xCC;  // never reached: the jump skips them, the trampoline runs them
    ::VirtualProtect(code, length, oldProtect, &oldProtect);
    ::FlushInstructionCache(::GetCurrentProcess(), code, length);
    return THookResult::Hooked;
}
#endif

THookResult InstallHook(const char* module, const char* function, void* detour, void** original) {
    HMODULE handle = ::GetModuleHandleA(module);
    if (!handle)
        return THookResult::NotFound;
    return InstallHook(reinterpret_cast<void*>(::GetProcAddress(handle, function)), detour, original);
}

std::string FirstBytesText(const void* code, std::size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    const auto* bytes = static_cast<const std::uint8_t*>(code);
    for (std::size_t i = 0; bytes && i < count; ++i) {
        if (i)
            text += ' ';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

const char* HookResultText(THookResult result) {
    switch (result) {
        case THookResult::Hooked: return "hooked";
        case THookResult::NotFound: return "not found";
        case THookResult::UnknownEntry: return "its first bytes are not an entry that can be moved";
        case THookResult::NoMemory: return "no memory for its trampoline";
        case THookResult::NotWritable: return "its code could not be made writable";
    }
    return "?";
}

}  // namespace tamo::probe
