#include "ThreadStack.h"

#include <windows.h>

#include <cstdint>

namespace tamo::probe {
namespace {

constexpr std::uintptr_t kPage = 0x1000;
// Left alone below the caller's frame: this function's own frame and the system calls it makes, which
// run below it, on the pages it gives back.
constexpr std::uintptr_t kKeptBelowCaller = 8 * kPage;

}  // namespace

__attribute__((noinline)) void ReleaseStackBelowCaller() {
    const auto* stack = reinterpret_cast<const NT_TIB*>(::NtCurrentTeb());
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto lowest = reinterpret_cast<std::uintptr_t>(stack->StackLimit);
    if (frame < lowest + kKeptBelowCaller)
        return;
    const std::uintptr_t end = (frame - kKeptBelowCaller) & ~(kPage - 1);
    // Committed, writable pages only: on Windows the guard page and the reserved rest lie below the
    // limit, but a program may have changed what lies above it.
    for (std::uintptr_t at = (lowest + kPage - 1) & ~(kPage - 1); at < end;) {
        MEMORY_BASIC_INFORMATION region{};
        if (!::VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region))
            return;
        const std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        const std::uintptr_t upTo = regionEnd < end ? regionEnd : end;
        if (region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE)
            ::VirtualAlloc(reinterpret_cast<void*>(at), upTo - at, MEM_RESET, PAGE_READWRITE);
        if (upTo <= at)
            return;
        at = upTo;
    }
}

}  // namespace tamo::probe
