#include "NtNamesTable.h"

#include <new>
#include <unordered_map>
#include <utility>

#include "Hooks.h"
#include "ProbeCall.h"
#include "ProgramMemory.h"
#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

// Built on first use and never destroyed: handles are closed until the very end of the process, after
// the probe's static objects would be gone. Nothing inside the lock makes a system call that is hooked.
class TTable {
public:
    bool Find(HANDLE handle, THandleEntry& entry) {
        TSrwLock lock(lock_, TLockMode::Shared);
        const auto found = entries_.find(handle);
        if (found == entries_.end())
            return false;
        entry = found->second;
        return true;
    }
    void Put(HANDLE handle, THandleEntry entry) {
        TSrwLock lock(lock_, TLockMode::Exclusive);
        entries_[handle] = std::move(entry);
    }
    void Mark(HANDLE handle, std::uint32_t accessKind) {
        TSrwLock lock(lock_, TLockMode::Exclusive);
        const auto found = entries_.find(handle);
        if (found != entries_.end())
            found->second.Asked |= accessKind;
    }
    void Erase(HANDLE handle) {
        TSrwLock lock(lock_, TLockMode::Exclusive);
        entries_.erase(handle);
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_map<HANDLE, THandleEntry> entries_;
};

TTable& Table() {
    static TTable* table = new TTable;  // never freed, see above
    return *table;
}

using TNtClose = NTSTATUS(NTAPI*)(HANDLE);
TNtClose RealNtClose;

NTSTATUS NTAPI HookNtClose(HANDLE handle) {
    ForgetHandle(handle);
    return RealNtClose(handle);
}

}  // namespace

bool FindHandle(HANDLE handle, THandleEntry& entry) {
    return handle && Table().Find(handle, entry);
}

void RememberHandle(HANDLE handle, THandleKind kind, std::string name, std::uint32_t asked) {
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return;
    try {
        Table().Put(handle, THandleEntry{kind, asked, std::move(name)});
    } catch (const std::bad_alloc&) {
        ForgetHandle(handle);  // an unknown handle is named the slow way
    }
}

void MarkAsked(HANDLE handle, std::uint32_t accessKind) {
    if (handle)
        Table().Mark(handle, accessKind);
}

void ForgetHandle(HANDLE handle) {
    if (handle)
        Table().Erase(handle);
}

std::string NarrowName(const UNICODE_STRING* name) {
    const TCountedString read = ReadString(name);
    if (read.Result == TArgumentRead::Unreadable)
        throw EUnreadableArgument{};
    return NarrowText(read.Text);
}

TAMO_BIND_DETOURS(Handle)

void PrepareHandleHooks() {
    Table();
}

}  // namespace tamo::probe
