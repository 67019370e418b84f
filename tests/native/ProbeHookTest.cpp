#include <gtest/gtest.h>

#include <vector>

#include "tamo/ProbeCommandLine.h"
#include "tamo/ProbeHook.h"

namespace tamo {
namespace {

TEST(KnownPrologueLength, KnownEntriesAndTheirLengths) {
    struct TCase {
        std::vector<std::uint8_t> code;
        std::size_t expected;
    };
    const TCase cases[] = {
        {{0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0x8D}, 5},              // hot-patch entry
        {{0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF, 0x71}, 7},  // stack-aligning entry
        {{0xE9, 0x10, 0x20, 0x30, 0x40, 0x90, 0x90}, 0},              // already patched by someone
        {{0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}, 0},                    // push ebp without the two-byte nop
        {{0x8B, 0xFF, 0x55, 0x8B}, 0},                                // cut short
        {{0x8D, 0x4C, 0x24, 0x08, 0x83, 0xE4, 0xF0}, 0},              // another displacement
        {{0xEB, 0xF9, 0x55, 0x8B, 0xEC}, 0},                          // hot-patched short jump
        {{0xB8, 0x1D, 0x00, 0x00, 0x00, 0xBA, 0x20, 0xC6}, 5},        // system-call stub: mov eax,29
        {{0xB8, 0x1D, 0x00, 0x00}, 0},                                // stub cut short
        {{0xB9, 0x1D, 0x00, 0x00, 0x00, 0xBA}, 0},                    // mov ecx: not a stub
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "first byte 0x" << std::hex << int(c.code[0]) << " length " << c.code.size());
        EXPECT_EQ(KnownPrologueLength(c.code.data(), c.code.size()), c.expected);
    }
    EXPECT_EQ(KnownPrologueLength(nullptr, 16), 0u);
}

TEST(EncodeJump, DisplacementCountsFromTheEndOfTheJump) {
    const auto forward = EncodeJump(0x1000, 0x2000);
    EXPECT_EQ(forward, (std::array<std::uint8_t, 5>{0xE9, 0xFB, 0x0F, 0x00, 0x00}));
    const auto backward = EncodeJump(0x2000, 0x1000);
    EXPECT_EQ(backward, (std::array<std::uint8_t, 5>{0xE9, 0xFB, 0xEF, 0xFF, 0xFF}));
    const auto wrapping = EncodeJump(0xFFFFFFF0u, 0x00000010u);  // across the top of the address space
    EXPECT_EQ(wrapping, (std::array<std::uint8_t, 5>{0xE9, 0x1B, 0x00, 0x00, 0x00}));
}

TEST(BuildTrampoline, MovedBytesThenAJumpBackPastThem) {
    const std::uint8_t entry[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
    const auto code = BuildTrampoline(entry, sizeof entry, 0x00500000, 0x7B001005);
    ASSERT_EQ(code.size(), 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(code.begin(), code.begin() + 5), std::vector<std::uint8_t>(entry, entry + 5));
    const auto jump = EncodeJump(0x00500005, 0x7B001005);
    EXPECT_EQ(std::vector<std::uint8_t>(code.begin() + 5, code.end()),
              std::vector<std::uint8_t>(jump.begin(), jump.end()));
}

TEST(CommandLineTail, SkipsTheRunnerAndItsOptionsVerbatim) {
    struct TCase {
        const char* line;
        std::size_t count;
        const char* tail;
    };
    const TCase cases[] = {
        {"tamorun.exe cscript.exe //nologo a.vbs", 1, "cscript.exe //nologo a.vbs"},
        {"\"C:\\My Tools\\tamorun.exe\"  prog \"a  b\"", 1, "prog \"a  b\""},
        {"tamorun --deny-unwatched prog x", 2, "prog x"},
        {"tamorun \"--opt with blank\" prog", 2, "prog"},
        {"tamorun a\\\"b prog", 2, "prog"},        // escaped quote does not open a quoted part
        {"tamorun \"a\\\\\" prog", 2, "prog"},     // even backslashes, then a closing quote
        {"tamorun \"a\"\"b c\" prog", 2, "prog"},  // "" inside quotes
        {"C:\\dir\\x\\\"y z\" prog", 1, "prog"},   // the program name knows no escapes
        {"tamorun", 1, ""},
        {"tamorun   ", 1, ""},
        {"tamorun\tprog\targ", 1, "prog\targ"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommandLineTail(c.line, c.count), c.tail);
    }
}

}  // namespace
}  // namespace tamo
