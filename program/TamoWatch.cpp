// The program's entry: the main form, the message loop, and the shutdown in its fixed order.
#include <windows.h>

#include "Application.h"
#include "testmain.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    try {
        win::Application.CreateForm(MainForm);
    } catch (...) {
        win::Application.HandleException();
    }
    win::Application.Run();
    // Hidden, FormDestroy while the window exists, then the window; the application's own last.
    win::Application.DestroyComponents();
    win::Application.DestroyHandle();
    ::ExitProcess(0);
}
