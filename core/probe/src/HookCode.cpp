#include "tamo/HookCode.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>

namespace tamo {
namespace {

// A branch made absolute (jcc short over an absolute jump), or an operand through a scratch register
// (push, mov imm64, the instruction without its disp32, pop).
constexpr std::size_t kLongestRelocated = 24;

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
    moved.IsCall = instruction.meta.category == ZYDIS_CATEGORY_CALL;
    if (IsRipRelative(machine, instruction)) {
        moved.Kind = TMovedInstruction::TKind::RipRelative;
        moved.Target = end + static_cast<std::uint64_t>(instruction.raw.disp.value);
        moved.DisplacementOffset = instruction.raw.disp.offset;
        // lea or mov to a general register, no prefix but REX: the address can go through that register.
        const bool rex = (instruction.attributes & ZYDIS_ATTRIB_HAS_REX) != 0;
        if (instruction.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT &&
            (instruction.opcode == 0x8D || instruction.opcode == 0x8B) &&
            (instruction.operand_width == 64 || instruction.operand_width == 32) &&
            instruction.length == (rex ? 7 : 6) && instruction.raw.disp.offset == (rex ? 3 : 2)) {
            moved.Rewrite = instruction.opcode == 0x8D ? TMovedInstruction::TRewrite::LoadAddress
                                                       : TMovedInstruction::TRewrite::Load;
            moved.Register = static_cast<std::uint8_t>(instruction.raw.modrm.reg | (instruction.raw.rex.R << 3));
            moved.Wide = instruction.operand_width == 64;
        }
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

// An instruction whose RIP-relative data operand can go through a register saved around it: a legacy
// encoding that neither branches nor uses the stack, and leaves one of rax..rdi unused.
void FindScratch(const std::uint8_t* code, std::size_t length, TMovedInstruction& moved) {
    ZydisDecoder decoder = MakeDecoder(TMachine::X64);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code, length, &instruction, operands)) ||
        instruction.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY || instruction.length < 6)
        return;
    switch (instruction.meta.category) {
        case ZYDIS_CATEGORY_CALL:
        case ZYDIS_CATEGORY_UNCOND_BR:
        case ZYDIS_CATEGORY_COND_BR:
        case ZYDIS_CATEGORY_RET:
        case ZYDIS_CATEGORY_PUSH:
        case ZYDIS_CATEGORY_POP: return;
        default: break;
    }
    bool used[8] = {};
    const auto use = [&](ZydisRegister reg) {
        if (reg == ZYDIS_REGISTER_NONE || reg == ZYDIS_REGISTER_RIP)
            return true;
        const ZydisRegister wide = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg);
        if (wide == ZYDIS_REGISTER_RSP)
            return false;
        if (wide >= ZYDIS_REGISTER_RAX && wide <= ZYDIS_REGISTER_RDI)
            used[wide - ZYDIS_REGISTER_RAX] = true;
        return true;
    };
    for (std::size_t i = 0; i < instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = operands[i];
        const bool ok = operand.type == ZYDIS_OPERAND_TYPE_REGISTER ? use(operand.reg.value)
                        : operand.type == ZYDIS_OPERAND_TYPE_MEMORY ? use(operand.mem.base) && use(operand.mem.index)
                                                                    : true;
        if (!ok)
            return;  // the stack: a push of the scratch register would move it
    }
    for (const std::uint8_t reg : {0, 1, 2, 3, 6, 7}) {  // no SIB or displacement needed for these as a base
        if (!used[reg]) {
            moved.Rewrite = TMovedInstruction::TRewrite::ThroughScratch;
            moved.Register = reg;
            moved.ModrmOffset = instruction.raw.modrm.offset;
            moved.RexOffset = (instruction.attributes & ZYDIS_ATTRIB_HAS_REX) ? instruction.raw.rex.offset : -1;
            return;
        }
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

// A RIP-relative lea or mov made absolute through its destination: mov reg,imm64, then for a load
// mov reg,[reg] (at its width: a 32-bit load clears the upper half as the original did). Any other
// operand: push scratch; mov scratch,imm64; the instruction on [scratch]; pop scratch (no flag changes,
// and below the stack pointer nothing is kept on x86-64 Windows).
void AppendRewrite(std::vector<std::uint8_t>& out, const TMovedInstruction& moved, const std::uint8_t* bytes) {
    const std::uint8_t low = moved.Register & 7;
    if (moved.Rewrite == TMovedInstruction::TRewrite::ThroughScratch) {
        out.push_back(static_cast<std::uint8_t>(0x50 + low));
        std::uint8_t movAbs[10] = {0x48, static_cast<std::uint8_t>(0xB8 + low)};
        PutAddress(movAbs + 2, moved.Target);
        Append(out, movAbs, sizeof movAbs);
        const std::size_t start = out.size();
        Append(out, bytes, moved.ModrmOffset);
        if (moved.RexOffset >= 0)
            out[start + static_cast<std::size_t>(moved.RexOffset)] &= 0xFE;  // REX.B: the base is rax..rdi
        out.push_back(static_cast<std::uint8_t>((bytes[moved.ModrmOffset] & 0x38) | low));  // mod 00: [reg]
        Append(out, bytes + moved.DisplacementOffset + 4, moved.Length - moved.DisplacementOffset - 4);
        out.push_back(static_cast<std::uint8_t>(0x58 + low));
        return;
    }
    const std::uint8_t high = moved.Register >> 3;
    if (moved.Rewrite == TMovedInstruction::TRewrite::LoadAddress && !moved.Wide) {
        // a 32-bit lea keeps the address's low half
        if (high)
            out.push_back(0x41);
        out.push_back(static_cast<std::uint8_t>(0xB8 + low));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(moved.Target >> (8 * i)));
        return;
    }
    std::uint8_t movAbs[10] = {static_cast<std::uint8_t>(0x48 | high), static_cast<std::uint8_t>(0xB8 + low)};
    PutAddress(movAbs + 2, moved.Target);
    Append(out, movAbs, sizeof movAbs);
    if (moved.Rewrite != TMovedInstruction::TRewrite::Load)
        return;
    const std::uint8_t rex = static_cast<std::uint8_t>((moved.Wide ? 0x48 : 0x40) | (high << 2) | high);
    if (rex != 0x40)
        out.push_back(rex);
    out.push_back(0x8B);
    if (low == 4) {  // [rsp] and [r12] need a SIB byte
        out.push_back(static_cast<std::uint8_t>(0x04 | (low << 3)));
        out.push_back(0x24);
    } else if (low == 5) {  // [rbp] and [r13] without displacement would be [rip]
        out.push_back(static_cast<std::uint8_t>(0x45 | (low << 3)));
        out.push_back(0x00);
    } else {
        out.push_back(static_cast<std::uint8_t>((low << 3) | low));
    }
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

bool IsPadding(TMachine machine, const std::uint8_t* code, std::size_t readable, std::size_t* length) {
    if (code == nullptr || readable == 0)
        return false;
    const ZydisDecoder decoder = MakeDecoder(machine);
    ZydisDecodedInstruction instruction;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, code, readable, &instruction)))
        return false;
    if (length)
        *length = instruction.length;
    if (instruction.mnemonic == ZYDIS_MNEMONIC_INT3 || instruction.mnemonic == ZYDIS_MNEMONIC_NOP)
        return true;
    if (machine != TMachine::X86 || !(instruction.attributes & ZYDIS_ATTRIB_HAS_MODRM) ||
        instruction.opcode_map != ZYDIS_OPCODE_MAP_DEFAULT)
        return false;
    // Older assemblers' 32-bit fill: mov esi,esi, and lea esi,[esi+0] with or without an index-free SIB.
    const auto& modrm = instruction.raw.modrm;
    // mov edi,edi (8B FF) is where a hot-patchable function starts, not fill.
    if ((instruction.opcode == 0x89 || instruction.opcode == 0x8B) && modrm.mod == 3)
        return modrm.reg == modrm.rm && !(instruction.opcode == 0x8B && modrm.reg == 7);
    if (instruction.opcode != 0x8D || modrm.mod == 3 || instruction.raw.disp.value != 0)
        return false;
    if (modrm.rm == 4)
        return instruction.raw.sib.index == 4 && instruction.raw.sib.base == modrm.reg &&
               !(modrm.mod == 0 && instruction.raw.sib.base == 5);
    return !(modrm.mod == 0 && modrm.rm == 5) && modrm.rm == modrm.reg;
}

