// harden_receiver: a window of another process that answers each WM_COPYDATA with what reached it, so
// that a test can see what the system makes of a notification on its way between processes:
//   reply = cbData (low 16 bits) | 0x10000 when lpData was null | 0x20000 when the bytes differ from
//           the sender's pattern (byte i = i * 7 + 3).
// The window is "HardenReceiver"; WM_CLOSE ends the program.
#include <windows.h>

namespace {

LRESULT OnCopyData(const COPYDATASTRUCT* data) {
    if (data == nullptr)
        return 0x40000;
    LRESULT reply = data->cbData & 0xFFFF;
    if (data->lpData == nullptr)
        return reply | 0x10000;
    const auto* bytes = static_cast<const unsigned char*>(data->lpData);
    for (DWORD i = 0; i < data->cbData; ++i)
        if (bytes[i] != static_cast<unsigned char>(i * 7 + 3))
            return reply | 0x20000;
    return reply;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COPYDATA: return OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        default: return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "HardenReceiver";
    ::RegisterClassA(&windowClass);
    if (!::CreateWindowExA(0, "HardenReceiver", "HardenReceiver", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                           instance, nullptr))
        return 1;
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
    return 0;
}
