// The hook engine's byte-level rules on this host: the table of compiled entries is decoded, and its
// x86-64 functions are hooked in executable memory, run, and give what they gave unhooked.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/HookEntryCases.h"
#include "tamo/HookCode.h"

namespace tamo {
namespace {

using test::HookEntryCases;
using test::kHookEntryCodeOffset;
using test::kHookEntryInputs;
using test::THookEntryCase;

using TCaseFunction = int(__attribute__((ms_abi)) *)(int);

// 64 KB of read-write-execute memory, at `hint` when it can be had there.
class TExecutableMemory {
public:
    explicit TExecutableMemory(void* hint = nullptr)
        : memory_(static_cast<std::uint8_t*>(
              ::mmap(hint, kSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
        if (memory_ == MAP_FAILED)
            memory_ = nullptr;
        else
            std::memset(memory_, 0xCC, kSize);
    }
    ~TExecutableMemory() {
        if (memory_)
            ::munmap(memory_, kSize);
    }
    TExecutableMemory(const TExecutableMemory&) = delete;
    TExecutableMemory& operator=(const TExecutableMemory&) = delete;
    std::uint8_t* At(std::size_t offset) const { return memory_ + offset; }
    bool Valid() const { return memory_ != nullptr; }
    static constexpr std::size_t kSize = 64 * 1024;

private:
    std::uint8_t* memory_;
};

std::uint64_t Address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// A case's code in `memory`, its fixups applied; returns its entry.
std::uint8_t* Place(const THookEntryCase& c, const TExecutableMemory& memory) {
    std::uint8_t* code = memory.At(kHookEntryCodeOffset);
    std::memset(code, 0xCC, 256);  // what a case before left there is not its padding
    std::memcpy(code, c.Code.data(), c.Code.size());
    const std::size_t width = c.Machine == TMachine::X64 ? 8 : 4;
    for (const auto& [at, to] : c.Pointers) {
        const std::uint64_t address = Address(code + to);
        std::memcpy(code + at, &address, width);
    }
    return code + c.Entry;
}

std::string FirstBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        static const char kHex[] = "0123456789ABCDEF";
        text += i ? " " : "";
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

std::size_t ReadableFrom(const std::uint8_t* code, const TExecutableMemory& memory) {
    return static_cast<std::size_t>(memory.At(TExecutableMemory::kSize) - code);
}

// Where the entry's thunks lead, read as the engine reads them.
std::uint8_t* FollowThunks(TMachine machine, std::uint8_t* code, const TExecutableMemory& memory) {
    for (int depth = 0; depth < 8; ++depth) {
        const TThunk thunk = ReadThunk(machine, code, ReadableFrom(code, memory), Address(code));
        if (thunk.Kind == TThunk::TKind::None)
            return code;
        if (thunk.Kind == TThunk::TKind::Direct) {
            code = reinterpret_cast<std::uint8_t*>(thunk.Destination);
        } else {
            std::uint64_t slot = 0;
            std::memcpy(&slot, reinterpret_cast<const void*>(thunk.Destination), machine == TMachine::X64 ? 8 : 4);
            code = reinterpret_cast<std::uint8_t*>(slot);
        }
    }
    return nullptr;
}

TCaseFunction g_original = nullptr;
__attribute__((ms_abi)) int AddMillion(int x) {
    return g_original(x) + 1000000;
}

// Hooks the function at `entry` as the engine does, with its trampoline in `trampolines` at `slot`:
// a hot-patch entry in place, anything else by moving its first instructions. The refusal, if any.
TEntryRefusal Hook(std::uint8_t* entry, const TExecutableMemory& memory, const TExecutableMemory& trampolines,
                   std::size_t slot, std::string& detail) {
    std::uint8_t* code = FollowThunks(TMachine::X64, entry, memory);
    if (!code)
        return TEntryRefusal::Unreadable;
    if (HotPatchForm(TMachine::X64, code, kHookEntryCodeOffset, ReadableFrom(code, memory)) == THotPatch::PaddedNop) {
        g_original = reinterpret_cast<TCaseFunction>(code + kPaddedNopSize);
        const auto bytes = EncodePaddedEntryHook(Address(reinterpret_cast<void*>(AddMillion)));
        std::memcpy(code - kPaddedNopPaddingSize, bytes.data(), bytes.size());
        return TEntryRefusal::None;
    }
    std::uint8_t* relay = trampolines.At(slot);
    const bool near = Rel32Reaches(Address(code) + kRelativeJumpSize, Address(relay));
    const std::size_t patchSize = near ? kRelativeJumpSize : kAbsoluteJumpSize;
    const TEntryPlan plan = PlanEntry(TMachine::X64, code, ReadableFrom(code, memory), Address(code), patchSize);
    if (plan.Refusal != TEntryRefusal::None) {
        detail = plan.Detail;
        return plan.Refusal;
    }
    std::uint8_t* at = relay + kAbsoluteJumpSize;
    const TTrampoline trampoline = BuildTrampoline(TMachine::X64, plan, code, Address(code), Address(at));
    if (trampoline.Refusal != TEntryRefusal::None) {
        detail = trampoline.Detail;
        return trampoline.Refusal;
    }
    EXPECT_LE(trampoline.Code.size(), TrampolineSizeBound(plan));
    std::memcpy(at, trampoline.Code.data(), trampoline.Code.size());
    g_original = reinterpret_cast<TCaseFunction>(at);
    const auto toDetour = EncodeAbsoluteJump(Address(reinterpret_cast<void*>(AddMillion)));
    std::memset(code, 0xCC, plan.Covered);
    if (near) {
        std::memcpy(relay, toDetour.data(), toDetour.size());
        const auto jump = EncodeRelativeJump(Address(code), Address(relay));
        std::memcpy(code, jump.data(), jump.size());
    } else {
        std::memcpy(code, toDetour.data(), toDetour.size());
    }
    return TEntryRefusal::None;
}

std::vector<int> Answers(TCaseFunction function) {
    std::vector<int> answers;
    for (int input : kHookEntryInputs) answers.push_back(function(input));
    return answers;
}

std::vector<int> PlusMillion(std::vector<int> answers) {
    for (int& answer : answers) answer += 1000000;
    return answers;
}

TEST(HookEntries, EachX64EntryIsHookedNearbyAndRunsAsBefore) {
    TExecutableMemory trampolines;
    ASSERT_TRUE(trampolines.Valid());
    std::size_t slot = 0;
    for (const THookEntryCase& c : HookEntryCases()) {
        if (c.Machine != TMachine::X64 || c.Refusal != TEntryRefusal::None)
            continue;
        SCOPED_TRACE(c.Name);
        TExecutableMemory memory;
        ASSERT_TRUE(memory.Valid());
        std::uint8_t* entry = Place(c, memory);
        const auto function = reinterpret_cast<TCaseFunction>(entry);
        const std::vector<int> unhooked = Answers(function);
        std::string detail;
        ASSERT_EQ(Hook(entry, memory, trampolines, slot, detail), TEntryRefusal::None) << detail;
        slot += 256;
        EXPECT_EQ(Answers(g_original), unhooked);             // the real function, through the trampoline
        EXPECT_EQ(Answers(function), PlusMillion(unhooked));  // every caller reaches the hook first
    }
}

// Far from the code (more than 2 GB), the function gets an absolute jump and the trampoline turns its
// relative branches into absolute ones and RIP-relative loads into loads through their own register;
// any other RIP-relative operand out of reach is refused.
TEST(HookEntries, FarFromTheCodeBranchesBecomeAbsoluteAndUnreachableDataIsRefused) {
    TExecutableMemory memory;
    ASSERT_TRUE(memory.Valid());
    // Below the code: mappings sit near the top of the address space, with little room above them.
    constexpr std::uint64_t kFar = std::uint64_t{64} << 30;
    const std::uint64_t base = Address(memory.At(0));
    TExecutableMemory trampolines(reinterpret_cast<void*>(base > 2 * kFar ? base - kFar : base + kFar));
    ASSERT_TRUE(trampolines.Valid());
    if (Rel32Reaches(Address(memory.At(0)), Address(trampolines.At(0))))
        GTEST_SKIP() << "no memory could be had far from the code";
    struct TFar {
        const char* name;
        TEntryRefusal refusal;
    };
    const TFar expected[] = {
        {"call rel32 in the first bytes", TEntryRefusal::None},
        {"mov [rsp+8],rbx; push rdi; sub rsp,20h", TEntryRefusal::None},
        {"test; je near in the first bytes", TEntryRefusal::None},
        {"RIP-relative load", TEntryRefusal::None},                      // mov rax,[rip+x] goes through rax
        {"lea of RIP-relative data", TEntryRefusal::None},               // lea rax,[rip+x] becomes mov rax,imm64
        {"RIP-relative add", TEntryRefusal::None},                       // add eax,[rip+x] through rcx, saved around it
        {"call [rip+x] in the first bytes", TEntryRefusal::OutOfReach},  // a call through memory cannot
        {"sub rsp,28h", TEntryRefusal::None},                            // 12 bytes, then padding to the boundary
        {"lea; ret, then the next function", TEntryRefusal::TooShort},
    };
    for (const TFar& far : expected) {
        SCOPED_TRACE(far.name);
        const THookEntryCase* found = nullptr;
        for (const THookEntryCase& c : HookEntryCases())
            if (c.Machine == TMachine::X64 && std::strcmp(c.Name, far.name) == 0)
                found = &c;
        ASSERT_NE(found, nullptr);
        std::uint8_t* entry = Place(*found, memory);
        const auto function = reinterpret_cast<TCaseFunction>(entry);
        const std::vector<int> unhooked = Answers(function);
        const std::vector<std::uint8_t> placed(entry, entry + found->Code.size() - found->Entry);
        std::string detail;
        ASSERT_EQ(Hook(entry, memory, trampolines, 0, detail), far.refusal) << detail;
        if (far.refusal == TEntryRefusal::None) {
            EXPECT_EQ(entry[0], 0xFF);  // jmp [rip+0]
            EXPECT_EQ(Answers(g_original), unhooked);
            EXPECT_EQ(Answers(function), PlusMillion(unhooked));
        } else {
            EXPECT_EQ(std::memcmp(entry, placed.data(), placed.size()), 0);
        }
    }
}

// Every case of both machines decodes to what it must: the movable ones to a trampoline that ends
// with a jump back to the first byte after the moved ones (or in the function's own last instruction),
// the others refused with the reason named.
TEST(HookEntries, EachEntryIsPlannedOrRefusedAsItMustBe) {
    for (const THookEntryCase& c : HookEntryCases()) {
        SCOPED_TRACE(::testing::Message() << (c.Machine == TMachine::X64 ? "x86-64 " : "x86 ") << c.Name);
        TExecutableMemory memory;
        ASSERT_TRUE(memory.Valid());
        std::uint8_t* entry = Place(c, memory);
        if (c.Machine == TMachine::X86 &&
            ReadThunk(c.Machine, entry, ReadableFrom(entry, memory), Address(entry)).Kind != TThunk::TKind::None)
            continue;  // a 32-bit thunk's destination is not an address of this host: under Wine only
        std::uint8_t* code = FollowThunks(c.Machine, entry, memory);
        ASSERT_NE(code, nullptr);
        if (HotPatchForm(c.Machine, code, kHookEntryCodeOffset, ReadableFrom(code, memory)) != THotPatch::None) {
            EXPECT_EQ(c.Refusal, TEntryRefusal::None);
            continue;
        }
        const std::uint64_t address = Address(code) & (c.Machine == TMachine::X86 ? 0xFFFFFFFFu : ~0ull);
        const TEntryPlan plan = PlanEntry(c.Machine, code, ReadableFrom(code, memory), address, kRelativeJumpSize);
        EXPECT_EQ(plan.Refusal, c.Refusal) << plan.Detail;
        if (c.Refusal != TEntryRefusal::None) {
            EXPECT_FALSE(plan.Detail.empty());
            EXPECT_TRUE(plan.Moved.empty());
            continue;
        }
        ASSERT_GE(plan.Covered, kRelativeJumpSize);
        const std::uint64_t at = address + 0x1000;
        const TTrampoline trampoline = BuildTrampoline(c.Machine, plan, code, address, at);
        ASSERT_EQ(trampoline.Refusal, TEntryRefusal::None) << trampoline.Detail;
        ASSERT_EQ(trampoline.Offsets.size(), plan.Moved.size());
        if (!plan.Moved.back().EndsFunction) {
            const auto back =
                EncodeRelativeJump(at + trampoline.Code.size() - kRelativeJumpSize, address + plan.Covered);
            ASSERT_GE(trampoline.Code.size(), back.size());
            EXPECT_TRUE(std::equal(back.begin(), back.end(), trampoline.Code.end() - back.size()));
        }
    }
}

TEST(HookEntries, SystemCallStubsMoveTheirFirstTwoInstructions) {
    // mov r10,rcx; mov eax,55h; test byte [7FFE0308h],1; jne +3; syscall; ret; int 2Eh; ret
    const std::uint8_t windows[] = {0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0x00, 0x00, 0x00, 0xF6, 0x04, 0x25, 0x08,
                                    0x03, 0xFE, 0x7F, 0x01, 0x75, 0x03, 0x0F, 0x05, 0xC3, 0xCD, 0x2E, 0xC3};
    const TEntryPlan plan = PlanEntry(TMachine::X64, windows, sizeof windows, 0x7FFB00001000, kRelativeJumpSize);
    ASSERT_EQ(plan.Refusal, TEntryRefusal::None) << plan.Detail;
    EXPECT_EQ(plan.Covered, 8u);
    // 32-bit: mov eax,ID; mov edx,imm32; call edx; ret 2Ch
    const std::uint8_t wine32[] = {0xB8, 0x1D, 0x00, 0x00, 0x00, 0xBA, 0x20, 0xC6,
                                   0x00, 0x7B, 0xFF, 0xD2, 0xC2, 0x2C, 0x00};
    const TEntryPlan plan32 = PlanEntry(TMachine::X86, wine32, sizeof wine32, 0x7B001000, kRelativeJumpSize);
    ASSERT_EQ(plan32.Refusal, TEntryRefusal::None) << plan32.Detail;
    EXPECT_EQ(plan32.Covered, 5u);
}

TEST(HookEntries, RelocatedOperandsPointWhereTheyPointedBefore) {
    // mov rax,[rip+9] at 0x10000, moved to 0x20000: the displacement now counts from there.
    const std::uint8_t load[] = {0x48, 0x8B, 0x05, 0x09, 0x00, 0x00, 0x00, 0x01, 0xC8, 0xC3};
    const TEntryPlan plan = PlanEntry(TMachine::X64, load, sizeof load, 0x10000, kRelativeJumpSize);
    ASSERT_EQ(plan.Refusal, TEntryRefusal::None);
    ASSERT_EQ(plan.Moved.size(), 1u);
    EXPECT_EQ(plan.Moved[0].Kind, TMovedInstruction::TKind::RipRelative);
    EXPECT_EQ(plan.Moved[0].Target, 0x10010u);
    const TTrampoline moved = BuildTrampoline(TMachine::X64, plan, load, 0x10000, 0x20000);
    ASSERT_EQ(moved.Refusal, TEntryRefusal::None);
    std::int32_t displacement = 0;
    std::memcpy(&displacement, moved.Code.data() + 3, sizeof displacement);
    EXPECT_EQ(0x20007 + displacement, 0x10010);

    // je short widened to je near, still reaching the same place.
    const std::uint8_t branch[] = {0x85, 0xC9, 0x74, 0x08, 0x8D, 0x41, 0x01, 0xC3, 0x90, 0x90, 0x90, 0x90, 0xC3};
    const TEntryPlan jcc = PlanEntry(TMachine::X86, branch, sizeof branch, 0x1000, kRelativeJumpSize);
    ASSERT_EQ(jcc.Refusal, TEntryRefusal::None);
    const TTrampoline widened = BuildTrampoline(TMachine::X86, jcc, branch, 0x1000, 0x5000);
    ASSERT_EQ(widened.Refusal, TEntryRefusal::None);
    ASSERT_GE(widened.Code.size(), 8u);
    EXPECT_EQ(widened.Code[2], 0x0F);
    EXPECT_EQ(widened.Code[3], 0x84);
    std::int32_t rel = 0;
    std::memcpy(&rel, widened.Code.data() + 4, sizeof rel);
    EXPECT_EQ(0x5008 + rel, 0x100C);
}

TEST(EncodeRelativeJump, DisplacementCountsFromTheEndOfTheJump) {
    EXPECT_EQ(EncodeRelativeJump(0x1000, 0x2000), (std::array<std::uint8_t, 5>{0xE9, 0xFB, 0x0F, 0x00, 0x00}));
    EXPECT_EQ(EncodeRelativeJump(0x2000, 0x1000), (std::array<std::uint8_t, 5>{0xE9, 0xFB, 0xEF, 0xFF, 0xFF}));
    // across the top of the 32-bit address space
    EXPECT_EQ(EncodeRelativeJump(0xFFFFFFF0u, 0x100000010u),
              (std::array<std::uint8_t, 5>{0xE9, 0x1B, 0x00, 0x00, 0x00}));
    EXPECT_EQ(EncodeAbsoluteJump(0x1122334455667788),
              (std::array<std::uint8_t, 14>{0xFF, 0x25, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_TRUE(Rel32Reaches(0x10000, 0x7FFFFFFF));
    EXPECT_FALSE(Rel32Reaches(0x10000, 0x10000 + 0x80000000ull));
}

TEST(HotPatchForm, OnlyWithFreePaddingBeforeTheEntry) {
    const std::uint8_t padded[] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x8B, 0xFF, 0x55, 0x8B, 0xEC};
    EXPECT_EQ(HotPatchForm(TMachine::X86, padded + 5, 5, 5), THotPatch::ShortJumpBack);
    EXPECT_EQ(HotPatchForm(TMachine::X86, padded + 5, 4, 5), THotPatch::None);  // the padding cannot be read
    const std::uint8_t code[] = {0xCC, 0xC3, 0xCC, 0xCC, 0xCC, 0x8B, 0xFF, 0x55, 0x8B, 0xEC};
    EXPECT_EQ(HotPatchForm(TMachine::X86, code + 5, 5, 5), THotPatch::None);
    const auto hook = EncodeShortJumpBackHook(0x1005, 0x2000);
    EXPECT_EQ(hook, (std::array<std::uint8_t, 7>{0xE9, 0xFB, 0x0F, 0x00, 0x00, 0xEB, 0xF9}));
}

TEST(IsPadding, TheFillBetweenFunctionsAndNothingElse) {
    struct TCase {
        TMachine machine;
        std::vector<std::uint8_t> bytes;
        bool padding;
        std::size_t length;
    };
    const TCase cases[] = {
        {TMachine::X64, {0xCC}, true, 1},
        {TMachine::X64, {0x90}, true, 1},
        {TMachine::X64, {0x66, 0x90}, true, 2},
        {TMachine::X64, {0x0F, 0x1F, 0x44, 0x00, 0x00}, true, 5},
        {TMachine::X64, {0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, true, 11},
        {TMachine::X86, {0x8D, 0x76, 0x00}, true, 3},                          // lea esi,[esi+0]
        {TMachine::X86, {0x8D, 0x74, 0x26, 0x00}, true, 4},                    // lea esi,[esi*1+0]
        {TMachine::X86, {0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00}, true, 7},  // lea edi,[edi*1+0]
        {TMachine::X86, {0x89, 0xF6}, true, 2},                                // mov esi,esi
        {TMachine::X86, {0x8B, 0xFF}, false, 2},              // mov edi,edi: a hot-patchable function starts with it
        {TMachine::X86, {0x8D, 0x76, 0x01}, false, 3},        // lea esi,[esi+1]
        {TMachine::X86, {0x8D, 0x74, 0x27, 0x00}, false, 4},  // lea esi,[edi*1+0]
        {TMachine::X86, {0x89, 0xF7}, false, 2},              // mov edi,esi
        {TMachine::X64, {0x8D, 0x76, 0x00}, false, 3},        // on x86-64 it clears the upper half
        {TMachine::X64, {0xF3, 0x90}, false, 2},              // pause
        {TMachine::X64, {0xC3}, false, 1},
        {TMachine::X64, {0x00, 0x00}, false, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.machine == TMachine::X64 ? "x86-64 " : "x86 ")
                                          << FirstBytes(c.bytes.data(), c.bytes.size()));
        std::size_t length = 0;
        EXPECT_EQ(IsPadding(c.machine, c.bytes.data(), c.bytes.size(), &length), c.padding);
        if (c.padding) {
            EXPECT_EQ(length, c.length);
        }
    }
}

// Where the next function starts, from the exception directory, bounds the padding a patch may cover,
// and the scan for branches back into the patch stops there too.
TEST(PlanEntry, TheNextFunctionBoundsThePaddingAndTheScan) {
    // xor eax,eax; ret; padding to +16
    std::vector<std::uint8_t> code = {0x33, 0xC0, 0xC3};
    code.resize(16, 0xCC);
    struct TCase {
        std::size_t patch;
        std::size_t nextStart;
        TEntryRefusal refusal;
    };
    const TCase cases[] = {
        {kRelativeJumpSize, 0, TEntryRefusal::None},      {kRelativeJumpSize, 5, TEntryRefusal::None},
        {kRelativeJumpSize, 4, TEntryRefusal::TooShort},  {kAbsoluteJumpSize, 16, TEntryRefusal::None},
        {kAbsoluteJumpSize, 13, TEntryRefusal::TooShort},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "patch " << c.patch << ", next function at +" << c.nextStart);
        TFunctionBounds bounds;
        bounds.NextStart = c.nextStart;
        const TEntryPlan plan = PlanEntry(TMachine::X64, code.data(), code.size(), 0x10000, c.patch, bounds);
        EXPECT_EQ(plan.Refusal, c.refusal) << plan.Detail;
        if (c.refusal == TEntryRefusal::None) {
            EXPECT_EQ(plan.Covered, c.patch);  // the padding is written over
            ASSERT_EQ(plan.Moved.size(), 2u);  // but only the function's own instructions move
            EXPECT_TRUE(plan.Moved.back().EndsFunction);
        } else {
            EXPECT_NE(plan.Detail.find("next function"), std::string::npos) << plan.Detail;
        }
    }

    // sub rsp,28h; add eax,ecx; call [rip+0] (a function that does not return); then, from +12, a
    // function that loops back to +4 of the first one. Without the exception directory the scan takes
    // that loop for this function's own.
    const std::vector<std::uint8_t> followed = {0x48, 0x83, 0xEC, 0x28, 0x01, 0xC8, 0xFF, 0x15, 0x00,
                                                0x00, 0x00, 0x00, 0x01, 0xC8, 0x75, 0xF4, 0xC3};
    EXPECT_EQ(PlanEntry(TMachine::X64, followed.data(), followed.size(), 0x10000, kRelativeJumpSize).Refusal,
              TEntryRefusal::BranchIntoPatch);
    TFunctionBounds bounds;
    bounds.NextStart = 12;
    EXPECT_EQ(PlanEntry(TMachine::X64, followed.data(), followed.size(), 0x10000, kRelativeJumpSize, bounds).Refusal,
              TEntryRefusal::None);
}

// The scan for branches back into the patch stops at the function's end: a ret or jmp that no branch
// seen goes beyond. A later function's call or jump to the entry is not this function's; a branch
// past an early ret keeps the scan going.
TEST(PlanEntry, TheBranchScanStopsAtTheFunctionsEnd) {
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> code;
        TEntryRefusal refusal;
    };
    const TCase cases[] = {
        // sub rsp,28h; lea eax,[rcx+13]; add rsp,28h; ret; padding; then call the entry (a later function)
        {"a later function calls the entry",
         {0x48, 0x83, 0xEC, 0x28, 0x8D, 0x41, 0x0D, 0x48, 0x83, 0xC4, 0x28,
          0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xE8, 0xEB, 0xFF, 0xFF, 0xFF, 0xC3},
         TEntryRefusal::None},
        // the same, then a later function that tail-jumps to the entry
        {"a later function jumps to the entry",
         {0x48, 0x83, 0xEC, 0x28, 0x8D, 0x41, 0x0D, 0x48, 0x83, 0xC4, 0x28,
          0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xE9, 0xEB, 0xFF, 0xFF, 0xFF},
         TEntryRefusal::None},
        // sub rsp,28h; test ecx,ecx; jne +1 (past the ret); ret; add eax,ecx; jmp to +4 (into the patch)
        {"a branch past a ret goes on into a loop",
         {0x48, 0x83, 0xEC, 0x28, 0x85, 0xC9, 0x75, 0x01, 0xC3, 0x01, 0xC8, 0xEB, 0xF7, 0xC3},
         TEntryRefusal::BranchIntoPatch},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TEntryPlan plan = PlanEntry(TMachine::X64, c.code.data(), c.code.size(), 0x10000, kRelativeJumpSize);
        EXPECT_EQ(plan.Refusal, c.refusal) << plan.Detail;
    }
}

// A function that calls its own entry: the recursive calls are calls of the function, and reach the hook.
TEST(HookEntries, ARecursiveCallOfTheEntryReachesTheHook) {
    // f(x) = x <= 0 ? 0 : f(x - 1) + 1: test ecx,ecx; jle +18; sub rsp,28h; dec ecx; call the entry;
    // inc eax; add rsp,28h; ret; xor eax,eax; ret
    const THookEntryCase c{"recursive",
                           TMachine::X64,
                           {0x85, 0xC9, 0x7E, 0x12, 0x48, 0x83, 0xEC, 0x28, 0xFF, 0xC9, 0xE8, 0xF1, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xC0, 0x48, 0x83, 0xC4, 0x28, 0xC3, 0x31, 0xC0, 0xC3},
                           0,
                           TEntryRefusal::None};
    TExecutableMemory memory;
    TExecutableMemory trampolines;
    ASSERT_TRUE(memory.Valid() && trampolines.Valid());
    std::uint8_t* entry = Place(c, memory);
    const auto function = reinterpret_cast<TCaseFunction>(entry);
    ASSERT_EQ(function(5), 5);
    std::string detail;
    ASSERT_EQ(Hook(entry, memory, trampolines, 0, detail), TEntryRefusal::None) << detail;
    EXPECT_EQ(g_original(5), 5 + 5 * 1000000);  // five calls of the entry from inside, each hooked
    EXPECT_EQ(function(5), 5 + 6 * 1000000);
    EXPECT_EQ(function(0), 1000000);
}

// The unwind information of a trampoline: each moved prologue instruction's code at the end of its copy,
// the function's later ones left out, epilogs dropped, nothing for what cannot be described.
TEST(TrampolineUnwindInfo, DescribesTheFunctionsFrameAtEachPointOfTheTrampoline) {
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> code;
        std::vector<std::uint8_t> info;  // the function's
        std::size_t entryOffset;
        std::vector<std::uint8_t> expected;  // the trampoline's, empty: none
    };
    const TCase cases[] = {
        // sub rsp,28h; call [rip+x]: one code, after the sub; the call's copy ends with a nop
        {"sub rsp,28h; call [rip+x]",
         {0x48, 0x83, 0xEC, 0x28, 0xFF, 0x15, 0x10, 0x00, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3},
         {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00},
         0,
         {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}},
        // push rbx (REX); sub rsp,20h: both moved
        {"push rbx; sub rsp,20h",
         {0x40, 0x53, 0x48, 0x83, 0xEC, 0x20, 0x8D, 0x41, 0x0B, 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3},
         {0x01, 0x06, 0x02, 0x00, 0x06, 0x32, 0x02, 0x30},
         0,
         {0x01, 0x06, 0x02, 0x00, 0x06, 0x32, 0x02, 0x30}},
        // mov [rsp+8],rbx; push rdi; sub rsp,20h: only the save is moved; push and sub stay behind
        {"mov [rsp+8],rbx; push rdi; sub rsp,20h",
         {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20, 0x8D, 0x41, 0x05, 0xC3},
         {0x01, 0x0A, 0x04, 0x00, 0x0A, 0x32, 0x06, 0x70, 0x05, 0x34, 0x01, 0x00},
         0,
         {0x01, 0x05, 0x02, 0x00, 0x05, 0x34, 0x01, 0x00}},
        // version 2: the epilog codes in front are dropped
        {"version 2 with an epilog",
         {0x48, 0x83, 0xEC, 0x28, 0xFF, 0x15, 0x10, 0x00, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3},
         {0x02, 0x04, 0x03, 0x00, 0x05, 0x16, 0x00, 0x06, 0x04, 0x42, 0x00, 0x00},
         0,
         {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}},
        // an entry 16 bytes into a function whose prologue is done: its code applies from the start
        {"an entry past the prologue",
         {0x48, 0x8B, 0x01, 0xFF, 0x15, 0x10, 0x00, 0x00, 0x00, 0xC3},
         {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00},
         16,
         {0x01, 0x00, 0x01, 0x00, 0x00, 0x42, 0x00, 0x00}},
        // sub rsp,28h; mov rbp,rsp with a frame register: kept with the code that sets it
        {"a frame register",
         {0x48, 0x83, 0xEC, 0x28, 0x48, 0x89, 0xE5, 0xC3},
         {0x01, 0x07, 0x02, 0x05, 0x07, 0x03, 0x04, 0x42},
         0,
         {0x01, 0x07, 0x02, 0x05, 0x07, 0x03, 0x04, 0x42}},
        {"chained", {0x48, 0x83, 0xEC, 0x28, 0xC3}, {0x21, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}, 0, {}},
        // a code that ends inside a moved instruction: not this function's information
        {"misplaced code", {0x48, 0x83, 0xEC, 0x28, 0xC3}, {0x01, 0x03, 0x01, 0x00, 0x03, 0x42, 0x00, 0x00}, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TEntryPlan plan = PlanEntry(TMachine::X64, c.code.data(), c.code.size(), 0x10000, kRelativeJumpSize);
        ASSERT_EQ(plan.Refusal, TEntryRefusal::None) << plan.Detail;
        const TTrampoline trampoline = BuildTrampoline(TMachine::X64, plan, c.code.data(), 0x10000, 0x20000);
        ASSERT_EQ(trampoline.Refusal, TEntryRefusal::None);
        EXPECT_EQ(TrampolineUnwindInfo(c.info.data(), c.info.size(), c.entryOffset, plan, trampoline), c.expected);
    }
}

// A moved call's copy is followed by a nop: its return address, where the unwinder reads code to tell
// an epilog, holds no jump.
TEST(BuildTrampoline, AMovedCallReturnsOntoANop) {
    const std::uint8_t code[] = {0x48, 0x83, 0xEC, 0x28, 0xFF, 0x15, 0x10, 0x00, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x28};
    const TEntryPlan plan = PlanEntry(TMachine::X64, code, sizeof code, 0x10000, kRelativeJumpSize);
    ASSERT_EQ(plan.Refusal, TEntryRefusal::None);
    ASSERT_EQ(plan.Moved.size(), 2u);
    EXPECT_TRUE(plan.Moved[1].IsCall);
    const TTrampoline trampoline = BuildTrampoline(TMachine::X64, plan, code, 0x10000, 0x20000);
    ASSERT_EQ(trampoline.Refusal, TEntryRefusal::None);
    ASSERT_EQ(trampoline.MovedEnd, 11u);
    EXPECT_EQ(trampoline.Code[10], 0x90);
    EXPECT_EQ(trampoline.Code[11], 0xE9);  // then the jump back
}

// Far from its data, a RIP-relative lea or mov goes through its own destination register.
TEST(BuildTrampoline, FarRipRelativeLoadsGoThroughTheirOwnRegister) {
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> instruction;  // its disp32 is 0x10: the target is 0x10000 + length + 0x10
        std::vector<std::uint8_t> expected;     // after the 8-byte address of mov reg,imm64
    };
    const TCase cases[] = {
        {"lea rax,[rip+x]", {0x48, 0x8D, 0x05, 0x10, 0x00, 0x00, 0x00}, {}},
        {"mov rcx,[rip+x]", {0x48, 0x8B, 0x0D, 0x10, 0x00, 0x00, 0x00}, {0x48, 0x8B, 0x09}},
        {"mov r12,[rip+x]", {0x4C, 0x8B, 0x25, 0x10, 0x00, 0x00, 0x00}, {0x4D, 0x8B, 0x24, 0x24}},
        {"mov r13,[rip+x]", {0x4C, 0x8B, 0x2D, 0x10, 0x00, 0x00, 0x00}, {0x4D, 0x8B, 0x6D, 0x00}},
        {"mov eax,[rip+x]", {0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, {0x8B, 0x00}},
        {"mov r9d,[rip+x]", {0x44, 0x8B, 0x0D, 0x10, 0x00, 0x00, 0x00}, {0x45, 0x8B, 0x09}},
    };
    constexpr std::uint64_t kFarAway = 0x7FF000000000;
    // The instruction at 0x10000 with room after it, moved to a trampoline too far for a rel32.
    const auto moveFar = [&](const std::vector<std::uint8_t>& instruction, TEntryPlan& plan,
                             TTrampoline& trampoline) -> ::testing::AssertionResult {
        std::vector<std::uint8_t> code = instruction;
        code.insert(code.end(), {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3});
        plan = PlanEntry(TMachine::X64, code.data(), code.size(), 0x10000, kRelativeJumpSize);
        if (plan.Refusal != TEntryRefusal::None)
            return ::testing::AssertionFailure() << "not planned: " << plan.Detail;
        trampoline = BuildTrampoline(TMachine::X64, plan, code.data(), 0x10000, kFarAway);
        if (trampoline.Refusal != TEntryRefusal::None)
            return ::testing::AssertionFailure() << "not moved: " << trampoline.Detail;
        return ::testing::AssertionSuccess();
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TEntryPlan plan;
        TTrampoline trampoline;
        ASSERT_TRUE(moveFar(c.instruction, plan, trampoline));
        const std::uint8_t reg = plan.Moved[0].Register;
        ASSERT_GE(trampoline.Code.size(), 10 + c.expected.size());
        EXPECT_EQ(trampoline.Code[0], 0x48 | (reg >> 3));
        EXPECT_EQ(trampoline.Code[1], 0xB8 + (reg & 7));
        std::uint64_t address = 0;
        std::memcpy(&address, trampoline.Code.data() + 2, sizeof address);
        EXPECT_EQ(address, 0x10000 + c.instruction.size() + 0x10);
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), trampoline.Code.begin() + 10));
    }
    // Any other data operand goes through a register it does not use, saved on the stack around it.
    struct TScratch {
        const char* name;
        std::vector<std::uint8_t> instruction;
        std::vector<std::uint8_t> before;  // push, mov reg,imm64 (its address follows)
        std::vector<std::uint8_t> after;   // the instruction on [reg], pop
    };
    const TScratch scratches[] = {
        {"cmp dword [rip+x],0",
         {0x83, 0x3D, 0x10, 0x00, 0x00, 0x00, 0x00},
         {0x50, 0x48, 0xB8},
         {0x83, 0x38, 0x00, 0x58}},
        {"add eax,[rip+x]", {0x03, 0x05, 0x10, 0x00, 0x00, 0x00}, {0x51, 0x48, 0xB9}, {0x03, 0x01, 0x59}},
        {"test byte [rip+x],1",
         {0xF6, 0x05, 0x10, 0x00, 0x00, 0x00, 0x01},
         {0x50, 0x48, 0xB8},
         {0xF6, 0x00, 0x01, 0x58}},
        {"movss xmm0,[rip+x]",
         {0xF3, 0x0F, 0x10, 0x05, 0x10, 0x00, 0x00, 0x00},
         {0x50, 0x48, 0xB8},
         {0xF3, 0x0F, 0x10, 0x00, 0x58}},
        {"mov [rip+x],rcx", {0x48, 0x89, 0x0D, 0x10, 0x00, 0x00, 0x00}, {0x50, 0x48, 0xB8}, {0x48, 0x89, 0x08, 0x58}},
    };
    for (const TScratch& c : scratches) {
        SCOPED_TRACE(c.name);
        TEntryPlan plan;
        TTrampoline trampoline;
        ASSERT_TRUE(moveFar(c.instruction, plan, trampoline));
        std::vector<std::uint8_t> expected = c.before;
        const std::uint64_t target = 0x10000 + c.instruction.size() + 0x10;
        for (int i = 0; i < 8; ++i) expected.push_back(static_cast<std::uint8_t>(target >> (8 * i)));
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        ASSERT_GE(trampoline.Code.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), trampoline.Code.begin()));
    }
    // A call or a jump through memory, and what uses the stack, name what they could not reach.
    const std::vector<std::vector<std::uint8_t>> refused = {
        {0xFF, 0x15, 0x10, 0x00, 0x00, 0x00, 0xC3, 0xCC},  // call [rip+x]
        {0xFF, 0x35, 0x10, 0x00, 0x00, 0x00, 0xC3, 0xCC},  // push [rip+x]
        {0x48, 0x39, 0x25, 0x10, 0x00, 0x00, 0x00, 0xC3},  // cmp [rip+x],rsp
    };
    for (const auto& code : refused) {
        SCOPED_TRACE(FirstBytes(code.data(), code.size()));
        const TEntryPlan plan = PlanEntry(TMachine::X64, code.data(), code.size(), 0x10000, kRelativeJumpSize);
        ASSERT_EQ(plan.Refusal, TEntryRefusal::None);
        const TTrampoline trampoline = BuildTrampoline(TMachine::X64, plan, code.data(), 0x10000, kFarAway);
        EXPECT_EQ(trampoline.Refusal, TEntryRefusal::OutOfReach);
        EXPECT_NE(trampoline.Detail.find("RIP-relative operand at +0"), std::string::npos) << trampoline.Detail;
    }
}

}  // namespace
}  // namespace tamo
