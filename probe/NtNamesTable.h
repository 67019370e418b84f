#pragma once
// What the system-call hooks keep about the handles that the program opens: the name in the form the
// monitor is told, and what the monitor was already asked about it, so an event costs no extra system
// call and one action is one question.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Hooks.h"
#include "ProbeCall.h"

namespace tamo::probe {

enum class THandleKind : std::uint8_t { File, Key };

struct THandleEntry {
    THandleKind Kind = THandleKind::File;
    std::uint32_t Asked = 0;  // the access kinds already allowed for this handle, as bits
    std::string Name;         // a Win32 path, or a key path under its root's name
};

// The entry for an open handle, or false when the probe did not see it opened (then `entry` is left).
bool FindHandle(HANDLE handle, THandleEntry& entry);
void RememberHandle(HANDLE handle, THandleKind kind, std::string name, std::uint32_t asked);
void MarkAsked(HANDLE handle, std::uint32_t accessKind);
void ForgetHandle(HANDLE handle);

// A counted UTF-16 name of the program's in the single-byte code page; a null one is empty. Throws
// EUnreadableArgument (ProgramMemory.h) when it cannot be read.
std::string NarrowName(const UNICODE_STRING* name);

// The thread's own buffer for a name converted from single-byte text (TEB StaticUnicodeString and its
// buffer), which the -A calls fill and the W calls under them still read: LoadLibraryA's name lies
// there while the loader searches. Reporting an event converts names of its own, so the buffer is put
// back afterwards.
class TThreadTextKeeper {
public:
    TThreadTextKeeper() { std::memcpy(saved_, Area(), sizeof saved_); }
    ~TThreadTextKeeper() { std::memcpy(Area(), saved_, sizeof saved_); }
    TThreadTextKeeper(const TThreadTextKeeper&) = delete;
    TThreadTextKeeper& operator=(const TThreadTextKeeper&) = delete;

private:
#if defined(_WIN64)
    static constexpr std::size_t kOffset = 0x1258;
#else
    static constexpr std::size_t kOffset = 0xBF8;
#endif
    static constexpr std::size_t kSize = sizeof(UNICODE_STRING) + 261 * sizeof(WCHAR);  // the string, its buffer
    static unsigned char* Area() {
        return reinterpret_cast<unsigned char*>(NtCurrentTeb()) + kOffset;
    }
    unsigned char saved_[kSize];
};

// TProbeCall::Allows for the system-call hooks, keeping the thread's converted name.
template <typename TTargetOf>
bool Ask(TProbeCall& call, std::uint32_t eventCode, std::uint32_t accessKind, TTargetOf targetOf) {
    if (!call.Watched())
        return call.Allows(eventCode, accessKind, targetOf);
    TThreadTextKeeper keeper;
    return call.Allows(eventCode, accessKind, targetOf);
}

constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);

}  // namespace tamo::probe
