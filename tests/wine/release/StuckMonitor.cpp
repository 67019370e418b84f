// A TamoWatch that does not close: a window of the main window's class in a program named
// TamoWatch.exe, which takes WM_CLOSE and goes on. The installer's tests end it themselves.
#include <windows.h>

namespace {

LRESULT CALLBACK StuckWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE)
        return 0;  // asked to close, and staying
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = StuckWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "TMainForm";
    if (!::RegisterClassA(&windowClass))
        return 1;
    const HWND window = ::CreateWindowExA(0, "TMainForm", "MainForm", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                          nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return 0;
}
