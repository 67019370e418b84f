// guard_reload.dll: an in-process server of the file-system object that a watched program loads, frees
// and loads again. Its factory is scrrun.dll's, taken when asked for.
#include <windows.h>
#include <objbase.h>

extern "C" __declspec(dllimport) int GuardReloadHelper();

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object)
        *object = nullptr;
    if (!GuardReloadHelper())
        return E_UNEXPECTED;
    HMODULE scrrun = ::LoadLibraryA("scrrun.dll");
    using TGetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto real =
        scrrun
            ? reinterpret_cast<TGetClassObject>(reinterpret_cast<void*>(::GetProcAddress(scrrun, "DllGetClassObject")))
            : nullptr;
    return real ? real(clsid, iid, object) : CLASS_E_CLASSNOTAVAILABLE;
}
