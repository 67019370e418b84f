#include "tamo/base/WindowBinding.h"

#include <unordered_map>

#include "tamo/base/Lock.h"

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

}  // namespace

bool Bind(HWND window, void* object, const void* tag) noexcept {
    try {
        TSrwLock lock(g_lock, TLockMode::Exclusive);
        Table()[window] = {object, tag};
        return true;
    } catch (...) {
        return false;
    }
}

void* Find(HWND window, const void* tag) noexcept {
    if (window == nullptr)
        return nullptr;
    TSrwLock lock(g_lock, TLockMode::Shared);
    const auto& table = Table();
    const auto found = table.find(window);
    return found != table.end() && found->second.Tag == tag ? found->second.Object : nullptr;
}

void Unbind(HWND window) noexcept {
    TSrwLock lock(g_lock, TLockMode::Exclusive);
    Table().erase(window);
}

}  // namespace tamo::binding
