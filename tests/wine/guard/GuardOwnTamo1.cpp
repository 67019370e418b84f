// A module of a watched program's own that is named TAMO1.DLL: by its name alone the program would pass
// for the monitor.
#include <windows.h>

extern "C" __declspec(dllexport) int TamoOwnLibrary() {
    return 1;
}
