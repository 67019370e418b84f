// The hook engine in a process of either machine: the table of compiled entries hooked in executable
// memory and run, the refusals left as they were, real system functions hooked, every function of the
// probe's hook table found hookable, a function hooked while another thread keeps calling it, and a
// thread stopped inside the bytes that move, a thread inside a moved call's callee, and exceptions and
// stack walks through a hooked frame.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../../common/HookEntryCases.h"
#include "HookEngine.h"
#include "HookTable.h"

namespace tamo::probe {
namespace {

using test::HookEntryCases;
using test::kHookEntryCodeOffset;
using test::kHookEntryInputs;
using test::THookEntryCase;

#if defined(__x86_64__)
constexpr TMachine kMachine = TMachine::X64;
using TCaseFunction = int (*)(int);
#define TAMO_CASE_CALL
#else
constexpr TMachine kMachine = TMachine::X86;
using TCaseFunction = int(__fastcall*)(int);
#define TAMO_CASE_CALL __fastcall
#endif

// A page of code, execute-read as a module's code is, released at the end of the test.
class TCodePage {
public:
    // At `at` when given (null there: Valid() is false).
    explicit TCodePage(const THookEntryCase& c, void* at = nullptr)
        : memory_(
              static_cast<std::uint8_t*>(::VirtualAlloc(at, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))) {
        if (!memory_)
            return;
        std::memset(memory_, 0xCC, 4096);
        std::uint8_t* code = memory_ + kHookEntryCodeOffset;
        std::memcpy(code, c.Code.data(), c.Code.size());
        for (const auto& [at, to] : c.Pointers) {
            const auto address = reinterpret_cast<std::uintptr_t>(code + to);
            std::memcpy(code + at, &address, sizeof address);
        }
        DWORD old = 0;
        ::VirtualProtect(memory_, 4096, PAGE_EXECUTE_READ, &old);
        ::FlushInstructionCache(::GetCurrentProcess(), memory_, 4096);
        entry_ = code + c.Entry;
    }
    ~TCodePage() {
        if (memory_)
            ::VirtualFree(memory_, 0, MEM_RELEASE);
    }
    bool Valid() const { return memory_ != nullptr; }
    TCodePage(const TCodePage&) = delete;
    TCodePage& operator=(const TCodePage&) = delete;
    std::uint8_t* Entry() const { return entry_; }
    TCaseFunction Function() const { return reinterpret_cast<TCaseFunction>(entry_); }
    const std::uint8_t* Page() const { return memory_; }

private:
    std::uint8_t* memory_;
    std::uint8_t* entry_ = nullptr;
};

DWORD ProtectionOf(const void* at) {
    MEMORY_BASIC_INFORMATION info{};
    ::VirtualQuery(at, &info, sizeof info);
    return info.Protect;
}

TCaseFunction g_original = nullptr;
int TAMO_CASE_CALL AddMillion(int x) {
    return g_original(x) + 1000000;
}

std::vector<int> Answers(TCaseFunction function) {
    std::vector<int> answers;
    for (int input : kHookEntryInputs) answers.push_back(function(input));
    return answers;
}

TEST(HookEngine, EachCompiledEntryIsHookedAndRunsAsBefore) {
    int hooked = 0;
    for (const THookEntryCase& c : HookEntryCases()) {
        if (c.Machine != kMachine || c.Refusal != TEntryRefusal::None)
            continue;
        SCOPED_TRACE(c.Name);
        TCodePage page(c);
        const std::vector<int> unhooked = Answers(page.Function());
        g_original = nullptr;
        std::string why;
        ASSERT_EQ(
            InstallHook(page.Entry(), reinterpret_cast<void*>(AddMillion), reinterpret_cast<void**>(&g_original), &why),
            THookResult::Hooked)
            << why;
        ASSERT_NE(g_original, nullptr);
        EXPECT_EQ(Answers(g_original), unhooked);  // the real function, through the trampoline
        std::vector<int> expected = unhooked;
        for (int& answer : expected) answer += 1000000;
        EXPECT_EQ(Answers(page.Function()), expected);  // every caller reaches the hook first
        // Written as one transaction: the code is execute-read again, and so is the trampoline.
        EXPECT_EQ(ProtectionOf(page.Entry()), static_cast<DWORD>(PAGE_EXECUTE_READ));
        EXPECT_EQ(ProtectionOf(reinterpret_cast<const void*>(g_original)), static_cast<DWORD>(PAGE_EXECUTE_READ));
        // The engine knows its own hook: a second one is not laid over it.
        void* again = nullptr;
        EXPECT_EQ(InstallHook(page.Entry(), reinterpret_cast<void*>(AddMillion), &again), THookResult::AlreadyHooked);
        EXPECT_EQ(again, nullptr);
        ++hooked;
    }
    EXPECT_GE(hooked, 8);
}

TEST(HookEngine, WhatCannotBeMovedIsRefusedNamedAndLeftUntouched) {
    int refused = 0;
    for (const THookEntryCase& c : HookEntryCases()) {
        if (c.Machine != kMachine || c.Refusal == TEntryRefusal::None)
            continue;
        SCOPED_TRACE(c.Name);
        TCodePage page(c);
        const std::vector<std::uint8_t> before(page.Entry(), page.Entry() + c.Code.size() - c.Entry);
        void* original = reinterpret_cast<void*>(0x1234);
        std::string why;
        EXPECT_EQ(InstallHook(page.Entry(), reinterpret_cast<void*>(AddMillion), &original, &why),
                  THookResult::Refused);
        EXPECT_NE(why.find(EntryRefusalText(c.Refusal)), std::string::npos) << why;
        EXPECT_EQ(std::memcmp(page.Entry(), before.data(), before.size()), 0);
        EXPECT_EQ(original, reinterpret_cast<void*>(0x1234));
        ++refused;
    }
    EXPECT_GE(refused, 5);
}

TEST(HookEngine, MissingFunctionsAreNotFound) {
    void* original = nullptr;
    EXPECT_EQ(InstallHook(nullptr, reinterpret_cast<void*>(AddMillion), &original), THookResult::NotFound);
    EXPECT_EQ(InstallHook("kernelbase.dll", "NoSuchFunctionAnywhere", reinterpret_cast<void*>(AddMillion), &original),
              THookResult::NotFound);
    EXPECT_EQ(InstallHook("nosuchmodule.dll", "CreateFileW", reinterpret_cast<void*>(AddMillion), &original),
              THookResult::NotFound);
    EXPECT_EQ(original, nullptr);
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

TEST(HookEngine, ASystemCallStubIsHookedAndStillCallsTheSystem) {
    auto* query = reinterpret_cast<TQueryCounter>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryPerformanceCounter")));
    ASSERT_NE(query, nullptr);
    std::string why;
    ASSERT_EQ(InstallHook(reinterpret_cast<void*>(query), reinterpret_cast<void*>(CountedQueryCounter),
                          reinterpret_cast<void**>(&g_realQueryCounter), &why),
              THookResult::Hooked)
        << why;
    LARGE_INTEGER first{};
    LARGE_INTEGER second{};
    LARGE_INTEGER frequency{};
    EXPECT_EQ(query(&first, &frequency), 0);  // STATUS_SUCCESS from the system itself
    EXPECT_GT(frequency.QuadPart, 0);
    EXPECT_EQ(query(&second, nullptr), 0);
    EXPECT_GE(second.QuadPart, first.QuadPart);
    EXPECT_EQ(g_countedCalls, 2);
}

// What the probe relies on: every function of its table, in this Wine, can be hooked, and so can the
// scripting runtime's own class-factory export. Planned only: the probe's detours are not for this process.
TEST(HookEngine, EveryFunctionOfTheHookTableCanBeHooked) {
    ::LoadLibraryA("combase.dll");
    ::LoadLibraryA("user32.dll");
    ::LoadLibraryA("scrrun.dll");
    THookTransaction transaction;
    void* unused = nullptr;
    for (const THook& hook : HookTable()) {
        SCOPED_TRACE(::testing::Message() << hook.Module << "!" << hook.Function);
        std::string why;
        const THookResult result =
            transaction.Add(hook.Module, hook.Function, reinterpret_cast<void*>(AddMillion), &unused, &why);
        if (hook.Mode == THookMode::Optional && result == THookResult::NotFound)
            continue;
        EXPECT_EQ(result, THookResult::Hooked) << HookResultText(result) << ": " << why;
    }
    std::string why;
    EXPECT_EQ(transaction.Add("scrrun.dll", "DllGetClassObject", reinterpret_cast<void*>(AddMillion), &unused, &why),
              THookResult::Hooked)
        << why;
    EXPECT_GE(HookTable().size(), 60u);
}

// Hooked while another thread calls it without a pause: every call returns either the real answer or the
// hook's, never anything a half-written entry would make of it.
TEST(HookEngine, AFunctionIsHookedWhileAnotherThreadKeepsCallingIt) {
    for (const THookEntryCase& c : HookEntryCases()) {
        if (c.Machine != kMachine || c.Refusal != TEntryRefusal::None)
            continue;
        SCOPED_TRACE(c.Name);
        TCodePage page(c);
        const int unhooked = page.Function()(5);
        std::atomic<bool> stop{false};
        std::atomic<bool> running{false};
        std::atomic<int> wrong{0};
        std::atomic<long> calls{0};
        std::thread caller([&] {
            while (!stop) {
                const int answer = page.Function()(5);
                if (answer != unhooked && answer != unhooked + 1000000)
                    ++wrong;
                ++calls;
                running = true;
            }
        });
        const ULONGLONG deadline = ::GetTickCount64() + 10000;
        while (!running && ::GetTickCount64() < deadline) std::this_thread::yield();
        if (!running) {
            stop = true;
            caller.join();
            FAIL() << "the calling thread did not start";
        }
        g_original = nullptr;
        EXPECT_EQ(InstallHook(page.Entry(), reinterpret_cast<void*>(AddMillion), reinterpret_cast<void**>(&g_original)),
                  THookResult::Hooked);
        const long atHook = calls;
        while (calls < atHook + 1000 && ::GetTickCount64() < deadline + 10000) std::this_thread::yield();
        stop = true;
        caller.join();
        EXPECT_GE(calls, atHook + 1000) << "the caller stopped after the hook";
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(page.Function()(5), unhooked + 1000000);
    }
}

// A thread stopped on one of the moved instructions, past the first, when the hook is written goes on
// in their copy in the trampoline: it finishes the function and ends with its answer. Left where it was,
// it would run the middle of the new jump. The thread is put there, stopped, with its registers and
// stack as the function's first instructions would have left them.
#if defined(__x86_64__)
// sub rsp,28h; lea eax,[rcx+5]; add rsp,28h; ret
const std::vector<std::uint8_t> kStoppedCode = {0x48, 0x83, 0xEC, 0x28, 0x8D, 0x41, 0x05, 0x48, 0x83, 0xC4, 0x28, 0xC3};
const std::vector<std::size_t> kStoppedAt = {4};
// mov ecx,eax; and rsp,-16; sub rsp,20h; call [rip+2]; jmp $; ExitThread's address
const std::vector<std::uint8_t> kEndCode = {0x89, 0xC1, 0x48, 0x83, 0xE4, 0xF0, 0x48, 0x83, 0xEC,
                                            0x20, 0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0xFE};
#else
// push ebp; mov ebp,esp; lea eax,[ecx+5]; pop ebp; ret
const std::vector<std::uint8_t> kStoppedCode = {0x55, 0x8B, 0xEC, 0x8D, 0x41, 0x05, 0x5D, 0xC3};
const std::vector<std::size_t> kStoppedAt = {1, 3};
// push eax; call [slot]; jmp $; the slot: ExitThread's address
const std::vector<std::uint8_t> kEndCode = {0x50, 0xFF, 0x15, 0x00, 0x00, 0x00, 0x00, 0xEB, 0xFE};
#endif

// The thread spins, in user code, over stack of its own that it has touched, until it is moved.
std::atomic<std::uint8_t*> g_spinStack{nullptr};
std::atomic<bool> g_spinStop{false};

DWORD WINAPI Spin(void*) {
    volatile std::uint8_t area[16384];
    for (std::size_t i = 0; i < sizeof area; i += 64) area[i] = 0;
    g_spinStack = const_cast<std::uint8_t*>(area) + 12288;
    // No system call: a thread stopped inside one would not take all of its registers from a new context.
    while (!g_spinStop) {
    }
    return 1;
}

TEST(HookEngine, AThreadStoppedInsideTheMovedBytesGoesOnInTheTrampoline) {
    for (const std::size_t stoppedAt : kStoppedAt) {
        SCOPED_TRACE(stoppedAt);
        THookEntryCase c{"stopped inside", kMachine, kStoppedCode, 0, TEntryRefusal::None};
        // The thread's way out after the function's ret: ExitThread with the answer, 64 bytes on.
        constexpr std::size_t kEndAt = 64;
        c.Code.resize(kEndAt, 0xCC);
        c.Code.insert(c.Code.end(), kEndCode.begin(), kEndCode.end());
        const std::size_t slot = c.Code.size();
        c.Code.resize(slot + sizeof(void*), 0);
#if !defined(__x86_64__)
        c.Pointers.push_back({kEndAt + 3, slot});  // call [slot]
#endif
        TCodePage page(c);
        std::uint8_t* const code = page.Entry();
        void* exitThread = reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "ExitThread"));
        ASSERT_NE(exitThread, nullptr);
        {
            DWORD old = 0;
            ASSERT_TRUE(::VirtualProtect(code, 4096 - kHookEntryCodeOffset, PAGE_EXECUTE_READWRITE, &old));
            std::memcpy(code + slot, &exitThread, sizeof exitThread);
            ::VirtualProtect(code, 4096 - kHookEntryCodeOffset, PAGE_EXECUTE_READ, &old);
        }

        g_spinStack = nullptr;
        HANDLE thread = ::CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        const ULONGLONG deadline = ::GetTickCount64() + 10000;
        while (!g_spinStack && ::GetTickCount64() < deadline) std::this_thread::yield();
        ASSERT_NE(g_spinStack.load(), nullptr) << "the thread did not start";
        ASSERT_NE(::SuspendThread(thread), static_cast<DWORD>(-1));
        CONTEXT context{};
        context.ContextFlags = CONTEXT_FULL;
        ASSERT_TRUE(::GetThreadContext(thread, &context));
        const auto end = reinterpret_cast<std::uintptr_t>(code + kEndAt);
        // The caller's return address, where a call leaves it: 16-byte aligned after it on x86-64.
        const std::uintptr_t top = (reinterpret_cast<std::uintptr_t>(g_spinStack.load()) & ~std::uintptr_t{15}) - 8;
        *reinterpret_cast<std::uintptr_t*>(top) = end;
#if defined(__x86_64__)
        context.Rsp = top - 0x28;  // after sub rsp,28h
        context.Rcx = 37;
        context.Rip = reinterpret_cast<DWORD64>(code + stoppedAt);
#else
        context.Esp = top - 4;  // after push ebp
        context.Ebp = top - 4;  // and mov ebp,esp, or not yet: the function does not read it before
        context.Ecx = 37;
        context.Eip = reinterpret_cast<DWORD>(code + stoppedAt);
#endif
        ASSERT_TRUE(::SetThreadContext(thread, &context));

        g_original = nullptr;
        std::string why;
        EXPECT_EQ(InstallHook(code, reinterpret_cast<void*>(AddMillion), reinterpret_cast<void**>(&g_original), &why),
                  THookResult::Hooked)
            << why;
        ::ResumeThread(thread);
        const bool ended = ::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
        EXPECT_TRUE(ended) << "the thread did not end";
        if (!ended)
            ::TerminateThread(thread, 1);
        DWORD answer = 0;
        EXPECT_TRUE(::GetExitCodeThread(thread, &answer));
        EXPECT_EQ(answer, 42u);
        ::CloseHandle(thread);
        EXPECT_EQ(page.Function()(37), 42 + 1000000);  // and callers from now on reach the hook
    }
}

// A function whose first bytes, moved to the trampoline, hold a call: the callee's return address then
// lies in the trampoline. An exception raised in the callee and handled above the hooked function, and
// a stack walk from the callee, must get through that frame as through the function's own.
constexpr std::size_t kCalleeSlot = 24;  // the callee's address, in the function's page
constexpr int kThrowingInput = 13;

#if defined(__x86_64__)
// A thread inside the callee of a moved call that returns inside the patch (call rcx at +1, back at +3):
// the patch is not written while its stack holds that return address, and the function is named and
// left as it was; once the thread has left, the hook goes in.
TEST(HookEngine, APatchWaitsForAThreadInsideAMovedCallsCallee) {
    constexpr std::size_t kSpinAt = 32;
    constexpr std::size_t kEntered = 64;
    constexpr std::size_t kHold = 65;
    // push rbx; call rcx; lea eax,[rax+1]; pop rbx; ret
    THookEntryCase c{
        "push rbx; call rcx", kMachine, {0x53, 0xFF, 0xD1, 0x8D, 0x40, 0x01, 0x5B, 0xC3}, 0, TEntryRefusal::None};
    c.Code.resize(kSpinAt, 0xCC);
    // mov byte [entered],1; spin: cmp byte [hold],0; jne spin; mov eax,41; ret
    const std::uint8_t spin[] = {0xC6, 0x05, 0x19, 0x00, 0x00, 0x00, 0x01, 0x80, 0x3D, 0x13, 0x00,
                                 0x00, 0x00, 0x00, 0x75, 0xF7, 0xB8, 0x29, 0x00, 0x00, 0x00, 0xC3};
    c.Code.insert(c.Code.end(), std::begin(spin), std::end(spin));
    c.Code.resize(kEntered, 0xCC);
    c.Code.push_back(0);  // entered
    c.Code.push_back(1);  // hold
    TCodePage page(c);
    std::uint8_t* const code = page.Entry();
    DWORD old = 0;
    ASSERT_TRUE(::VirtualProtect(code, 128, PAGE_EXECUTE_READWRITE, &old));  // the flags live beside the code
    volatile std::uint8_t* entered = code + kEntered;
    volatile std::uint8_t* hold = code + kHold;
    using TCalling = int (*)(void*);
    const auto calling = reinterpret_cast<TCalling>(code);

    std::atomic<int> answer{0};
    std::thread inside([&] { answer = calling(code + kSpinAt); });
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (!*entered && ::GetTickCount64() < deadline) std::this_thread::yield();
    ASSERT_TRUE(*entered) << "the thread did not reach the callee";
    const std::vector<std::uint8_t> before(code, code + 8);
    void* original = nullptr;
    std::string why;
    THookResult result = THookResult::Hooked;
    {
        THookTransaction transaction;
        ASSERT_EQ(transaction.Add(code, reinterpret_cast<void*>(AddMillion), &original), THookResult::Hooked);
        result = transaction.Commit(&why);
    }
    *hold = 0;
    inside.join();
    EXPECT_EQ(result, THookResult::ThreadInside);
    EXPECT_NE(why.find("0x"), std::string::npos) << why;
    EXPECT_EQ(std::memcmp(code, before.data(), before.size()), 0);
    EXPECT_EQ(original, nullptr);
    EXPECT_EQ(answer, 42);  // it came back where it left

    // Nobody inside: the hook goes in, and the function still calls as before through its trampoline.
    ASSERT_EQ(InstallHook(code, reinterpret_cast<void*>(AddMillion), &original), THookResult::Hooked);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(reinterpret_cast<TCalling>(original)(code + kSpinAt), 42);
}
#endif

#if defined(__x86_64__)
int TAMO_CASE_CALL ThrowOnThirteen(int x) {
    if (x == kThrowingInput)
        throw std::runtime_error("thirteen");
    return x + 1;
}

// No inlining: each call below goes through the same return addresses.
__attribute__((noinline)) bool ThrowsThrough(TCaseFunction function) {
    try {
        return function(kThrowingInput) < 0;  // never: it throws
    } catch (const std::runtime_error& error) {
        return std::strcmp(error.what(), "thirteen") == 0;
    }
}

struct TUnwoundCase {
    const char* Name;
    std::vector<std::uint8_t> Code;    // calls [rip + x] at kCalleeSlot
    std::vector<std::uint8_t> Unwind;  // its UNWIND_INFO
};
// The trampoline keeps the moved call and its prologue: the return address lands in it.
const std::vector<TUnwoundCase> kUnwoundCases = {
    // sub rsp,28h; call [rip+14]; add rsp,28h; ret
    {"sub rsp,28h; call",
     {0x48, 0x83, 0xEC, 0x28, 0xFF, 0x15, 0x0E, 0x00, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3},
     {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}},
    // push rbp; mov rbp,rsp; call [rip+14]; pop rbp; ret (a frame register)
    {"push rbp; mov rbp,rsp; call",
     {0x55, 0x48, 0x89, 0xE5, 0xFF, 0x15, 0x0E, 0x00, 0x00, 0x00, 0x5D, 0xC3},
     {0x01, 0x04, 0x02, 0x05, 0x04, 0x03, 0x01, 0x50}},
};
constexpr std::size_t kUnwindAt = 32;

// The page's function described to the system, as a module's exception directory would.
class TFunctionTable {
public:
    TFunctionTable(const std::uint8_t* page, std::size_t begin, std::size_t end, std::size_t unwind)
        : entry_{static_cast<DWORD>(begin), static_cast<DWORD>(end), static_cast<DWORD>(unwind)} {
        added_ = ::RtlAddFunctionTable(&entry_, 1, reinterpret_cast<DWORD64>(page));
    }
    ~TFunctionTable() {
        if (added_)
            ::RtlDeleteFunctionTable(&entry_);
    }
    TFunctionTable(const TFunctionTable&) = delete;
    TFunctionTable& operator=(const TFunctionTable&) = delete;
    bool Added() const { return added_; }

private:
    RUNTIME_FUNCTION entry_;
    BOOLEAN added_ = FALSE;
};

// The function's page, its callee's address in it, its unwind information registered.
struct TUnwoundFunction {
    explicit TUnwoundFunction(const TUnwoundCase& c, void* callee)
        : page(MakeCase(c)),
          table(page.Page(), kHookEntryCodeOffset, kHookEntryCodeOffset + c.Code.size(),
                kHookEntryCodeOffset + kUnwindAt) {
        DWORD old = 0;
        ::VirtualProtect(page.Entry(), 64, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(page.Entry() + kCalleeSlot, &callee, sizeof callee);
        ::VirtualProtect(page.Entry(), 64, PAGE_EXECUTE_READ, &old);
    }
    static THookEntryCase MakeCase(const TUnwoundCase& c) {
        THookEntryCase made{c.Name, kMachine, c.Code, 0, TEntryRefusal::None};
        made.Code.resize(kUnwindAt, 0xCC);
        made.Code.insert(made.Code.end(), c.Unwind.begin(), c.Unwind.end());
        return made;
    }
    TCodePage page;
    TFunctionTable table;
};

TEST(HookEngine, AnExceptionInTheCalleeOfAMovedCallUnwindsThroughTheHookedFrame) {
    for (const TUnwoundCase& c : kUnwoundCases) {
        SCOPED_TRACE(c.Name);
        TUnwoundFunction unwound(c, reinterpret_cast<void*>(ThrowOnThirteen));
        ASSERT_TRUE(unwound.table.Added());
        const TCaseFunction function = unwound.page.Function();
        ASSERT_EQ(function(1), 2);
        ASSERT_TRUE(ThrowsThrough(function));  // unhooked, the system unwinds through it
        g_original = nullptr;
        std::string why;
        ASSERT_EQ(InstallHook(unwound.page.Entry(), reinterpret_cast<void*>(AddMillion),
                              reinterpret_cast<void**>(&g_original), &why),
                  THookResult::Hooked)
            << why;
        EXPECT_EQ(function(1), 1000002);
        // through the hook, and through the trampoline alone: caught above the hooked function
        EXPECT_TRUE(ThrowsThrough(function));
        EXPECT_TRUE(ThrowsThrough(g_original));
        EXPECT_EQ(function(2), 1000003);  // and the function runs on as before
    }
}

std::vector<void*> g_frames;
int TAMO_CASE_CALL CaptureFrames(int x) {
    void* frames[62] = {};
    const USHORT count = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
    g_frames.assign(frames, frames + count);
    return x + 1;
}

__attribute__((noinline)) std::vector<void*> FramesThrough(TCaseFunction function) {
    g_frames.clear();
    function(1);
    return g_frames;
}

TEST(HookEngine, AStackWalkFromTheCalleeOfAMovedCallGivesTheFramesAboveTheHookedOne) {
    for (const TUnwoundCase& c : kUnwoundCases) {
        SCOPED_TRACE(c.Name);
        TUnwoundFunction unwound(c, reinterpret_cast<void*>(CaptureFrames));
        std::vector<void*> walks[2];
        for (int hooked = 0; hooked < 2; ++hooked) {
            if (hooked) {
                g_original = nullptr;
                ASSERT_EQ(InstallHook(unwound.page.Entry(), reinterpret_cast<void*>(AddMillion),
                                      reinterpret_cast<void**>(&g_original)),
                          THookResult::Hooked);
            }
            walks[hooked] = FramesThrough(unwound.page.Function());  // one call site for both walks
        }
        const std::vector<void*>& plain = walks[0];
        const std::vector<void*>& hooked = walks[1];
        // The callee, the function (unhooked) or its trampoline and the detour (hooked), then the same
        // frames above.
        ASSERT_GE(plain.size(), 4u);
        ASSERT_EQ(hooked.size(), plain.size() + 1);
        EXPECT_EQ(hooked[0], plain[0]);
        const auto inFunction =
            reinterpret_cast<std::uintptr_t>(plain[1]) - reinterpret_cast<std::uintptr_t>(unwound.page.Entry());
        EXPECT_EQ(inFunction, 10u);  // just after the call
        const auto inTrampoline =
            reinterpret_cast<std::uintptr_t>(hooked[1]) - reinterpret_cast<std::uintptr_t>(g_original);
        EXPECT_LT(inTrampoline, 64u);
        // FramesThrough, then what ran this test; this test's own return address is that of its call
        // site, which the compiler may have made two of.
        EXPECT_EQ(hooked[3], plain[2]);
        EXPECT_TRUE(std::equal(plain.begin() + 4, plain.end(), hooked.begin() + 5));
    }
}
// Nothing free within 2 GB of the function: every free region there is reserved for the test. The
// function gets the 14-byte jump, its trampoline lies anywhere, its RIP-relative data is reached through
// registers, a call through memory is refused and named, and an exception still unwinds through a
// moved call made absolute.
class TSpaceTaken {
public:
    TSpaceTaken(std::uintptr_t lowest, std::uintptr_t highest) {
        MEMORY_BASIC_INFORMATION info{};
        for (std::uintptr_t at = lowest;
             at < highest && ::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info;) {
            const auto start = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
            const std::uintptr_t end = start + info.RegionSize;
            if (info.State == MEM_FREE) {
                const std::uintptr_t last = std::min(end, (highest + 0xFFFF) & ~std::uintptr_t{0xFFFF});
                const std::uintptr_t base = (start + 0xFFFF) & ~std::uintptr_t{0xFFFF};
                if (base < last) {
                    if (void* taken =
                            ::VirtualAlloc(reinterpret_cast<void*>(base), last - base, MEM_RESERVE, PAGE_NOACCESS))
                        taken_.push_back(taken);
                    else
                        complete_ = false;
                }
            }
            at = end;
        }
    }
    ~TSpaceTaken() {
        for (void* taken : taken_) ::VirtualFree(taken, 0, MEM_RELEASE);
    }
    TSpaceTaken(const TSpaceTaken&) = delete;
    TSpaceTaken& operator=(const TSpaceTaken&) = delete;
    bool Complete() const { return complete_; }

private:
    std::vector<void*> taken_;
    bool complete_ = true;
};

// A page high in the address space, far from the program, its modules and the engine's regions.
void* FarPlace() {
    for (std::uintptr_t at = 0x7E0000000000; at > 0x100000000000; at -= 0x10000000000) {
        MEMORY_BASIC_INFORMATION info{};
        if (::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info && info.State == MEM_FREE)
            return reinterpret_cast<void*>(at);
    }
    return nullptr;
}

TEST(HookEngine, WithNothingFreeNearbyTheFunctionGetsAnAbsoluteJumpAndItsDataIsReachedThroughRegisters) {
    void* place = FarPlace();
    ASSERT_NE(place, nullptr);
    struct TFar {
        const char* name;
        THookResult result;
    };
    const TFar expected[] = {
        {"RIP-relative load", THookResult::Hooked},
        {"lea of RIP-relative data", THookResult::Hooked},
        {"RIP-relative add", THookResult::Hooked},
        {"mov [rsp+8],rbx; push rdi; sub rsp,20h", THookResult::Hooked},
        {"call [rip+x] in the first bytes", THookResult::Refused},
    };
    for (const TFar& each : expected) {
        SCOPED_TRACE(each.name);
        const THookEntryCase* found = nullptr;
        for (const THookEntryCase& c : HookEntryCases())
            if (c.Machine == kMachine && std::strcmp(c.Name, each.name) == 0)
                found = &c;
        ASSERT_NE(found, nullptr);
        TCodePage page(*found, place);
        ASSERT_TRUE(page.Valid());
        const auto entry = reinterpret_cast<std::uintptr_t>(page.Entry());
        const std::vector<int> unhooked = Answers(page.Function());
        const std::vector<std::uint8_t> before(page.Entry(), page.Entry() + 32);
        TSpaceTaken taken(entry - 0x80000000, entry + 0x80000000);
        ASSERT_TRUE(taken.Complete());
        g_original = nullptr;
        std::string why;
        ASSERT_EQ(
            InstallHook(page.Entry(), reinterpret_cast<void*>(AddMillion), reinterpret_cast<void**>(&g_original), &why),
            each.result)
            << why;
        if (each.result != THookResult::Hooked) {
            EXPECT_NE(why.find("RIP-relative operand"), std::string::npos) << why;
            EXPECT_NE(why.find("for an absolute jump"), std::string::npos) << why;
            EXPECT_EQ(std::memcmp(page.Entry(), before.data(), before.size()), 0);
            continue;
        }
        EXPECT_EQ(page.Entry()[0], 0xFF);  // jmp [rip+0]
        EXPECT_FALSE(Rel32Reaches(entry + 5, reinterpret_cast<std::uintptr_t>(g_original)));
        EXPECT_EQ(Answers(g_original), unhooked);
        std::vector<int> expectedAnswers = unhooked;
        for (int& answer : expectedAnswers) answer += 1000000;
        EXPECT_EQ(Answers(page.Function()), expectedAnswers);
    }

    // sub rsp,28h; call +15 (to jmp [rip+2], the thrower's address after it); add rsp,28h; ret
    const TUnwoundCase unwound = {
        "sub rsp,28h; call rel32 made absolute",
        {0x48, 0x83, 0xEC, 0x28, 0xE8, 0x0F, 0x00, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3, 0xCC, 0xCC,
         0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFF, 0x25, 0x02, 0x00, 0x00, 0x00, 0xCC, 0xCC},
        {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}};
    SCOPED_TRACE(unwound.Name);
    THookEntryCase c{unwound.Name, kMachine, unwound.Code, 0, TEntryRefusal::None};
    constexpr std::size_t kSlot = 32;
    constexpr std::size_t kInfo = 40;
    c.Code.resize(kInfo, 0);
    c.Code.insert(c.Code.end(), unwound.Unwind.begin(), unwound.Unwind.end());
    TCodePage page(c, place);
    ASSERT_TRUE(page.Valid());
    {
        void* callee = reinterpret_cast<void*>(ThrowOnThirteen);
        DWORD old = 0;
        ::VirtualProtect(page.Entry(), 64, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(page.Entry() + kSlot, &callee, sizeof callee);
        ::VirtualProtect(page.Entry(), 64, PAGE_EXECUTE_READ, &old);
    }
    TFunctionTable table(page.Page(), kHookEntryCodeOffset, kHookEntryCodeOffset + 14, kHookEntryCodeOffset + kInfo);
    ASSERT_TRUE(table.Added());
    ASSERT_TRUE(ThrowsThrough(page.Function()));
    const auto entry = reinterpret_cast<std::uintptr_t>(page.Entry());
    TSpaceTaken taken(entry - 0x80000000, entry + 0x80000000);
    ASSERT_TRUE(taken.Complete());
    g_original = nullptr;
    std::string why;
    ASSERT_EQ(
        InstallHook(page.Entry(), reinterpret_cast<void*>(AddMillion), reinterpret_cast<void**>(&g_original), &why),
        THookResult::Hooked)
        << why;
    EXPECT_EQ(page.Entry()[0], 0xFF);
    EXPECT_EQ(page.Function()(1), 1000002);
    EXPECT_TRUE(ThrowsThrough(page.Function()));
    EXPECT_TRUE(ThrowsThrough(g_original));
}
#else
// push ebp; mov ebp,esp; call [slot]; pop ebp; ret: the call moves with the prologue.
const std::vector<std::uint8_t> kCallingCode = {0x55, 0x8B, 0xEC, 0xFF, 0x15, 0, 0, 0, 0, 0x5D, 0xC3};

// 32-bit structured exception handling: a handler of this test's frame, on the thread's chain,
// takes an exception raised in the callee, unwinds the frames above and resumes here.
constexpr DWORD kTestException = 0xE0031001;
void* g_resume[5];

int TAMO_CASE_CALL RaiseOnThirteen(int x) {
    if (x == kThrowingInput)
        ::RaiseException(kTestException, 0, 0, nullptr);
    return x + 1;
}

struct TRegistration {
    TRegistration* Next;
    void* Handler;
};

EXCEPTION_DISPOSITION __cdecl ResumeAfterUnwind(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0 ||
        record->ExceptionCode != kTestException)
        return ExceptionContinueSearch;
    ::RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(g_resume, 1);
}

__attribute__((noinline)) bool RaisesThrough(TCaseFunction function) {
    TRegistration registration{nullptr, reinterpret_cast<void*>(ResumeAfterUnwind)};
    asm volatile("movl %%fs:0, %0" : "=r"(registration.Next));
    if (__builtin_setjmp(g_resume) == 0) {
        asm volatile("movl %0, %%fs:0" : : "r"(&registration) : "memory");
        function(kThrowingInput);
        asm volatile("movl %0, %%fs:0" : : "r"(registration.Next) : "memory");
        return false;
    }
    asm volatile("movl %0, %%fs:0" : : "r"(registration.Next) : "memory");
    return true;
}

TEST(HookEngine, AnExceptionInTheCalleeOfAMovedCallReachesTheHandlerAboveTheHookedFrame) {
    THookEntryCase c{"push ebp; mov ebp,esp; call", kMachine, kCallingCode, 0, TEntryRefusal::None};
    c.Code.resize(kCalleeSlot + 4, 0xCC);
    c.Pointers.push_back({5, kCalleeSlot});  // call [slot]
    TCodePage page(c);
    {
        void* callee = reinterpret_cast<void*>(RaiseOnThirteen);
        DWORD old = 0;
        ::VirtualProtect(page.Entry(), 64, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(page.Entry() + kCalleeSlot, &callee, sizeof callee);
        ::VirtualProtect(page.Entry(), 64, PAGE_EXECUTE_READ, &old);
    }
    const TCaseFunction function = page.Function();
    ASSERT_EQ(function(1), 2);
    ASSERT_TRUE(RaisesThrough(function));
    g_original = nullptr;
    std::string why;
    ASSERT_EQ(
        InstallHook(page.Entry(), reinterpret_cast<void*>(AddMillion), reinterpret_cast<void**>(&g_original), &why),
        THookResult::Hooked)
        << why;
    EXPECT_EQ(function(1), 1000002);
    EXPECT_TRUE(RaisesThrough(function));
    EXPECT_TRUE(RaisesThrough(g_original));
    EXPECT_EQ(function(2), 1000003);
}
#endif

}  // namespace
}  // namespace tamo::probe
