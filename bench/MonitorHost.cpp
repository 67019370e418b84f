#include "MonitorHost.h"

#include <algorithm>

namespace tamo::bench {
namespace {

LRESULT CALLBACK AnswerAtOnce(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA)
        return 0;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND MakeAnsweringWindow(const char* className, const char* caption) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = AnswerAtOnce;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    ::RegisterClassA(&windowClass);
    return ::CreateWindowExA(0, className, caption, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
}

long JournalLines(const std::string& folder) {
    long lines = 0;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "\\tamowatch-*.jsonl").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        const HANDLE file = ::CreateFileA((folder + "\\" + found.cFileName).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        char block[65536];
        DWORD read = 0;
        while (::ReadFile(file, block, sizeof block, &read, nullptr) && read > 0)
            lines += static_cast<long>(std::count(block, block + read, '\n'));
        ::CloseHandle(file);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return lines;
}

}  // namespace tamo::bench
