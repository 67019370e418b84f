// The hook engine on functions of the test's own, written byte by byte: a known entry is hooked and
// its trampoline still runs the real function; anything else is left exactly as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "HookEngine.h"
#include "tamo/ProbeHook.h"

namespace tamo::probe {
namespace {

using TAddOne = int(__cdecl*)(int);

// Executable copies of code, released at the end of the test.
class TCodeBuffer {
public:
    explicit TCodeBuffer(const std::vector<std::uint8_t>& code)
        : memory_(static_cast<std::uint8_t*>(
              ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))) {
        std::memcpy(memory_, code.data(), code.size());
    }
    ~TCodeBuffer() { ::VirtualFree(memory_, 0, MEM_RELEASE); }
    TCodeBuffer(const TCodeBuffer&) = delete;
    TCodeBuffer& operator=(const TCodeBuffer&) = delete;
    std::uint8_t* Code() const { return memory_; }
    TAddOne Function() const { return reinterpret_cast<TAddOne>(memory_); }

private:
    std::uint8_t* memory_;
};

// int f(int x) { return x + 1; } with the entries that the engine must know, and one that it must not.
const std::vector<std::uint8_t> kHotPatchEntry = {
    0x8B, 0xFF,        // mov edi,edi
    0x55,              // push ebp
    0x8B, 0xEC,        // mov ebp,esp
    0x8B, 0x45, 0x08,  // mov eax,[ebp+8]
    0x40,              // inc eax
    0x5D,              // pop ebp
    0xC3,              // ret
};
const std::vector<std::uint8_t> kAlignStackEntry = {
    0x8D, 0x4C, 0x24, 0x04,  // lea ecx,[esp+4]
    0x83, 0xE4, 0xF0,        // and esp,-16
    0xFF, 0x71, 0xFC,        // push dword [ecx-4]
    0x55,                    // push ebp
    0x89, 0xE5,              // mov ebp,esp
    0x51,                    // push ecx
    0x8B, 0x01,              // mov eax,[ecx]
    0x40,                    // inc eax
    0x8B, 0x4D, 0xFC,        // mov ecx,[ebp-4]
    0xC9,                    // leave
    0x8D, 0x61, 0xFC,        // lea esp,[ecx-4]
    0xC3,                    // ret
};
const std::vector<std::uint8_t> kSystemCallEntry = {
    0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax,1 (where a stub moves the call's number)
    0x03, 0x44, 0x24, 0x04,        // add eax,[esp+4]
    0xC3,                          // ret
};
const std::vector<std::uint8_t> kPlainEntry = {
    0x55,              // push ebp
    0x89, 0xE5,        // mov ebp,esp
    0x8B, 0x45, 0x08,  // mov eax,[ebp+8]
    0x40,              // inc eax
    0x5D,              // pop ebp
    0xC3,              // ret
};

TAddOne g_real = nullptr;
int __cdecl AddHundredMore(int x) {
    return g_real(x) + 100;
}

TEST(HookEngine, KnownEntriesAreHookedAndTheTrampolineRunsTheRealFunction) {
    struct TCase {
        const char* name;
        const std::vector<std::uint8_t>* code;
    };
    for (const TCase& c : {TCase{"hot-patch entry", &kHotPatchEntry}, TCase{"stack-aligning entry", &kAlignStackEntry},
                           TCase{"system-call entry", &kSystemCallEntry}}) {
        SCOPED_TRACE(c.name);
        TCodeBuffer buffer(*c.code);
        ASSERT_EQ(buffer.Function()(1), 2);
        g_real = nullptr;
        ASSERT_EQ(
            InstallHook(buffer.Code(), reinterpret_cast<void*>(AddHundredMore), reinterpret_cast<void**>(&g_real)),
            THookResult::Hooked);
        EXPECT_EQ(buffer.Code()[0], 0xE9);
        ASSERT_NE(g_real, nullptr);
        EXPECT_EQ(g_real(1), 2);               // the real function, through the trampoline
        EXPECT_EQ(buffer.Function()(1), 102);  // every caller now reaches the hook first
        EXPECT_EQ(buffer.Function()(-50), 51);
    }
}

TEST(HookEngine, AnUnknownEntryIsRefusedAndLeftUntouched) {
    const std::vector<std::vector<std::uint8_t>> unknown = {
        kPlainEntry,
        {0xE9, 0x00, 0x00, 0x00, 0x00, 0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0xC3},  // someone's jump already there
        {0xEB, 0xF9, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x40, 0x5D, 0xC3},  // hot-patched with a short jump
    };
    for (const auto& code : unknown) {
        SCOPED_TRACE(::testing::Message() << "first bytes " << FirstBytesText(code.data(), 5));
        TCodeBuffer buffer(code);
        void* original = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(InstallHook(buffer.Code(), reinterpret_cast<void*>(AddHundredMore), &original),
                  THookResult::UnknownEntry);
        EXPECT_EQ(std::memcmp(buffer.Code(), code.data(), code.size()), 0);
        EXPECT_EQ(original, reinterpret_cast<void*>(0x1234));
    }
    TCodeBuffer plain(kPlainEntry);
    void* original = nullptr;
    InstallHook(plain.Code(), reinterpret_cast<void*>(AddHundredMore), &original);
    EXPECT_EQ(plain.Function()(41), 42);  // still the real function
}

TEST(HookEngine, MissingFunctionsAreNotFound) {
    void* original = nullptr;
    EXPECT_EQ(InstallHook(nullptr, reinterpret_cast<void*>(AddHundredMore), &original), THookResult::NotFound);
    EXPECT_EQ(
        InstallHook("kernelbase.dll", "NoSuchFunctionAnywhere", reinterpret_cast<void*>(AddHundredMore), &original),
        THookResult::NotFound);
    EXPECT_EQ(InstallHook("nosuchmodule.dll", "CreateFileW", reinterpret_cast<void*>(AddHundredMore), &original),
              THookResult::NotFound);
    EXPECT_EQ(original, nullptr);
}

// What the probe relies on in this Wine: the functions that it hooks start with an entry it knows.
TEST(HookEngine, TheWatchedFunctionsStartWithAKnownEntry) {
    ::LoadLibraryA("combase.dll");
    ::LoadLibraryA("scrrun.dll");
    struct TModule {
        const char* module;
        std::vector<const char*> names;
    };
    const TModule watched[] = {
        {"ntdll.dll",
         {"NtCreateFile",
          "NtOpenFile",
          "NtSetInformationFile",
          "NtDeleteFile",
          "NtQueryAttributesFile",
          "NtQueryFullAttributesFile",
          "NtQueryDirectoryFile",
          "NtCreateSection",
          "NtClose",
          "LdrLoadDll",
          "LdrGetDllHandle",
          "LdrGetDllHandleEx",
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
        {"kernelbase.dll", {"CreateProcessInternalW"}},
        {"combase.dll", {"CoGetClassObject", "CoCreateInstance", "CoCreateInstanceEx"}},
        {"scrrun.dll", {"DllGetClassObject"}},
    };
    for (const TModule& module : watched) {
        for (const char* name : module.names) {
            SCOPED_TRACE(::testing::Message() << module.module << "!" << name);
            const auto* code =
                reinterpret_cast<const std::uint8_t*>(::GetProcAddress(::GetModuleHandleA(module.module), name));
            ASSERT_NE(code, nullptr);
            EXPECT_GE(KnownPrologueLength(code, 16), kJumpSize) << FirstBytesText(code, 8);
        }
    }
}

}  // namespace
}  // namespace tamo::probe
