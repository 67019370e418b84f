// The base owners that the probe and the injector use, in a 64-bit process: a lock is given back on a
// way out by an exception, remote memory moves from owner to owner and is freed by the last, a file
// search is no search when it found nothing.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"

namespace {

DWORD RegionState(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(address, &region, sizeof region) == 0)
        return 0;
    return region.State;
}

// Whether another thread can take the lock now: the holder's own thread would take a critical section
// again whatever its state.
bool OtherThreadTakes(CRITICAL_SECTION& section) {
    bool taken = false;
    std::thread other([&] {
        taken = ::TryEnterCriticalSection(&section) != FALSE;
        if (taken)
            ::LeaveCriticalSection(&section);
    });
    other.join();
    return taken;
}

TEST(Lock, AScopeLeftByAnExceptionGivesTheLockBack) {
    SRWLOCK slim = SRWLOCK_INIT;
    CRITICAL_SECTION section;
    ::InitializeCriticalSection(&section);
    struct TCase {
        const char* name;
        void (*hold)(SRWLOCK&, CRITICAL_SECTION&);
    };
    const TCase cases[] = {
        {"exclusive",
         [](SRWLOCK& lock, CRITICAL_SECTION&) {
             const tamo::TSrwLock held(lock, tamo::TLockMode::Exclusive);
             ASSERT_FALSE(::TryAcquireSRWLockShared(&lock));
             throw std::runtime_error("out");
         }},
        {"shared",
         [](SRWLOCK& lock, CRITICAL_SECTION&) {
             const tamo::TSrwLock held(lock, tamo::TLockMode::Shared);
             ASSERT_FALSE(::TryAcquireSRWLockExclusive(&lock));
             throw std::runtime_error("out");
         }},
        {"critical section",
         [](SRWLOCK&, CRITICAL_SECTION& held) {
             const tamo::TCriticalSectionLock lock(held);
             ASSERT_FALSE(OtherThreadTakes(held));
             throw std::runtime_error("out");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool thrown = false;
        try {
            c.hold(slim, section);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        ASSERT_TRUE(thrown);
        ASSERT_TRUE(::TryAcquireSRWLockExclusive(&slim));
        ::ReleaseSRWLockExclusive(&slim);
        EXPECT_TRUE(OtherThreadTakes(section));
    }
    ::DeleteCriticalSection(&section);
}

TEST(RemoteMemory, MovesToAnotherOwnerAndIsFreedByTheLast) {
    void* address = nullptr;
    {
        tamo::TRemoteMemory moved;
        {
            tamo::TRemoteMemory first(::GetCurrentProcess(), 4096);
            address = first.Get();
            ASSERT_NE(address, nullptr);
            moved = std::move(first);
            EXPECT_EQ(first.Get(), nullptr);
        }
        EXPECT_EQ(moved.Get(), address);
        EXPECT_EQ(RegionState(address), static_cast<DWORD>(MEM_COMMIT));
        tamo::TRemoteMemory last(std::move(moved));
        EXPECT_EQ(moved.Get(), nullptr);
        EXPECT_EQ(last.Get(), address);
        ::SetLastError(ERROR_FILE_NOT_FOUND);
    }
    // Freeing leaves the error of the call that the owner went out with.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegionState(address), static_cast<DWORD>(MEM_FREE));
}

TEST(RemoteMemory, ReleasedIsLeftToTheProcess) {
    void* address = nullptr;
    {
        tamo::TRemoteMemory memory(::GetCurrentProcess(), 4096);
        ASSERT_NE(memory.Get(), nullptr);
        address = memory.Release();
        EXPECT_EQ(memory.Get(), nullptr);
    }
    EXPECT_EQ(RegionState(address), static_cast<DWORD>(MEM_COMMIT));
    ::VirtualFree(address, 0, MEM_RELEASE);
}

TEST(FindOwner, ASearchThatFoundNothingIsNone) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    struct TCase {
        const char* name;
        std::string pattern;
        bool found;
    };
    const TCase cases[] = {
        {"a folder that is there", std::string(folder) + "*", true},
        {"a name that matches nothing", std::string(folder) + "tamo-no-such-file-*.none", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WIN32_FIND_DATAA found{};
        tamo::TUniqueFind search(::FindFirstFileA(c.pattern.c_str(), &found));
        EXPECT_EQ(static_cast<bool>(search), c.found);
        if (c.found)
            EXPECT_TRUE(::FindNextFileA(search.Get(), &found));  // "." and ".." at least
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        search.Reset();
        EXPECT_FALSE(search);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

}  // namespace
