// The x86-64 engine behind HookEngine.h: it hooks the two entry shapes of ProbeHookX64.h and nothing else.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "HookEngine.h"
#include "TrampolineSlots.h"
#include "tamo/ProbeHookX64.h"

namespace tamo::probe {
namespace {

static_assert(kX64StubMovedSize + kX64AbsoluteJumpSize <= kTrampolineSlotSize, "a stub's trampoline fits a slot");

std::uint64_t Address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

bool Readable(const void* at) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(at, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT)
        return false;
    return (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0;
}

// `wanted` when all of [start, start + wanted) can be read (no more than a page: both ends suffice), else 0.
std::size_t ReadableLength(const std::uint8_t* start, std::size_t wanted) {
    return Readable(start) && Readable(start + wanted - 1) ? wanted : 0;
}

// Makes [at, at + size) writable for the life of the object; restores it and flushes afterwards.
class TWritableCode {
public:
    TWritableCode(std::uint8_t* at, std::size_t size) : at_(at), size_(size) {
        writable_ = ::VirtualProtect(at_, size_, PAGE_EXECUTE_READWRITE, &oldProtect_) != FALSE;
    }
    ~TWritableCode() {
        if (!writable_)
            return;
        ::VirtualProtect(at_, size_, oldProtect_, &oldProtect_);
        ::FlushInstructionCache(::GetCurrentProcess(), at_, size_);
    }
    TWritableCode(const TWritableCode&) = delete;
    TWritableCode& operator=(const TWritableCode&) = delete;
    bool Writable() const { return writable_; }

private:
    std::uint8_t* at_;
    std::size_t size_;
    DWORD oldProtect_ = 0;
    bool writable_ = false;
};

THookResult HookPaddedEntry(std::uint8_t* code, void* detour, void** original) {
    std::uint8_t* padding = code - kX64PaddingSize;
    TWritableCode writable(padding, kX64PaddingSize + kX64NopSize);
    if (!writable.Writable())
        return THookResult::NotWritable;
    // The no-op does nothing: past it the function is whole, so callers of the original start there.
    *original = code + kX64NopSize;
    const auto bytes = EncodePaddedEntryHook(Address(detour));
    std::memcpy(padding, bytes.data(), kX64PaddingSize);  // the address first: nothing reads it yet
    LONG64 jump = 0;
    std::memcpy(&jump, bytes.data() + kX64PaddingSize, kX64NopSize);
    if (Address(code) % 8 == 0)
        ::InterlockedExchange64(reinterpret_cast<volatile LONG64*>(code), jump);  // a caller sees old or new
    else
        std::memcpy(code, &jump, kX64NopSize);
    return THookResult::Hooked;
}

THookResult HookSystemCallStub(std::uint8_t* code, void* detour, void** original) {
    std::uint8_t* trampoline = TakeTrampolineSlot();
    if (!trampoline)
        return THookResult::NoMemory;
    const auto moved = BuildStubTrampoline(code, Address(code + kX64StubMovedSize));
    std::memcpy(trampoline, moved.data(), moved.size());
    ::FlushInstructionCache(::GetCurrentProcess(), trampoline, moved.size());

    TWritableCode writable(code, kX64StubMovedSize);
    if (!writable.Writable())
        return THookResult::NotWritable;
    // The trampoline is ready before the first caller can take the jump.
    *original = trampoline;
    const auto jump = EncodeStubHook(Address(detour));
    std::memcpy(code, jump.data(), jump.size());
    return THookResult::Hooked;
}

}  // namespace

THookResult InstallHook(void* target, void* detour, void** original) {
    if (!target)
        return THookResult::NotFound;
    auto* code = static_cast<std::uint8_t*>(target);
    const std::size_t before = ReadableLength(code - kX64PaddingSize, kX64PaddingSize);
    const std::size_t after = ReadableLength(code, kX64StubSize);
    switch (X64EntryShape(code, before, after)) {
        case TX64Entry::PaddedNop: return HookPaddedEntry(code, detour, original);
        case TX64Entry::SystemCallStub: return HookSystemCallStub(code, detour, original);
        case TX64Entry::Unknown: break;
    }
    return THookResult::UnknownEntry;
}

}  // namespace tamo::probe
