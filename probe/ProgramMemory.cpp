#include "ProgramMemory.h"

#include <cstddef>
#include <cstring>

#include "tamo/base/Text.h"

// The copy that may fault: a byte at a time, and only its one load instruction may fault. The handler
// below knows that instruction by its address and resumes at the failure's exit. Written in assembly so
// that no compiler's code generation can move the load elsewhere; it uses no stack, so no unwind
// information is needed on x86-64.
extern "C" int TamoCopyArgument(void* to, const void* from, std::size_t bytes) asm("tamo_copy_argument");
extern "C" char TamoCopyArgumentLoad[] asm("tamo_copy_argument_load");
extern "C" char TamoCopyArgumentFault[] asm("tamo_copy_argument_fault");

#if defined(__x86_64__)
asm(R"(
    .text
    .p2align 4
tamo_copy_argument:
    testq %r8, %r8
    je 2f
1:
tamo_copy_argument_load:
    movb (%rdx), %al
    movb %al, (%rcx)
    incq %rdx
    incq %rcx
    decq %r8
    jnz 1b
2:
    movl $1, %eax
    ret
tamo_copy_argument_fault:
    xorl %eax, %eax
    ret
)");
#else
asm(R"(
    .text
    .p2align 4
tamo_copy_argument:
    movl 4(%esp), %ecx
    movl 8(%esp), %edx
    cmpl $0, 12(%esp)
    je 2f
1:
tamo_copy_argument_load:
    movb (%edx), %al
    movb %al, (%ecx)
    incl %edx
    incl %ecx
    decl 12(%esp)
    jnz 1b
2:
    movl $1, %eax
    ret
tamo_copy_argument_fault:
    xorl %eax, %eax
    ret
)");
#endif

namespace tamo::probe {
namespace {

bool g_guarded = false;

// First in the chain: the program's own handlers never see a fault of the probe's copy, and every other
// exception goes on to them untouched.
LONG CALLBACK ArgumentFault(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT& context = *exception->ContextRecord;
#if defined(__x86_64__)
    if (context.Rip != reinterpret_cast<DWORD64>(TamoCopyArgumentLoad))
        return EXCEPTION_CONTINUE_SEARCH;
    context.Rip = reinterpret_cast<DWORD64>(TamoCopyArgumentFault);
#else
    if (context.Eip != reinterpret_cast<DWORD>(TamoCopyArgumentLoad))
        return EXCEPTION_CONTINUE_SEARCH;
    context.Eip = reinterpret_cast<DWORD>(TamoCopyArgumentFault);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

class TOwnMemory final : public IProgramMemory {
public:
    bool Read(std::uint64_t address, void* to, std::size_t bytes) const override {
        const auto* from = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
        if (bytes == 0)
            return true;
        if (static_cast<std::uintptr_t>(address) + bytes < static_cast<std::uintptr_t>(address))
            return false;  // wraps around the address space
        if (!g_guarded) {
            std::memcpy(to, from, bytes);
            return true;
        }
        return TamoCopyArgument(to, from, bytes) != 0;
    }
};

const TOwnMemory g_memory;

}  // namespace

bool PrepareArgumentReads() {
    if (!g_guarded)
        g_guarded = ::AddVectoredExceptionHandler(1, ArgumentFault) != nullptr;
    return g_guarded;
}

const IProgramMemory& ProgramMemory() {
    return g_memory;
}

std::string NarrowText(const std::u16string& text) {
    return Narrow(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

}  // namespace tamo::probe
