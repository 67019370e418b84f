#pragma once
// The scoped holders of a lock: taken when made, given back on every way out of the scope. Nothing
// takes or gives back a lock by hand elsewhere.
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
