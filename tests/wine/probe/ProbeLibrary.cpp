// probe_library.dll: a DLL with nothing in it, for a watched program to load from a path of its own.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) {
    return TRUE;
}
