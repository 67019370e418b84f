#include "HeldChildren.h"

#include <utility>
#include <vector>

#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

struct THeld {
    DWORD Id;
    TUniqueKernelHandle Process;  // our own, to wait on
};

SRWLOCK g_heldLock = SRWLOCK_INIT;
std::vector<THeld>* g_held = nullptr;  // never freed: a hook may look at it while the process ends

// Whether the child has ended. A handle that the program closed under us, or put something else in
// its place, tells nothing: the child then counts as running.
bool Ended(const THeld& held) {
    return ::GetProcessId(held.Process.Get()) == held.Id &&
           ::WaitForSingleObject(held.Process.Get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

void HoldChild(HANDLE process) {
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &duplicate,
                           SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
        duplicate = nullptr;
    TUniqueKernelHandle own(duplicate);
    const DWORD id = ::GetProcessId(process);
    if (id == 0)
        return;
    TSrwLock lock(g_heldLock, TLockMode::Exclusive);
    if (!g_held)
        g_held = new std::vector<THeld>;
    // Those that have ended go: the list holds the children that run.
    for (std::size_t i = 0; i < g_held->size();) {
        if (Ended((*g_held)[i])) {
            (*g_held)[i] = std::move(g_held->back());  // closes the ended child's handle
            g_held->pop_back();
        } else {
            ++i;
        }
    }
    g_held->push_back({id, std::move(own)});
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
