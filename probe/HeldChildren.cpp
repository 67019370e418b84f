#include "HeldChildren.h"

#include <vector>

#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

struct THeld {
    DWORD Id;
    HANDLE Process;  // our own, to wait on
};

SRWLOCK g_heldLock = SRWLOCK_INIT;
std::vector<THeld>* g_held = nullptr;  // never freed: a hook may look at it while the process ends

// Whether the child has ended. A handle that the program closed under us, or put something else in
// its place, tells nothing: the child then counts as running.
bool Ended(const THeld& held) {
    return ::GetProcessId(held.Process) == held.Id && ::WaitForSingleObject(held.Process, 0) == WAIT_OBJECT_0;
}

}  // namespace

void HoldChild(HANDLE process) {
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &own,
                           SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
        own = nullptr;
    const DWORD id = ::GetProcessId(process);
    if (id == 0) {
        if (own)
            ::CloseHandle(own);
        return;
    }
    TSrwLock lock(g_heldLock, TLockMode::Exclusive);
    if (!g_held)
        g_held = new std::vector<THeld>;
    // Those that have ended go: the list holds the children that run.
    for (std::size_t i = 0; i < g_held->size();) {
        if (Ended((*g_held)[i])) {
            ::CloseHandle((*g_held)[i].Process);
            (*g_held)[i] = g_held->back();
            g_held->pop_back();
        } else {
            ++i;
        }
    }
    g_held->push_back({id, own});
}

bool IsHeldChild(DWORD processId) {
    if (processId == 0)
        return false;
    TSrwLock lock(g_heldLock, TLockMode::Shared);
    if (!g_held)
        return false;
    for (const THeld& held : *g_held)
        if (held.Id == processId && !Ended(held))
            return true;
    return false;
}

}  // namespace tamo::probe
