#include "HeldChildren.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "ProbeCall.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

// A wait of the system's thread pool, given back without waiting for a callback that runs (the callback
// itself gives its wait back).
struct TPoolWaitTraits : TNullIsInvalid<HANDLE> {
    static void Close(Handle h) { ::UnregisterWaitEx(h, nullptr); }
};
using TPoolWait = TUniqueHandle<TPoolWaitTraits>;

struct THeld {
    DWORD Id;
    TUniqueKernelHandle Process;  // our own, to wait on
    std::uintptr_t Serial;        // names it to its wait: a handle's value may come back for another child
    TPoolWait Wait;               // for its end; given back before the process's handle is closed
};

SRWLOCK g_heldLock = SRWLOCK_INIT;
std::vector<THeld>* g_held = nullptr;  // never freed: a hook may look at it while the process ends
std::uintptr_t g_nextSerial = 1;       // under g_heldLock

// Whether the child has ended. A handle that the program closed under us, or put something else in
// its place, tells nothing: the child then counts as running.
bool Ended(const THeld& held) {
    return ::GetProcessId(held.Process.Get()) == held.Id &&
           ::WaitForSingleObject(held.Process.Get(), 0) == WAIT_OBJECT_0;
}

// A child that has ended is let go at once: a handle of ours would keep its process object, which the
// program may look for gone (its id no longer opens) once it has closed its own handles.
void CALLBACK ChildEnded(void* serial, BOOLEAN) {
    TProbeCall call;  // the probe's own calls
    THeld ended{};
    {
        TSrwLock lock(g_heldLock, TLockMode::Exclusive);
        if (!g_held)
            return;
        for (std::size_t i = 0; i < g_held->size(); ++i) {
            if ((*g_held)[i].Serial == reinterpret_cast<std::uintptr_t>(serial)) {
                ended = std::move((*g_held)[i]);
                (*g_held)[i] = std::move(g_held->back());
                g_held->pop_back();
                break;
            }
        }
    }
    // `ended` goes here, outside the lock: its wait given back, then its handle closed.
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
            (*g_held)[i].Wait.Reset();                 // its wait given back before its handle is closed
            (*g_held)[i] = std::move(g_held->back());  // closes the ended child's handle
            g_held->pop_back();
        } else {
            ++i;
        }
    }
    const std::uintptr_t serial = g_nextSerial++;
    HANDLE wait = nullptr;
    if (own && !::RegisterWaitForSingleObject(&wait, own.Get(), ChildEnded, reinterpret_cast<void*>(serial), INFINITE,
                                              WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
        wait = nullptr;
    g_held->push_back({id, std::move(own), serial, TPoolWait(wait)});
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