namespace {

// Whether the bytes from `end` to `patchEnd` (offsets from the entry) are padding that no function owns:
// the next function starts at or after `patchEnd`, by the module's exception directory where it is
// known, else at the next 16-byte boundary, where compilers align it.
bool PaddedUpTo(TMachine machine, const std::uint8_t* code, std::size_t readable, std::uint64_t address,
                std::size_t end, std::size_t patchEnd, const TFunctionBounds& bounds, std::string& why) {
    const std::size_t nextStart = bounds.NextStart != 0
                                      ? bounds.NextStart
                                      : static_cast<std::size_t>(((address + end + 15) & ~std::uint64_t{15}) - address);
    if (patchEnd > nextStart) {
        why = ", the next function at +" + std::to_string(nextStart);
        return false;
    }
    std::size_t at = end;
    for (; at < patchEnd;) {
        std::size_t length = 0;
        if (!IsPadding(machine, code + at, readable - at, &length)) {
            why = ", code at +" + std::to_string(at);
            return false;
        }
        at += length;
    }
    // The padding just before a hot-patch entry is that function's: its hook goes there.
    const std::size_t hotPatchArea = machine == TMachine::X86 ? kHotPatchPaddingSize : kPaddedNopPaddingSize;
    for (std::size_t length = 0; at < readable && at < patchEnd + hotPatchArea;) {
        if (HotPatchForm(machine, code + at, at, readable - at) != THotPatch::None) {
            why = ", the hot-patch padding of the function at +" + std::to_string(at);
            return false;
        }
        if (!IsPadding(machine, code + at, readable - at, &length))
            break;
        at += length;
    }
    return true;
}

}  // namespace

