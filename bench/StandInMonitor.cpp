// A monitor for benchmarks where the window cannot run: the library's own broker, relay, claim, session
// record and journal (the sources of TAMO1.DLL, built into this program), installed on a window of its
// own that answers every notification with 0 at once. Watched programs then connect, hand their events
// over through their rings and have them journaled, as with the real program; what the window itself
// costs (its log, its class look-ups) is not in it.
//
//   standinmonitor [--journal FOLDER]   runs until --stop; prints "ready" once it holds the monitor's
//                                       place, and at its end how many lines the journal holds
//   standinmonitor --stop               ends the running one
//
// With --journal the journal's settings under HKEY_CURRENT_USER\Software\TamoWatch are set for the run
// (journal on, in FOLDER) and deleted at its end.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
int __stdcall TamoInstall(HWND window, int waitFor);
int __stdcall TamoUninstall();
}

namespace {

constexpr const char* kStopEvent = "Local\\TamoWatchStandInMonitorStop";
constexpr const char* kSettingsKey = "Software\\TamoWatch";

LRESULT CALLBACK AnswerAtOnce(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA)
        return 0;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = AnswerAtOnce;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "StandInMonitorWindow";
    ::RegisterClassA(&windowClass);
    return ::CreateWindowExA(0, "StandInMonitorWindow", "standinmonitor", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, windowClass.hInstance, nullptr);
}

void SetJournal(const std::string& folder) {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD on = 1;
    ::RegSetValueExA(key, "Journal", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    ::RegSetValueExA(key, "JournalFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>(folder.size() + 1));
    ::RegCloseKey(key);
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

int Stop() {
    const HANDLE stop = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, kStopEvent);
    if (!stop) {
        std::fprintf(stderr, "standinmonitor: none is running\n");
        return 1;
    }
    ::SetEvent(stop);
    ::CloseHandle(stop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string journal;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stop") == 0)
            return Stop();
        if (std::strcmp(argv[i], "--journal") == 0 && i + 1 < argc) {
            journal = argv[++i];
        } else {
            std::fprintf(stderr, "usage: standinmonitor [--journal FOLDER] | --stop\n");
            return 2;
        }
    }
    const HANDLE stop = ::CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    if (!stop || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "standinmonitor: another one runs\n");
        return 1;
    }
    if (!journal.empty()) {
        ::CreateDirectoryA(journal.c_str(), nullptr);
        SetJournal(journal);
    }
    const HWND window = MakeWindow();
    if (!window || TamoInstall(window, 0) != 1) {
        std::fprintf(stderr, "standinmonitor: the monitor could not be installed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const DWORD woken = ::MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            break;
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
    }
    // Uninstalling waits for the journal to write what is queued.
    const int uninstalled = TamoUninstall();
    if (!journal.empty()) {
        std::printf("journal lines %ld\n", JournalLines(journal));
        ::RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey);
    }
    return uninstalled == 1 ? 0 : 1;
}
