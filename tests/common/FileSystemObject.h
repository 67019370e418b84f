#pragma once
// Scripting.FileSystemObject, the object that the watched test programs create and that their monitors ask
// about or refuse, and the word each program prints for how the creation went.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

namespace tamo::testing {

inline const CLSID kFileSystemObject = {0x0D43FE01, 0xF093, 0x11CF, {0x89, 0x40, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x28}};

// "ok" (and the object released), "denied" as the system's own refusal says it, or "error 0x...".
inline std::string CreationResult(HRESULT hr, IUnknown* object) {
    if (SUCCEEDED(hr) && object) {
        object->Release();
        return "ok";
    }
    if (hr == E_ACCESSDENIED)
        return "denied";
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// One creation in this thread's apartment, which the caller has entered.
inline std::string CreateFileSystemObject() {
    IUnknown* object = nullptr;
    const HRESULT hr = ::CoCreateInstance(kFileSystemObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                          reinterpret_cast<void**>(&object));
    return CreationResult(hr, object);
}

// "fso <result>" on a line of its own, flushed at once: the tests read it while the program runs.
inline void PrintCreation(const std::string& result) {
    std::printf("fso %s\n", result.c_str());
    std::fflush(stdout);
}

}  // namespace tamo::testing