TEntryPlan PlanEntry(TMachine machine, const std::uint8_t* code, std::size_t readable, std::uint64_t address,
                     std::size_t patchSize, const TFunctionBounds& bounds) {
    TEntryPlan plan;
    if (code == nullptr || readable < patchSize) {
        Refuse(plan, TEntryRefusal::Unreadable, "");
        return plan;
    }
    const ZydisDecoder decoder = MakeDecoder(machine);
    // The farthest place, from the entry, that a branch seen so far leads to within the function: a ret
    // or jmp before it does not end the function.
    std::size_t farthest = 0;
    const std::size_t limit = bounds.NextStart != 0 ? bounds.NextStart : SIZE_MAX;
    const auto note = [&](const TMovedInstruction& moved) {
        if (moved.Kind != TMovedInstruction::TKind::Jump && moved.Kind != TMovedInstruction::TKind::ConditionalJump)
            return;
        const std::uint64_t to = Wrap(machine, moved.Target - address);
        if (to > moved.Offset && to < 0x80000000u && to < limit)
            farthest = std::max(farthest, static_cast<std::size_t>(to));
    };
    std::size_t offset = 0;
    bool ended = false;  // the function ended before the patch's end, padding after it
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
        if (moved.Kind == TMovedInstruction::TKind::RipRelative && moved.Rewrite == TMovedInstruction::TRewrite::None)
            FindScratch(code + offset, readable - offset, moved);
        plan.Moved.push_back(moved);
        offset += instruction.length;
        if (moved.EndsFunction && offset < patchSize && farthest < offset) {
            std::string why;
            if (!PaddedUpTo(machine, code, readable, address, offset, patchSize, bounds, why)) {
                Refuse(plan, TEntryRefusal::TooShort, At(EndName(instruction), moved.Offset) + why);
                return plan;
            }
            ended = true;
            break;
        }
        note(moved);
    }
    plan.Covered = ended ? patchSize : offset;
    if (!ended && bounds.NextStart != 0 && plan.Covered > bounds.NextStart) {
        Refuse(plan, TEntryRefusal::TooShort, "the next function at +" + std::to_string(bounds.NextStart));
        return plan;
    }

    // Nothing may land inside the patch, nor loop back to the entry: there it would reach the hook again.
    // A call of the entry is a call of the function, which the hook is for.
    const auto inside = [&](const TMovedInstruction& moved) {
        if (!RefersTo(moved) || (moved.Kind == TMovedInstruction::TKind::Call && moved.Target == address))
            return false;
        return moved.Target >= address && moved.Target < Wrap(machine, address + plan.Covered);
    };
    for (const TMovedInstruction& moved : plan.Moved) {
        if (inside(moved)) {
            const std::size_t at = moved.Offset;
            Refuse(plan, TEntryRefusal::BranchIntoPatch, At("reference into the patch", at));
            return plan;
        }
    }
    if (ended)
        return plan;
    // On to the function's end: a ret or jmp that no branch seen goes beyond, or the next function.
    std::size_t scanEnd = std::min(readable, std::max(kEntryScanSize, plan.Covered));
    if (bounds.NextStart != 0)
        scanEnd = std::min(scanEnd, bounds.NextStart);
    if (plan.Moved.back().EndsFunction && farthest < offset)
        scanEnd = offset;
    while (offset < scanEnd) {
        ZydisDecodedInstruction instruction;
        if (!ZYAN_SUCCESS(
                ZydisDecoderDecodeInstruction(&decoder, nullptr, code + offset, scanEnd - offset, &instruction)) ||
            instruction.mnemonic == ZYDIS_MNEMONIC_INT3)
            break;  // padding or data: the function's code ends before
        TMovedInstruction later;
        later.Offset = offset;
        if (Classify(machine, instruction, address + offset, later) && inside(later)) {
            Refuse(plan, TEntryRefusal::BranchIntoPatch, At("branch back into the patch", offset));
            return plan;
        }
        offset += instruction.length;
        if (EndsFunction(instruction) && farthest < offset)
            break;
        note(later);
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
    for (const TMovedInstruction& moved : plan.Moved) size += std::max(moved.Length, kLongestRelocated) + 1;
    return size;
}

