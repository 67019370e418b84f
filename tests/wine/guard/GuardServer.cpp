// guard_server.dll: an in-process server that serves no class. A watched program loads many copies of
// it, each under a name of its own, before it takes a class factory from a real server.
#include <windows.h>

#if defined(__i386__)
#define TAMO_PATCHABLE __attribute__((ms_hook_prologue))  // the entry that hooking libraries expect
#else
#define TAMO_PATCHABLE
#endif

extern "C" __declspec(dllexport) TAMO_PATCHABLE HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, void** object) {
    if (object)
        *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}
