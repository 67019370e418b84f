#include <windows.h>
extern "C" {
int __stdcall TamoInstall(HWND, int) { return 1; }
int __stdcall TamoEnable(int) { return 1; }
int __stdcall TamoUninstall() { return 1; }
}
