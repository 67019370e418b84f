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

#include <cstdio>
#include <cstring>
#include <string>

#include "MonitorHost.h"

extern "C" {
int __stdcall TamoInstall(HWND window, int waitFor);
int __stdcall TamoUninstall();
}

namespace {

constexpr const char* kStopEvent = "Local\\TamoWatchStandInMonitorStop";
constexpr const char* kSettingsKey = "Software\\TamoWatch";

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
    const HWND window = tamo::bench::MakeAnsweringWindow("StandInMonitorWindow", "standinmonitor");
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
        std::printf("journal lines %ld\n", tamo::bench::JournalLines(journal));
        ::RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey);
    }
    return uninstalled == 1 ? 0 : 1;
}
