// The x86-64 hook engine in a 64-bit process: entries written byte by byte and a real system-call stub
// are hooked and still reach the real code; anything else is left exactly as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "HookEngine.h"
#include "tamo/ProbeHookX64.h"

namespace tamo::probe {
namespace {

using TAddOne = int (*)(int);

// Executable copies of code at `offset` into a fresh page, released at the end of the test.
class TCodeBuffer {
public:
    TCodeBuffer(const std::vector<std::uint8_t>& code, std::size_t offset)
        : memory_(static_cast<std::uint8_t*>(
              ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))),
          offset_(offset) {
        std::memset(memory_, 0x90, 4096);
        std::memcpy(memory_ + offset, code.data(), code.size());
    }
    ~TCodeBuffer() { ::VirtualFree(memory_, 0, MEM_RELEASE); }
    TCodeBuffer(const TCodeBuffer&) = delete;
    TCodeBuffer& operator=(const TCodeBuffer&) = delete;
    std::uint8_t* At(std::size_t offset) const { return memory_ + offset; }
    TAddOne Function(std::size_t entry) const { return reinterpret_cast<TAddOne>(memory_ + offset_ + entry); }

private:
    std::uint8_t* memory_;
    std::size_t offset_;
};

// int f(int x) { return x + 1; } behind Wine's padded entry: 8 bytes of CC, the 8-byte no-op, the body.
const std::vector<std::uint8_t> kPaddedEntry = {
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,  // padding
    0x48, 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00,  // lea rsp,[rsp+0]
    0x8D, 0x41, 0x01,                                // lea eax,[rcx+1]
    0xC3,                                            // ret
};
constexpr std::size_t kPaddedEntryStart = 8;

TAddOne g_real = nullptr;
int AddHundredMore(int x) {
    return g_real(x) + 100;
}

TEST(HookEngineX64, APaddedEntryIsHookedAndTheRealFunctionStillRuns) {
    TCodeBuffer buffer(kPaddedEntry, 64);
    TAddOne function = buffer.Function(kPaddedEntryStart);
    ASSERT_EQ(function(1), 2);
    g_real = nullptr;
    ASSERT_EQ(InstallHook(reinterpret_cast<void*>(function), reinterpret_cast<void*>(AddHundredMore),
                          reinterpret_cast<void**>(&g_real)),
              THookResult::Hooked);
    ASSERT_NE(g_real, nullptr);
    EXPECT_EQ(g_real(1), 2);      // the real function, past the no-op
    EXPECT_EQ(function(1), 102);  // every caller now reaches the hook first
    EXPECT_EQ(function(-50), 51);
    // Hooked once, the entry is no longer one the engine knows: a second hook is refused, nothing changes.
    std::vector<std::uint8_t> hooked(buffer.At(64), buffer.At(64) + kPaddedEntry.size());
    void* again = nullptr;
    EXPECT_EQ(InstallHook(reinterpret_cast<void*>(function), reinterpret_cast<void*>(AddHundredMore), &again),
              THookResult::UnknownEntry);
    EXPECT_EQ(std::memcmp(buffer.At(64), hooked.data(), hooked.size()), 0);
    EXPECT_EQ(function(1), 102);
}

TEST(HookEngineX64, AnUnknownEntryIsRefusedAndLeftUntouched) {
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> code;
        std::size_t offset;  // of the code in its page
        std::size_t entry;   // of the function in the code
    };
    std::vector<std::uint8_t> foreignPadding = kPaddedEntry;
    foreignPadding[0] = 0xC3;
    const TCase cases[] = {
        {"plain entry", {0x53, 0x8D, 0x41, 0x01, 0x5B, 0xC3}, 64, 0},  // push rbx; lea; pop rbx; ret
        {"padding that holds code", foreignPadding, 64, kPaddedEntryStart},
        // The no-op at the very start of a page with nothing before it: no room for the address.
        {"no padding before the page", {kPaddedEntry.begin() + 8, kPaddedEntry.end()}, 0, 0},
        {"32-bit hot-patch entry", {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x8D, 0x41, 0x01, 0x5D, 0xC3}, 64, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCodeBuffer buffer(c.code, c.offset);
        void* original = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(InstallHook(reinterpret_cast<void*>(buffer.Function(c.entry)),
                              reinterpret_cast<void*>(AddHundredMore), &original),
                  THookResult::UnknownEntry);
        EXPECT_EQ(std::memcmp(buffer.At(c.offset), c.code.data(), c.code.size()), 0);
        EXPECT_EQ(original, reinterpret_cast<void*>(0x1234));
    }
}

// A real system-call stub of this process's ntdll, hooked: calls reach the hook, and the trampoline
// still makes the system call.
using TQueryCounter = LONG(WINAPI*)(LARGE_INTEGER*, LARGE_INTEGER*);
TQueryCounter g_realQueryCounter = nullptr;
LONG g_countedCalls = 0;

LONG WINAPI CountedQueryCounter(LARGE_INTEGER* counter, LARGE_INTEGER* frequency) {
    ++g_countedCalls;
    return g_realQueryCounter(counter, frequency);
}

TEST(HookEngineX64, ASystemCallStubIsHookedAndStillCallsTheSystem) {
    auto* query = reinterpret_cast<TQueryCounter>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryPerformanceCounter")));
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(InstallHook(reinterpret_cast<void*>(query), reinterpret_cast<void*>(CountedQueryCounter),
                          reinterpret_cast<void**>(&g_realQueryCounter)),
              THookResult::Hooked)
        << FirstBytesText(reinterpret_cast<const void*>(query), 21);
    LARGE_INTEGER first{};
    LARGE_INTEGER second{};
    LARGE_INTEGER frequency{};
    EXPECT_EQ(query(&first, &frequency), 0);  // STATUS_SUCCESS from the system itself
    EXPECT_GT(frequency.QuadPart, 0);
    EXPECT_EQ(query(&second, nullptr), 0);
    EXPECT_GE(second.QuadPart, first.QuadPart);
    EXPECT_EQ(g_countedCalls, 2);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(query)[0], 0xFF);  // jmp [rip+0]
}

