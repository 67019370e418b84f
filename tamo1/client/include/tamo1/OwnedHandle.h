#pragma once
// One owner for a kernel handle: closed once, never copied.
#include <windows.h>

#include <utility>

namespace tamo::broker {

class TOwnedHandle {
public:
    TOwnedHandle() = default;
    // INVALID_HANDLE_VALUE (from CreateFile/CreateNamedPipe) and null both mean "no handle".
    explicit TOwnedHandle(HANDLE handle) : Handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~TOwnedHandle() { Reset(); }
    TOwnedHandle(const TOwnedHandle&) = delete;
    TOwnedHandle& operator=(const TOwnedHandle&) = delete;
    TOwnedHandle(TOwnedHandle&& other) noexcept : Handle_(other.Release()) {}
    TOwnedHandle& operator=(TOwnedHandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    HANDLE Get() const { return Handle_; }
    explicit operator bool() const { return Handle_ != nullptr; }
    HANDLE Release() { return std::exchange(Handle_, nullptr); }
    void Reset(HANDLE handle = nullptr) {
        if (Handle_)
            ::CloseHandle(Handle_);
        Handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE Handle_ = nullptr;
};

}  // namespace tamo::broker
