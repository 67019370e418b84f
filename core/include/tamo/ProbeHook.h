#pragma once
// The byte-level rules of the probe's hooks on 32-bit x86: which function entries may be moved to a
// trampoline, and the jumps that lead to the hook and back. Kept free of windows.h so they are tested
// on any host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamo {

constexpr std::size_t kJumpSize = 5;  // E9 and a 32-bit displacement

// The length of the entry sequence at `code` when it is one that this engine knows to move unchanged,
// 0 otherwise. Known are the hot-patch entry "mov edi,edi; push ebp; mov ebp,esp" (8B FF 55 8B EC) and
// the stack-aligning entry "lea ecx,[esp+4]; and esp,-16" (8D 4C 24 04 83 E4 F0) that Wine's
// non-hot-patch functions start with, and the system-call stub entry "mov eax,imm32" (B8 and the call's
// number) that every ntdll system call of Wine's i386 build starts with: whole instructions with no
// relative operand, at least a jump long.
std::size_t KnownPrologueLength(const std::uint8_t* code, std::size_t available);

// "jmp to" as it is written at address `from`.
std::array<std::uint8_t, kJumpSize> EncodeJump(std::uint32_t from, std::uint32_t to);

// A trampoline placed at `trampolineAddress`: the moved entry bytes, then a jump back to the first byte
// after them at `resumeAddress`.
std::vector<std::uint8_t> BuildTrampoline(const std::uint8_t* prologue, std::size_t length,
                                          std::uint32_t trampolineAddress, std::uint32_t resumeAddress);

}  // namespace tamo
