// guard_reload_helper.dll: a module that only guard_reload.dll imports, so that loading that server again
// maps this one again too, while the server's fresh image is not hooked yet.
#include <windows.h>

extern "C" __declspec(dllexport) int GuardReloadHelper() {
    return 1;
}
