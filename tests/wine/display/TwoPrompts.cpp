// Two prompts open at once, as TamoWatch's window shows them when a second question comes while the
// first is open: a main window, its first message box, and a second one opened from inside the first's
// message loop. For the check that the demonstration's display draws the second (check_second_prompt.sh).
#include <windows.h>

namespace {

HWND g_main = nullptr;

void CALLBACK OpenSecond(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    ::MessageBoxA(g_main, "A second question, asked while the first one is open.", "Second prompt",
                  MB_YESNO | MB_ICONWARNING);
}

}  // namespace

int main() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcA;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TwoPromptsMain";
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    if (!::RegisterClassA(&windowClass))
        return 1;
    g_main = ::CreateWindowExA(0, windowClass.lpszClassName, "Two prompts", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                               800, 600, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!g_main)
        return 1;
    ::SetTimer(nullptr, 0, 500, OpenSecond);
    ::MessageBoxA(g_main, "The first question, still open, with a longer text than the second one has.", "First prompt",
                  MB_YESNO | MB_ICONWARNING);
    return 0;
}
