#include "tamo/base/WindowBinding.h"

#include <unordered_map>

namespace tamo::binding {
namespace {

struct TEntry {
    void* Object;
    const void* Tag;
};

// Windows of several threads may be bound at once; each is looked up on its own thread only.
SRWLOCK g_lock = SRWLOCK_INIT;

std::unordered_map<HWND, TEntry>& Table() {
    // Never destroyed: windows may still get messages while the process's statics are torn down.
    static auto* table = new std::unordered_map<HWND, TEntry>();
    return *table;
}

class TExclusive {
public:
    TExclusive() { ::AcquireSRWLockExclusive(&g_lock); }
    ~TExclusive() { ::ReleaseSRWLockExclusive(&g_lock); }
    TExclusive(const TExclusive&) = delete;
    TExclusive& operator=(const TExclusive&) = delete;
};

class TShared {
public:
    TShared() { ::AcquireSRWLockShared(&g_lock); }
    ~TShared() { ::ReleaseSRWLockShared(&g_lock); }
    TShared(const TShared&) = delete;
    TShared& operator=(const TShared&) = delete;
};

}  // namespace

bool Bind(HWND window, void* object, const void* tag) noexcept {
    try {
        TExclusive lock;
        Table()[window] = {object, tag};
        return true;
    } catch (...) {
        return false;
    }
}

void* Find(HWND window, const void* tag) noexcept {
    if (window == nullptr)
        return nullptr;
    TShared lock;
    const auto& table = Table();
    const auto found = table.find(window);
    return found != table.end() && found->second.Tag == tag ? found->second.Object : nullptr;
}

void Unbind(HWND window) noexcept {
    TExclusive lock;
    Table().erase(window);
}

}  // namespace tamo::binding
