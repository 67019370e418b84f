// probe_tls: creates a Scripting.FileSystemObject from a TLS callback of its image, which the system runs
// before the program's entry point and before any code of its own. It prints "tls-create HRESULT" and
// ends with 0 when the object was made, 5 when the creation was refused. Built for both machines.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

namespace {

constexpr int kCreationRefused = 5;
const CLSID kFileSystemObject = {0x0D43FE01, 0xF093, 0x11CF, {0x89, 0x40, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x28}};

HRESULT g_created = E_PENDING;

void NTAPI CreateInCallback(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_PROCESS_ATTACH)
        return;
    const HRESULT initialized = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IUnknown* object = nullptr;
    g_created = ::CoCreateInstance(kFileSystemObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object));
    if (object)
        object->Release();
    if (SUCCEEDED(initialized))
        ::CoUninitialize();
}

}  // namespace

// The image's TLS directory lists the callbacks between the runtime's .CRT$XLA and .CRT$XLZ markers.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK g_tamoTlsCallback = CreateInCallback;

int main() {
    std::printf("tls-create 0x%08lX\n", static_cast<unsigned long>(g_created));
    std::fflush(stdout);
    return SUCCEEDED(g_created) ? 0 : kCreationRefused;
}
