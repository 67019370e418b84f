#include "tamo/HookCode.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>

namespace tamo {
namespace {

constexpr std::size_t kLongestRelocated = 16;  // a branch made absolute: jcc short over an absolute jump

ZydisDecoder MakeDecoder(TMachine machine) {
    ZydisDecoder decoder;
    if (machine == TMachine::X64)
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    else
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    return decoder;
}

std::uint64_t Wrap(TMachine machine, std::uint64_t address) {
    return machine == TMachine::X86 ? (address & 0xFFFFFFFFu) : address;
}

std::string At(const char* what, std::size_t offset) {
    return std::string(what) + " at +" + std::to_string(offset);
}

// A function ends here: what follows is not reached through it.
bool EndsFunction(const ZydisDecodedInstruction& instruction) {
    switch (instruction.meta.category) {
        case ZYDIS_CATEGORY_RET:
        case ZYDIS_CATEGORY_UNCOND_BR:
        case ZYDIS_CATEGORY_INTERRUPT: return true;
        default: break;
    }
    return instruction.mnemonic == ZYDIS_MNEMONIC_UD2 || instruction.mnemonic == ZYDIS_MNEMONIC_UD0 ||
           instruction.mnemonic == ZYDIS_MNEMONIC_UD1;
}

const char* EndName(const ZydisDecodedInstruction& instruction) {
    switch (instruction.meta.category) {
        case ZYDIS_CATEGORY_RET: return "ret";
        case ZYDIS_CATEGORY_UNCOND_BR: return "jmp";
        case ZYDIS_CATEGORY_INTERRUPT: return "int";
        default: return "ud2";
    }
}

// Kernel-only instructions, and those that the system lets a program run only with I/O privilege.
bool Privileged(const ZydisDecodedInstruction& instruction) {
    if (instruction.attributes & ZYDIS_ATTRIB_IS_PRIVILEGED)
        return true;
    switch (instruction.mnemonic) {
        case ZYDIS_MNEMONIC_CLI:
        case ZYDIS_MNEMONIC_STI:
        case ZYDIS_MNEMONIC_HLT:
        case ZYDIS_MNEMONIC_IN:
        case ZYDIS_MNEMONIC_OUT:
        case ZYDIS_MNEMONIC_INSB:
        case ZYDIS_MNEMONIC_INSW:
        case ZYDIS_MNEMONIC_INSD:
        case ZYDIS_MNEMONIC_OUTSB:
        case ZYDIS_MNEMONIC_OUTSW:
        case ZYDIS_MNEMONIC_OUTSD: return true;
        default: return false;
    }
}

bool IsRipRelative(TMachine machine, const ZydisDecodedInstruction& instruction) {
    return machine == TMachine::X64 && (instruction.attributes & ZYDIS_ATTRIB_HAS_MODRM) &&
           instruction.raw.modrm.mod == 0 && instruction.raw.modrm.rm == 5;
}

// Sorts a decoded instruction at `address` into what relocating it needs; false when it cannot move.
bool Classify(TMachine machine, const ZydisDecodedInstruction& instruction, std::uint64_t address,
              TMovedInstruction& moved) {
    const std::uint64_t end = address + instruction.length;
    if (IsRipRelative(machine, instruction)) {
        moved.Kind = TMovedInstruction::TKind::RipRelative;
        moved.Target = end + static_cast<std::uint64_t>(instruction.raw.disp.value);
        moved.DisplacementOffset = instruction.raw.disp.offset;
        return instruction.raw.disp.size == 32;
    }
    if (!instruction.raw.imm[0].is_relative)
        return true;
    moved.Target = Wrap(machine, end + static_cast<std::uint64_t>(instruction.raw.imm[0].value.s));
    if (instruction.operand_width == 16)
        return false;  // a 16-bit branch cuts the instruction pointer to 16 bits
    const std::uint8_t opcode = instruction.opcode;
    switch (instruction.meta.category) {
        case ZYDIS_CATEGORY_CALL: moved.Kind = TMovedInstruction::TKind::Call; return true;
        case ZYDIS_CATEGORY_UNCOND_BR: moved.Kind = TMovedInstruction::TKind::Jump; return true;
        case ZYDIS_CATEGORY_COND_BR:
            moved.Kind = TMovedInstruction::TKind::ConditionalJump;
            moved.Condition = opcode & 0x0F;
            // jcc rel8 (70..7F) and jcc rel32 (0F 80..8F); loop and jrcxz have no long form
            return (instruction.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && opcode >= 0x70 && opcode <= 0x7F) ||
                   (instruction.opcode_map == ZYDIS_OPCODE_MAP_0F && opcode >= 0x80 && opcode <= 0x8F);
        default: return false;  // xbegin and the like
    }
}

bool RefersTo(const TMovedInstruction& moved) {
    return moved.Kind != TMovedInstruction::TKind::Copied;
}

void Refuse(TEntryPlan& plan, TEntryRefusal refusal, std::string detail) {
    plan.Refusal = refusal;
    plan.Detail = std::move(detail);
    plan.Moved.clear();
    plan.Covered = 0;
}

void PutAddress(std::uint8_t* at, std::uint64_t address) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(address >> (8 * i));
}

void PutRel32(std::uint8_t* at, std::uint64_t instructionEnd, std::uint64_t to) {
    const auto rel = static_cast<std::uint32_t>(to - instructionEnd);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(rel >> (8 * i));
}

void Append(std::vector<std::uint8_t>& code, const std::uint8_t* bytes, std::size_t size) {
    code.insert(code.end(), bytes, bytes + size);
}

std::int32_t ReadInt32(const std::uint8_t* at) {
    std::int32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

const char* EntryRefusalText(TEntryRefusal refusal) {
    switch (refusal) {
        case TEntryRefusal::None: return "movable";
        case TEntryRefusal::Unreadable: return "its code cannot be read";
        case TEntryRefusal::InvalidInstruction: return "an invalid instruction";
        case TEntryRefusal::PrivilegedInstruction: return "a privileged instruction";
        case TEntryRefusal::TooShort: return "the function is shorter than the patch";
        case TEntryRefusal::BranchIntoPatch: return "a branch into the bytes the patch covers";
        case TEntryRefusal::Unrelocatable: return "a relative instruction that cannot be moved";
        case TEntryRefusal::OutOfReach: return "a relative operand out of the trampoline's reach";
    }
    return "?";
}

bool Rel32Reaches(std::uint64_t instructionEnd, std::uint64_t to) {
    const auto distance = static_cast<std::int64_t>(to - instructionEnd);
    return distance >= INT32_MIN && distance <= INT32_MAX;
}

TEntryPlan PlanEntry(TMachine machine, const std::uint8_t* code, std::size_t readable, std::uint64_t address,
                     std::size_t patchSize) {
    TEntryPlan plan;
    if (code == nullptr || readable < patchSize) {
        Refuse(plan, TEntryRefusal::Unreadable, "");
        return plan;
    }
    const ZydisDecoder decoder = MakeDecoder(machine);
    std::size_t offset = 0;
    while (offset < patchSize) {
        ZydisDecodedInstruction instruction;
        if (!ZYAN_SUCCESS(
                ZydisDecoderDecodeInstruction(&decoder, nullptr, code + offset, readable - offset, &instruction))) {
            Refuse(plan, TEntryRefusal::InvalidInstruction, At("invalid instruction", offset));
            return plan;
        }
        if (Privileged(instruction)) {
            Refuse(plan, TEntryRefusal::PrivilegedInstruction, At("privileged instruction", offset));
            return plan;
        }
        TMovedInstruction moved;
        moved.Offset = offset;
        moved.Length = instruction.length;
        if (!Classify(machine, instruction, address + offset, moved)) {
            Refuse(plan, TEntryRefusal::Unrelocatable, At("relative instruction", offset));
            return plan;
        }
        moved.EndsFunction = EndsFunction(instruction);
        plan.Moved.push_back(moved);
        offset += instruction.length;
        if (moved.EndsFunction && offset < patchSize) {
            Refuse(plan, TEntryRefusal::TooShort, At(EndName(instruction), offset - instruction.length));
            return plan;
        }
    }
    plan.Covered = offset;

    // Nothing may land inside the patch, nor loop back to the entry: there it would reach the hook again.
    const auto inside = [&](std::uint64_t target) {
        return target >= address && target < Wrap(machine, address + plan.Covered);
    };
    for (const TMovedInstruction& moved : plan.Moved) {
        if (RefersTo(moved) && inside(moved.Target)) {
            const std::size_t at = moved.Offset;
            Refuse(plan, TEntryRefusal::BranchIntoPatch, At("reference into the patch", at));
            return plan;
        }
    }
    const std::size_t scanEnd = std::min(readable, std::max(kEntryScanSize, plan.Covered));
    while (offset < scanEnd) {
        ZydisDecodedInstruction instruction;
        if (!ZYAN_SUCCESS(
                ZydisDecoderDecodeInstruction(&decoder, nullptr, code + offset, scanEnd - offset, &instruction)) ||
            instruction.mnemonic == ZYDIS_MNEMONIC_INT3)
            break;  // padding or data: the function's code ends before
        TMovedInstruction later;
        if (Classify(machine, instruction, address + offset, later) && RefersTo(later) && inside(later.Target)) {
            Refuse(plan, TEntryRefusal::BranchIntoPatch, At("branch back into the patch", offset));
            return plan;
        }
        offset += instruction.length;
    }
    return plan;
}

TThunk ReadThunk(TMachine machine, const std::uint8_t* code, std::size_t readable, std::uint64_t address) {
    TThunk thunk;
    if (code == nullptr)
        return thunk;
    if (readable >= 2 && code[0] == 0xEB) {
        thunk.Kind = TThunk::TKind::Direct;
        thunk.Destination = Wrap(machine, address + 2 + static_cast<std::uint64_t>(static_cast<std::int8_t>(code[1])));
    } else if (readable >= 5 && code[0] == 0xE9) {
        thunk.Kind = TThunk::TKind::Direct;
        thunk.Destination = Wrap(machine, address + 5 + static_cast<std::uint64_t>(ReadInt32(code + 1)));
    } else if (readable >= 6 && code[0] == 0xFF && code[1] == 0x25) {
        thunk.Kind = TThunk::TKind::ThroughSlot;
        if (machine == TMachine::X64)  // [rip+disp32]
            thunk.Destination = address + 6 + static_cast<std::uint64_t>(ReadInt32(code + 2));
        else  // [disp32]
            thunk.Destination = static_cast<std::uint32_t>(ReadInt32(code + 2));
    } else if (machine == TMachine::X64 && readable >= 7 && code[0] == 0x48 && code[1] == 0xFF && code[2] == 0x25) {
        thunk.Kind = TThunk::TKind::ThroughSlot;
        thunk.Destination = address + 7 + static_cast<std::uint64_t>(ReadInt32(code + 3));
    }
    return thunk;
}

std::size_t TrampolineSizeBound(const TEntryPlan& plan) {
    std::size_t size = kAbsoluteJumpSize;
    for (const TMovedInstruction& moved : plan.Moved) size += std::max(moved.Length, kLongestRelocated);
    return size;
}

TTrampoline BuildTrampoline(TMachine machine, const TEntryPlan& plan, const std::uint8_t* code, std::uint64_t address,
                            std::uint64_t at) {
    TTrampoline trampoline;
    std::vector<std::uint8_t>& out = trampoline.Code;
    const bool x64 = machine == TMachine::X64;
    const auto refuse = [&](TEntryRefusal refusal, std::string detail) {
        trampoline.Refusal = refusal;
        trampoline.Detail = std::move(detail);
        trampoline.Code.clear();
        trampoline.Offsets.clear();
        return trampoline;
    };
    // A jump from `here` to `to`: rel32 where it reaches (always on x86), else absolute.
    const auto jump = [&](std::uint64_t here, std::uint64_t to) {
        if (!x64 || Rel32Reaches(here + kRelativeJumpSize, to)) {
            const auto bytes = EncodeRelativeJump(here, to);
            Append(out, bytes.data(), bytes.size());
        } else {
            const auto bytes = EncodeAbsoluteJump(to);
            Append(out, bytes.data(), bytes.size());
        }
    };
    if (plan.Refusal != TEntryRefusal::None || plan.Moved.empty())
        return refuse(TEntryRefusal::Unreadable, "nothing to move");
    for (const TMovedInstruction& moved : plan.Moved) {
        trampoline.Offsets.emplace_back(moved.Offset, out.size());
        const std::uint64_t here = Wrap(machine, at + out.size());
        const std::uint8_t* bytes = code + moved.Offset;
        switch (moved.Kind) {
            case TMovedInstruction::TKind::Copied: Append(out, bytes, moved.Length); break;
            case TMovedInstruction::TKind::RipRelative: {
                const std::uint64_t end = here + moved.Length;
                if (!Rel32Reaches(end, moved.Target))
                    return refuse(TEntryRefusal::OutOfReach, At("RIP-relative operand", moved.Offset));
                const std::size_t start = out.size();
                Append(out, bytes, moved.Length);
                PutRel32(out.data() + start + moved.DisplacementOffset, end, moved.Target);
                break;
            }
            case TMovedInstruction::TKind::Jump: jump(here, moved.Target); break;
            case TMovedInstruction::TKind::Call:
                if (!x64 || Rel32Reaches(here + 5, moved.Target)) {
                    std::uint8_t call[5] = {0xE8};
                    PutRel32(call + 1, here + 5, moved.Target);
                    Append(out, call, sizeof call);
                } else {
                    // call [rip+2]; jmp +8; the address: returns to the next moved instruction
                    std::uint8_t call[16] = {0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08};
                    PutAddress(call + 8, moved.Target);
                    Append(out, call, sizeof call);
                }
                break;
            case TMovedInstruction::TKind::ConditionalJump:
                if (!x64 || Rel32Reaches(here + 6, moved.Target)) {
                    std::uint8_t branch[6] = {0x0F, static_cast<std::uint8_t>(0x80 | moved.Condition)};
                    PutRel32(branch + 2, here + 6, moved.Target);
                    Append(out, branch, sizeof branch);
                } else {
                    // the opposite condition skips an absolute jump to the target
                    const std::uint8_t skip[2] = {static_cast<std::uint8_t>(0x70 | (moved.Condition ^ 1)),
                                                  static_cast<std::uint8_t>(kAbsoluteJumpSize)};
                    Append(out, skip, sizeof skip);
                    const auto far = EncodeAbsoluteJump(moved.Target);
                    Append(out, far.data(), far.size());
                }
                break;
        }
    }
    if (!plan.Moved.back().EndsFunction)
        jump(Wrap(machine, at + out.size()), Wrap(machine, address + plan.Covered));
    return trampoline;
}

std::array<std::uint8_t, kRelativeJumpSize> EncodeRelativeJump(std::uint64_t from, std::uint64_t to) {
    std::array<std::uint8_t, kRelativeJumpSize> bytes = {0xE9};
    PutRel32(bytes.data() + 1, from + kRelativeJumpSize, to);
    return bytes;
}

std::array<std::uint8_t, kAbsoluteJumpSize> EncodeAbsoluteJump(std::uint64_t to) {
    std::array<std::uint8_t, kAbsoluteJumpSize> bytes = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    PutAddress(bytes.data() + 6, to);
    return bytes;
}

THotPatch HotPatchForm(TMachine machine, const std::uint8_t* code, std::size_t before, std::size_t after) {
    if (code == nullptr)
        return THotPatch::None;
    if (machine == TMachine::X86) {
        if (before < kHotPatchPaddingSize || after < 2 || code[0] != 0x8B || code[1] != 0xFF)
            return THotPatch::None;
        for (std::size_t i = 1; i <= kHotPatchPaddingSize; ++i) {
            const std::uint8_t pad = code[-static_cast<std::ptrdiff_t>(i)];
            if (pad != 0xCC && pad != 0x90)
                return THotPatch::None;  // someone else's bytes: the jump would overwrite them
        }
        return THotPatch::ShortJumpBack;
    }
    static const std::uint8_t kNop[kPaddedNopSize] = {0x48, 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00};
    if (before < kPaddedNopPaddingSize || after < kPaddedNopSize || std::memcmp(code, kNop, kPaddedNopSize) != 0)
        return THotPatch::None;
    for (std::size_t i = 1; i <= kPaddedNopPaddingSize; ++i) {
        if (code[-static_cast<std::ptrdiff_t>(i)] != 0xCC)
            return THotPatch::None;
    }
    return THotPatch::PaddedNop;
}

std::array<std::uint8_t, kHotPatchPaddingSize + 2> EncodeShortJumpBackHook(std::uint32_t entry, std::uint32_t detour) {
    std::array<std::uint8_t, kHotPatchPaddingSize + 2> bytes{};
    const auto jump = EncodeRelativeJump(entry - kHotPatchPaddingSize, detour);
    std::memcpy(bytes.data(), jump.data(), jump.size());
    bytes[kHotPatchPaddingSize] = 0xEB;  // jmp short to the padding's jump
    bytes[kHotPatchPaddingSize + 1] = static_cast<std::uint8_t>(-static_cast<int>(kHotPatchPaddingSize + 2));
    return bytes;
}

std::array<std::uint8_t, kPaddedNopPaddingSize + kPaddedNopSize> EncodePaddedEntryHook(std::uint64_t detour) {
    std::array<std::uint8_t, kPaddedNopPaddingSize + kPaddedNopSize> bytes{};
    PutAddress(bytes.data(), detour);
    // The jump's operand counts from the end of its 6 bytes: -14 is the start of the padding.
    const std::uint8_t jump[] = {0xFF, 0x25, 0xF2, 0xFF, 0xFF, 0xFF, 0x66, 0x90};
    std::memcpy(bytes.data() + kPaddedNopPaddingSize, jump, sizeof jump);
    return bytes;
}

}  // namespace tamo