std::vector<std::uint8_t> TrampolineUnwindInfo(const std::uint8_t* info, std::size_t size, std::size_t entryOffset,
                                               const TEntryPlan& plan, const TTrampoline& trampoline) {
    constexpr std::uint8_t kChainInfo = 4;
    enum : std::uint8_t {
        kAllocLarge = 1,
        kSetFrame = 3,
        kSaveNonVolatile = 4,
        kSaveNonVolatileFar = 5,
        kEpilog = 6,  // version 2; in version 1 an obsolete form
        kSpare = 7,
        kSaveXmm = 8,
        kSaveXmmFar = 9,
        kMachineFrame = 10,
    };
    if (info == nullptr || size < 4 || plan.Moved.empty() || trampoline.Offsets.size() != plan.Moved.size())
        return {};
    const std::uint8_t version = info[0] & 7;
    const std::uint8_t flags = info[0] >> 3;
    const std::size_t count = info[2];
    if ((version != 1 && version != 2) || (flags & kChainInfo) || size < 4 + 2 * count)
        return {};
    const TMovedInstruction& last = plan.Moved.back();
    const std::size_t movedEnd = last.Offset + last.Length;
    // Where in the trampoline the moved instruction that ends `end` bytes after the entry ends.
    const auto copyEnd = [&](std::size_t end) -> std::size_t {
        for (std::size_t i = 0; i < plan.Moved.size(); ++i) {
            if (plan.Moved[i].Offset + plan.Moved[i].Length == end)
                return i + 1 < plan.Moved.size() ? trampoline.Offsets[i + 1].second : trampoline.MovedEnd;
        }
        return SIZE_MAX;
    };
    std::vector<std::uint8_t> codes;
    std::size_t prolog = 0;
    bool frame = false;
    for (std::size_t i = 0; i < count;) {
        const std::uint8_t* code = info + 4 + 2 * i;
        const std::uint8_t op = code[1] & 15;
        std::size_t slots = 1;
        switch (op) {
            case kAllocLarge: slots = (code[1] >> 4) != 0 ? 3 : 2; break;
            case kSaveNonVolatile:
            case kSaveXmm: slots = 2; break;
            case kSaveNonVolatileFar:
            case kSaveXmmFar: slots = 3; break;
            case kEpilog:
                if (version != 2)
                    return {};
                ++i;  // where the epilogs are: the trampoline has none of the function's
                continue;
            case kSpare: return {};
            default:
                if (op > kMachineFrame)
                    return {};
                break;
        }
        if (i + slots > count)
            return {};
        std::size_t at = 0;  // from the trampoline's start: where the code's instruction has been done
        if (code[0] > entryOffset) {
            const std::size_t end = code[0] - entryOffset;
            if (end > movedEnd) {
                i += slots;  // done by an instruction that stays in the function
                continue;
            }
            at = copyEnd(end);
            if (at == SIZE_MAX || at > 255)
                return {};
        }
        prolog = std::max(prolog, at);
        frame = frame || op == kSetFrame;
        codes.push_back(static_cast<std::uint8_t>(at));
        codes.insert(codes.end(), code + 1, code + 2 * slots);
        i += slots;
    }
    std::vector<std::uint8_t> out = {1, static_cast<std::uint8_t>(prolog), static_cast<std::uint8_t>(codes.size() / 2),
                                     static_cast<std::uint8_t>(frame ? info[3] : 0)};
    out.insert(out.end(), codes.begin(), codes.end());
    if (codes.size() % 4 != 0)
        out.insert(out.end(), 2, 0);  // the codes take an even number of slots
    return out;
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
                if (!Rel32Reaches(end, moved.Target)) {
                    if (moved.Rewrite == TMovedInstruction::TRewrite::None)
                        return refuse(TEntryRefusal::OutOfReach,
                                      At("RIP-relative operand", moved.Offset) + ", 2 GB or more from the trampoline");
                    AppendRewrite(out, moved, bytes);
                    break;
                }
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
        // A return address is looked at by the unwinder as code: a jump there would pass for an epilog.
        if (x64 && moved.IsCall)
            out.push_back(0x90);
    }
    trampoline.MovedEnd = out.size();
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
