#pragma once
// The byte-level rules of the probe's hooks on 32-bit x86 and x86-64: a function's first instructions,
// decoded with Zydis, are moved whole into a trampoline, relocated where they refer to their own
// address, and replaced by a jump to the hook. Kept free of windows.h so they are tested on any host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamo {

enum class TMachine {
    X86,
    X64,
};

constexpr std::size_t kRelativeJumpSize = 5;      // E9 and a 32-bit displacement
constexpr std::size_t kAbsoluteJumpSize = 14;     // jmp [rip+0] and the 8-byte address after it (x86-64)
constexpr std::size_t kHotPatchPaddingSize = 5;   // the free bytes before a 32-bit hot-patch entry
constexpr std::size_t kPaddedNopPaddingSize = 8;  // the CC bytes before Wine's x86-64 padded entry
constexpr std::size_t kPaddedNopSize = 8;         // its no-op, lea rsp,[rsp+0]
// Bytes decoded from an entry, for the moved instructions and the branches back into them.
constexpr std::size_t kEntryScanSize = 64;

enum class TEntryRefusal {
    None,
    Unreadable,          // fewer readable bytes than the patch covers
    InvalidInstruction,  // not an instruction of this machine
    PrivilegedInstruction,
    TooShort,         // the function ends (ret, jmp, int3) before the patch does
    BranchIntoPatch,  // a branch or a reference lands inside the bytes the patch covers
    Unrelocatable,    // a relative instruction that cannot run elsewhere (loop, jrcxz, 16-bit branch)
    OutOfReach,       // a relative operand that the trampoline's place cannot reach
};

const char* EntryRefusalText(TEntryRefusal refusal);

struct TMovedInstruction {
    enum class TKind {
        Copied,           // runs anywhere as it is
        Jump,             // jmp rel8/rel32
        Call,             // call rel32
        ConditionalJump,  // jcc rel8/rel32
        RipRelative,      // a memory operand [rip+disp32]
    };
    std::size_t Offset = 0;  // from the entry
    std::size_t Length = 0;
    TKind Kind = TKind::Copied;
    std::uint64_t Target = 0;            // the branch's destination or the operand's address
    std::uint8_t Condition = 0;          // a conditional jump's condition, 0 to 15
    std::size_t DisplacementOffset = 0;  // a RIP-relative operand's disp32, from the instruction's start
    bool EndsFunction = false;           // ret, jmp or int: nothing after it is reached through it
};

// What decoding an entry found: the whole instructions that cover the patch, or why they cannot move.
struct TEntryPlan {
    TEntryRefusal Refusal = TEntryRefusal::None;
    std::string Detail;       // names the instruction refused: "ret at +3"
    std::size_t Covered = 0;  // bytes moved: the patch and the rest of the last instruction it touches
    std::vector<TMovedInstruction> Moved;
};

// Decodes `code`, of which `readable` bytes can be read and which runs at `address`, until whole
// instructions cover `patchSize` bytes, then on to kEntryScanSize for branches back into them.
TEntryPlan PlanEntry(TMachine machine, const std::uint8_t* code, std::size_t readable, std::uint64_t address,
                     std::size_t patchSize);

// An entry that only jumps elsewhere: E9, EB, or FF 25 (48 FF 25) through a pointer slot.
struct TThunk {
    enum class TKind {
        None,
        Direct,       // Destination is the function
        ThroughSlot,  // Destination is the address of the pointer to the function
    };
    TKind Kind = TKind::None;
    std::uint64_t Destination = 0;
};
TThunk ReadThunk(TMachine machine, const std::uint8_t* code, std::size_t readable, std::uint64_t address);

// The most bytes that BuildTrampoline writes for `plan`, wherever it is placed.
std::size_t TrampolineSizeBound(const TEntryPlan& plan);

struct TTrampoline {
    TEntryRefusal Refusal = TEntryRefusal::None;
    std::string Detail;
    std::vector<std::uint8_t> Code;
    // For each moved instruction: its offset from the entry and its copy's offset in Code, so that a
    // thread stopped on it can be moved to the copy.
    std::vector<std::pair<std::size_t, std::size_t>> Offsets;
};

// The moved instructions of `plan`, relocated to run at `at`, then a jump back to the first byte after
// them. On x86-64 a trampoline out of rel32 reach of the entry turns branches into absolute ones, and
// refuses a RIP-relative operand it cannot reach.
TTrampoline BuildTrampoline(TMachine machine, const TEntryPlan& plan, const std::uint8_t* code, std::uint64_t address,
                            std::uint64_t at);

// Whether a rel32 written at `from` (its instruction ending at `from` + `length`) reaches `to`.
bool Rel32Reaches(std::uint64_t instructionEnd, std::uint64_t to);

// "jmp to" as it is written at address `from`.
std::array<std::uint8_t, kRelativeJumpSize> EncodeRelativeJump(std::uint64_t from, std::uint64_t to);
// "jmp [rip+0]" followed by the target's address: reaches any address and changes no register.
std::array<std::uint8_t, kAbsoluteJumpSize> EncodeAbsoluteJump(std::uint64_t to);

// The hot-patch forms that need no trampoline, preferred where they are present.
enum class THotPatch {
    None,
    // 32-bit: "mov edi,edi" (8B FF) after 5 bytes of CC or 90 padding. The padding takes a jump to the
    // hook and the two-byte no-op becomes "jmp short -7" (EB F9); the real function starts past it.
    ShortJumpBack,
    // x86-64, Wine's: 8 CC bytes, then "lea rsp,[rsp+0]". The padding takes the hook's address and the
    // no-op becomes "jmp [rip-14]"; the real function starts past it.
    PaddedNop,
};
// `before` bytes before `code` and `after` bytes from it are readable.
THotPatch HotPatchForm(TMachine machine, const std::uint8_t* code, std::size_t before, std::size_t after);

// What a 32-bit hot-patch entry becomes, from 5 bytes before it through its two-byte no-op.
std::array<std::uint8_t, kHotPatchPaddingSize + 2> EncodeShortJumpBackHook(std::uint32_t entry, std::uint32_t detour);
// What a padded entry's 16 bytes, padding included, become: the detour's address, then
// "jmp [rip-14]" (FF 25 F2 FF FF FF) and a two-byte nop over the rest of the no-op.
std::array<std::uint8_t, kPaddedNopPaddingSize + kPaddedNopSize> EncodePaddedEntryHook(std::uint64_t detour);

}  // namespace tamo
