#pragma once
// Owners for Win32 handles: one owner each, movable, never copied.
#include <windows.h>

#include <utility>

namespace win {

template <typename Traits>
class TUniqueHandle {
public:
    using Handle = typename Traits::Handle;

    TUniqueHandle() = default;
    // A value the traits call invalid (INVALID_HANDLE_VALUE from CreateFile, say) is held as no handle.
    explicit TUniqueHandle(Handle handle) : handle_(Adopt(handle)) {}
    ~TUniqueHandle() { Reset(); }
    TUniqueHandle(const TUniqueHandle&) = delete;
    TUniqueHandle& operator=(const TUniqueHandle&) = delete;
    TUniqueHandle(TUniqueHandle&& other) noexcept : handle_(other.Release()) {}
    TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    Handle Get() const { return handle_; }
    explicit operator bool() const { return Traits::IsValid(handle_); }
    Handle Release() { return std::exchange(handle_, Traits::Invalid()); }
    void Reset(Handle handle = Traits::Invalid()) {
        if (Traits::IsValid(handle_))
            Traits::Close(handle_);
        handle_ = Adopt(handle);
    }

private:
    static Handle Adopt(Handle handle) { return Traits::IsValid(handle) ? handle : Traits::Invalid(); }

    Handle handle_ = Traits::Invalid();
};

struct TKernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { ::CloseHandle(h); }
};

struct TWindowTraits {
    using Handle = HWND;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    // A child may already be gone with its parent; its owner then has nothing left to destroy.
    static void Close(Handle h) {
        if (::IsWindow(h))
            ::DestroyWindow(h);
    }
};

struct TRegKeyTraits {
    using Handle = HKEY;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { ::RegCloseKey(h); }
};

template <typename T>
struct TGdiTraits {
    using Handle = T;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { ::DeleteObject(h); }
};

struct TIconTraits {
    using Handle = HICON;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { ::DestroyIcon(h); }
};

using TUniqueKernelHandle = TUniqueHandle<TKernelHandleTraits>;
using TUniqueWindow = TUniqueHandle<TWindowTraits>;
using TUniqueRegKey = TUniqueHandle<TRegKeyTraits>;
using TUniqueFont = TUniqueHandle<TGdiTraits<HFONT>>;
using TUniqueBrush = TUniqueHandle<TGdiTraits<HBRUSH>>;
using TUniqueIcon = TUniqueHandle<TIconTraits>;

// Restores the object a device context had selected before.
class TSelectObject {
public:
    TSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~TSelectObject() { ::SelectObject(dc_, previous_); }
    TSelectObject(const TSelectObject&) = delete;
    TSelectObject& operator=(const TSelectObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace win
