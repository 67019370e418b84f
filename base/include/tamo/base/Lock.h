#pragma once
// The scoped holders of a lock: taken when made, given back on every way out of the scope. Nothing
// takes or gives back a lock by hand elsewhere.
//
// Which lock where:
// - Code that runs inside a watched program (the probe, and the injector and client code that it
//   links) uses the Win32 locks below, never std::mutex: its locks are taken under the loader's lock
//   and inside detours, where taking a lock must not fail or allocate. These need nothing beyond
//   their own bytes; a std::mutex of this tool chain (winpthreads) is a placeholder until the first
//   time it is taken, which then makes the real lock.
// - A slim reader/writer lock (TSrwLock) by default: SRWLOCK_INIT needs no set-up, so it can be taken
//   from the first line of DllMain on, and readers go side by side. A thread must never take one that
//   it holds already: it would wait for itself.
// - A critical section (TCriticalSectionLock) only where the thread that holds it may come back to it:
//   held across calls that one of the probe's hooks may lead back to the same lock (a module loaded
//   while the class servers are hooked reaches the LdrLoadDll hook, which hooks class servers again;
//   connecting to the monitor opens its pipe). It is set up in a Prepare step, before any hook that
//   takes it is installed.
// - core/ (portable), TAMO1.DLL's own threads and the tools use std::mutex with std::lock_guard.
// - Where the probe holds two at once it takes them in one order, never the other way: the start lock,
//   then the class servers' lock, then the hook engine's, then the hook seals'. While a transaction
//   holds the other threads stopped it takes no lock and allocates nothing: a stopped thread may hold
//   the heap's lock.
#include <windows.h>

namespace tamo {

// A critical section held for one scope. It may be taken again by the thread that holds it.
class TCriticalSectionLock {
public:
    explicit TCriticalSectionLock(CRITICAL_SECTION& section) : section_(section) { ::EnterCriticalSection(&section_); }
    ~TCriticalSectionLock() { ::LeaveCriticalSection(&section_); }
    TCriticalSectionLock(const TCriticalSectionLock&) = delete;
    TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

// A slim reader/writer lock held for one scope, by readers side by side or by one writer alone.
enum class TLockMode { Shared, Exclusive };

class TSrwLock {
public:
    TSrwLock(SRWLOCK& lock, TLockMode mode) : lock_(lock), mode_(mode) {
        if (mode_ == TLockMode::Shared)
            ::AcquireSRWLockShared(&lock_);
        else
            ::AcquireSRWLockExclusive(&lock_);
    }
    ~TSrwLock() {
        if (mode_ == TLockMode::Shared)
            ::ReleaseSRWLockShared(&lock_);
        else
            ::ReleaseSRWLockExclusive(&lock_);
    }
    TSrwLock(const TSrwLock&) = delete;
    TSrwLock& operator=(const TSrwLock&) = delete;

private:
    SRWLOCK& lock_;
    TLockMode mode_;
};

}  // namespace tamo