TEST(HookEngineX64, MissingFunctionsAreNotFound) {
    void* original = nullptr;
    EXPECT_EQ(InstallHook(nullptr, reinterpret_cast<void*>(AddHundredMore), &original), THookResult::NotFound);
    EXPECT_EQ(
        InstallHook("kernelbase.dll", "NoSuchFunctionAnywhere", reinterpret_cast<void*>(AddHundredMore), &original),
        THookResult::NotFound);
    EXPECT_EQ(original, nullptr);
}

// What the probe relies on in this Wine: the functions that it hooks in a 64-bit program start with an
// entry it knows, a padded entry or a system-call stub. ntdll's two loader lookups start otherwise; the
// probe reports them as not watched (they only keep the loader's own searches out of the reports).
// The test states what the README says of this Wine, so that a change of Wine shows.
TEST(HookEngineX64, TheWatchedFunctionsStartWithAKnownEntry) {
    ::LoadLibraryA("combase.dll");
    ::LoadLibraryA("scrrun.dll");
    struct TModule {
        const char* module;
        TX64Entry shape;
        std::vector<const char*> names;
    };
    const TModule watched[] = {
        {"ntdll.dll",
         TX64Entry::SystemCallStub,
         {"NtCreateFile",
          "NtOpenFile",
          "NtSetInformationFile",
          "NtDeleteFile",
          "NtQueryAttributesFile",
          "NtQueryFullAttributesFile",
          "NtQueryDirectoryFile",
          "NtCreateSection",
          "NtClose",
          "NtCreateKey",
          "NtOpenKey",
          "NtOpenKeyEx",
          "NtSetValueKey",
          "NtQueryValueKey",
          "NtDeleteValueKey",
          "NtDeleteKey",
          "NtEnumerateKey",
          "NtEnumerateValueKey",
          "NtRenameKey",
          "NtQueryKey",
          "NtCreateUserProcess",
          "NtOpenProcess"}},
        {"ntdll.dll", TX64Entry::PaddedNop, {"LdrLoadDll"}},
        {"ntdll.dll", TX64Entry::Unknown, {"LdrGetDllHandle", "LdrGetDllHandleEx"}},
        {"kernelbase.dll", TX64Entry::PaddedNop, {"CreateProcessInternalW"}},
        {"combase.dll", TX64Entry::PaddedNop, {"CoGetClassObject", "CoCreateInstance", "CoCreateInstanceEx"}},
        // A server's own class-factory export is not padded either: in a 64-bit program only COM's
        // creation calls see the scripting object's creation.
        {"scrrun.dll", TX64Entry::Unknown, {"DllGetClassObject"}},
    };
    for (const TModule& m : watched) {
        for (const char* name : m.names) {
            SCOPED_TRACE(::testing::Message() << m.module << "!" << name);
            const auto* code =
                reinterpret_cast<const std::uint8_t*>(::GetProcAddress(::GetModuleHandleA(m.module), name));
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(X64EntryShape(code, kX64PaddingSize, kX64StubSize), m.shape) << FirstBytesText(code - 8, 16);
        }
    }
}

}  // namespace
}  // namespace tamo::probe
