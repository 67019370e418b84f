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
    bool IsCall = false;                 // a call of any form: its return address lies in the trampoline
    // x86-64: a RIP-relative operand that can be rewritten when the trampoline cannot reach it:
    // lea reg,[rip+x] (LoadAddress) and mov reg,[rip+x] (Load) through their own destination register;
    // any other data operand of an instruction that uses neither the stack nor the register through a
    // register it does not use, saved on the stack around it (ThroughScratch).
    enum class TRewrite {
        None,
        LoadAddress,
        Load,
        ThroughScratch,
    };
    TRewrite Rewrite = TRewrite::None;
    std::uint8_t Register = 0;    // the destination, or the scratch register, 0 to 15
    bool Wide = false;            // a 64-bit destination
    std::size_t ModrmOffset = 0;  // ThroughScratch: where its ModRM byte is
    int RexOffset = -1;           // ThroughScratch: where its REX prefix is, -1 when it has none
};

// What decoding an entry found: the whole instructions that cover the patch, or why they cannot move.
struct TEntryPlan {
    TEntryRefusal Refusal = TEntryRefusal::None;
    std::string Detail;       // names the instruction refused: "ret at +3"
    std::size_t Covered = 0;  // bytes moved: the patch and the rest of the last instruction it touches
    std::vector<TMovedInstruction> Moved;
};

// What is known of the function from outside its bytes.
struct TFunctionBounds {
    // From the entry, where the next function starts (x86-64: the module's exception directory); 0 when
    // unknown, and then padding after a short function must end at the next 16-byte boundary.
    std::size_t NextStart = 0;
};

// Decodes `code`, of which `readable` bytes can be read and which runs at `address`, until whole
// instructions cover `patchSize` bytes, then on to the function's end (at most kEntryScanSize) for
// branches back into them. A function that ends before the patch does is planned when what follows it
// up to the patch's end is padding that no function owns: the patch then covers that padding.
TEntryPlan PlanEntry(TMachine machine, const std::uint8_t* code, std::size_t readable, std::uint64_t address,
                     std::size_t patchSize, const TFunctionBounds& bounds = {});

// Padding between functions: int3, nop and the compilers' multi-byte no-ops.
bool IsPadding(TMachine machine, const std::uint8_t* code, std::size_t readable, std::size_t* length);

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
    std::size_t MovedEnd = 0;  // where the copies end in Code: the jump back, if any, starts there
};

// The moved instructions of `plan`, relocated to run at `at`, then a jump back to the first byte after
// them. On x86-64 a trampoline out of rel32 reach of the entry turns branches into absolute ones,
// rewrites the RIP-relative operands it cannot reach that can be rewritten (TMovedInstruction::TRewrite)
// and refuses the others (a call or jump through memory).
TTrampoline BuildTrampoline(TMachine machine, const TEntryPlan& plan, const std::uint8_t* code, std::uint64_t address,
                            std::uint64_t at);

// x86-64: the unwind information (UNWIND_INFO, version 1, no handler) of a trampoline built for `plan`,
// from the function's own: `info` (`size` bytes), which describes code that starts `entryOffset`
// bytes before the entry. Each unwind code of a moved prologue instruction is moved to the end of its
// copy, those done before the entry apply from the trampoline's start, and those of the function's
// later instructions are left out: an exception raised in the callee of a moved call, and every stack
// walk, unwind through the trampoline as through the function at that point. Empty when it cannot be
// described (chained or unknown unwind codes).
std::vector<std::uint8_t> TrampolineUnwindInfo(const std::uint8_t* info, std::size_t size, std::size_t entryOffset,
                                               const TEntryPlan& plan, const TTrampoline& trampoline);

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
