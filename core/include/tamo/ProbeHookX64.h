#pragma once
// The byte-level rules of the probe's hooks on x86-64: the two entry shapes that this engine knows, and
// the code written over them and into trampolines. Kept free of windows.h so they are tested on any host.
//
// Padded entry: 8 bytes of CC padding, then the 8-byte no-op "lea rsp,[rsp+0]" (48 8D A4 24 00 00 00 00).
// The hook keeps the detour's address in the padding and turns the no-op into "jmp [rip-14]"; the real
// function is then reached past the no-op, so it needs no trampoline.
//
// System-call stub: "mov r10,rcx; mov eax,ID; test byte [7FFE0308h],1; jne +3; syscall; ret". Its first
// 16 bytes hold no relative operand, so they run unchanged in a trampoline that jumps back to the jne.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamo {

enum class TX64Entry {
    Unknown,
    PaddedNop,
    SystemCallStub,
};

constexpr std::size_t kX64PaddingSize = 8;        // the CC bytes before a padded entry
constexpr std::size_t kX64NopSize = 8;            // the no-op that a padded entry begins with
constexpr std::size_t kX64StubMovedSize = 16;     // the stub's bytes that move to a trampoline
constexpr std::size_t kX64StubSize = 21;          // the whole stub, through its ret
constexpr std::size_t kX64AbsoluteJumpSize = 14;  // jmp [rip+0] and the 8-byte address after it

// The shape of the entry at `code`: `before` bytes before it and `after` bytes from it are readable.
TX64Entry X64EntryShape(const std::uint8_t* code, std::size_t before, std::size_t after);

// What a padded entry's 16 bytes, padding included, become: the detour's address, then
// "jmp [rip-14]" (FF 25 F2 FF FF FF) and a two-byte nop over the rest of the no-op.
std::array<std::uint8_t, kX64PaddingSize + kX64NopSize> EncodePaddedEntryHook(std::uint64_t detour);

// "jmp [rip+0]" followed by the target's address: reaches any address and changes no register.
std::array<std::uint8_t, kX64AbsoluteJumpSize> EncodeAbsoluteJump(std::uint64_t to);

// What a stub's first 16 bytes become: an absolute jump to the detour and two int3 bytes.
std::array<std::uint8_t, kX64StubMovedSize> EncodeStubHook(std::uint64_t detour);

// The trampoline of a stub: its first 16 bytes unchanged, then an absolute jump back to `resumeAddress`
// (the stub's address plus 16). The same bytes wherever it is placed.
std::vector<std::uint8_t> BuildStubTrampoline(const std::uint8_t* stub, std::uint64_t resumeAddress);

}  // namespace tamo
