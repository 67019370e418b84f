#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tamo/ProbeHookX64.h"

namespace tamo {
namespace {

// Entries as Wine's 64-bit kernelbase and ntdll have them, with the bytes before each.
const std::vector<std::uint8_t> kPadding(8, 0xCC);
const std::vector<std::uint8_t> kCreateFileW = {0x48, 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00,
                                                0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41, 0x54};
const std::vector<std::uint8_t> kNtCreateFile = {0x4C, 0x8B, 0xD1, 0xB8, 0x1D, 0x00, 0x00, 0x00, 0xF6, 0x04, 0x25,
                                                 0x08, 0x03, 0xFE, 0x7F, 0x01, 0x75, 0x03, 0x0F, 0x05, 0xC3, 0xEB,
                                                 0x01, 0xC3, 0xFF, 0x14, 0x25, 0x00, 0x10, 0xFE, 0x7F, 0xC3};
const std::vector<std::uint8_t> kStubTail = {0xFF, 0x14, 0x25, 0x00, 0x10, 0xFE, 0x7F, 0xC3};

std::vector<std::uint8_t> With(std::vector<std::uint8_t> code, std::size_t at, std::uint8_t value) {
    code[at] = value;
    return code;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> code, std::size_t length) {
    code.resize(length);
    return code;
}

TEST(X64EntryShape, KnowsExactlyTheTwoShapes) {
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> before;
        std::vector<std::uint8_t> code;
        TX64Entry expected;
    };
    const TCase cases[] = {
        {"padded entry", kPadding, kCreateFileW, TX64Entry::PaddedNop},
        {"system-call stub", kStubTail, kNtCreateFile, TX64Entry::SystemCallStub},
        {"stub after padding", kPadding, kNtCreateFile, TX64Entry::SystemCallStub},
        {"stub with a two-byte id", kStubTail, With(kNtCreateFile, 5, 0x01), TX64Entry::SystemCallStub},
        {"padding is someone's code",
         {0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
         kCreateFileW,
         TX64Entry::Unknown},
        {"seven bytes of padding", std::vector<std::uint8_t>(7, 0xCC), kCreateFileW, TX64Entry::Unknown},
        {"no-op with a displacement", kPadding, With(kCreateFileW, 4, 0x08), TX64Entry::Unknown},
        {"no-op cut short", kPadding, Cut(kCreateFileW, 7), TX64Entry::Unknown},
        {"already hooked here",
         kPadding,
         {0xFF, 0x25, 0xF2, 0xFF, 0xFF, 0xFF, 0x66, 0x90, 0x41, 0x57},
         TX64Entry::Unknown},
        {"plain push entry",
         {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0x41, 0x57, 0x41, 0x56, 0x41, 0x55},
         TX64Entry::Unknown},
        {"id of 65536 or more", kStubTail, With(kNtCreateFile, 6, 0x01), TX64Entry::Unknown},
        {"another flag address", kStubTail, With(kNtCreateFile, 11, 0x09), TX64Entry::Unknown},
        {"another branch", kStubTail, With(kNtCreateFile, 17, 0x05), TX64Entry::Unknown},
        {"int 2e instead of syscall", kStubTail, With(With(kNtCreateFile, 18, 0xCD), 19, 0x2E), TX64Entry::Unknown},
        {"stub without its ret", kStubTail, Cut(kNtCreateFile, 20), TX64Entry::Unknown},
        {"stub already jumped away", kStubTail, With(kNtCreateFile, 0, 0xFF), TX64Entry::Unknown},
        {"32-bit hot-patch entry", kPadding, {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0x8D, 0x4C}, TX64Entry::Unknown},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> memory = c.before;
        memory.insert(memory.end(), c.code.begin(), c.code.end());
        const std::uint8_t* entry = memory.data() + c.before.size();
        EXPECT_EQ(X64EntryShape(entry, c.before.size(), c.code.size()), c.expected);
    }
    EXPECT_EQ(X64EntryShape(nullptr, 8, 32), TX64Entry::Unknown);
}

std::uint64_t AddressAt(const std::uint8_t* bytes) {
    std::uint64_t address = 0;
    for (int i = 7; i >= 0; --i) address = (address << 8) | bytes[i];
    return address;
}

std::int32_t Displacement(const std::uint8_t* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
    return static_cast<std::int32_t>(value);
}

TEST(EncodePaddedEntryHook, TheJumpReadsTheAddressKeptInThePadding) {
    const std::uint64_t detour = 0x00007FF612345678ull;
    const auto bytes = EncodePaddedEntryHook(detour);
    EXPECT_EQ(AddressAt(bytes.data()), detour);
    const std::uint8_t* jump = bytes.data() + kX64PaddingSize;
    ASSERT_EQ(jump[0], 0xFF);
    ASSERT_EQ(jump[1], 0x25);  // jmp qword [rip+disp32]
    // rip after the 6-byte jump, plus the displacement, is the first byte of the padding.
    const std::ptrdiff_t read = static_cast<std::ptrdiff_t>(kX64PaddingSize) + 6 + Displacement(jump + 2);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(jump[6], 0x66);  // the rest of the old no-op: a two-byte nop, never reached
    EXPECT_EQ(jump[7], 0x90);
    // Once hooked, the entry is no longer one that the engine would hook again.
    EXPECT_EQ(X64EntryShape(jump, kX64PaddingSize, kX64NopSize), TX64Entry::Unknown);
}

TEST(EncodeAbsoluteJump, JumpsThroughTheAddressRightAfterIt) {
    const auto bytes = EncodeAbsoluteJump(0x0000000170001234ull);
    const std::array<std::uint8_t, 14> expected = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x34,
                                                   0x12, 0x00, 0x70, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);
}

TEST(EncodeStubHook, AJumpToTheDetourOverTheMovedBytes) {
    const std::uint64_t detour = 0xFFFF800012345678ull;
    const auto bytes = EncodeStubHook(detour);
    const auto jump = EncodeAbsoluteJump(detour);
    EXPECT_EQ(std::memcmp(bytes.data(), jump.data(), jump.size()), 0);
    EXPECT_EQ(bytes[14], 0xCC);
    EXPECT_EQ(bytes[15], 0xCC);
    EXPECT_EQ(X64EntryShape(bytes.data(), 0, bytes.size()), TX64Entry::Unknown);
}

TEST(BuildStubTrampoline, TheMovedBytesThenAJumpBackToTheBranch) {
    const std::uint64_t stub = 0x000000017000D3B0ull;
    const auto code = BuildStubTrampoline(kNtCreateFile.data(), stub + kX64StubMovedSize);
    ASSERT_EQ(code.size(), kX64StubMovedSize + kX64AbsoluteJumpSize);
    EXPECT_TRUE(std::equal(code.begin(), code.begin() + 16, kNtCreateFile.begin()));
    EXPECT_EQ(code[16], 0xFF);
    EXPECT_EQ(code[17], 0x25);
    EXPECT_EQ(Displacement(code.data() + 18), 0);
    EXPECT_EQ(AddressAt(code.data() + 22), stub + 16);
    // The branch that the jump returns to is the stub's jne, which tests the flags the moved test left.
    EXPECT_EQ(kNtCreateFile[16], 0x75);
}

}  // namespace
}  // namespace tamo

#include "tamo/ProbeMachine.h"

namespace tamo {
namespace {

TEST(MachineOfProcess, TheProgramsOwnMachineOrTheSystems) {
    struct TCase {
        std::uint16_t process;
        std::uint16_t native;
        TMachine expected;
    };
    const TCase cases[] = {
        {0x014C, 0x8664, TMachine::X86},    // a 32-bit program under WoW64
        {0x0000, 0x8664, TMachine::X64},    // a 64-bit program
        {0x0000, 0x014C, TMachine::X86},    // a 32-bit system
        {0x0000, 0xAA64, TMachine::Other},  // an ARM64 program
        {0x01C4, 0xAA64, TMachine::Other},  // a 32-bit ARM program
        {0x014C, 0xAA64, TMachine::X86},    // a 32-bit x86 program on ARM64
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.process << " on " << c.native);
        EXPECT_EQ(MachineOfProcess(c.process, c.native), c.expected);
    }
}

}  // namespace
}  // namespace tamo
