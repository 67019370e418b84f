#pragma once
// What the probe tells the monitor when it refuses a watched program's call aimed at the monitor's
// windows, and which broadcasts may still reach them. Kept free of windows.h so it is tested anywhere.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamo {

// "WM_COMMAND", "BM_CLICK", ... for the messages that matter here, "0x0401" for any other.
std::string MessageName(std::uint32_t message);

// A broadcast of this message may reach every window, the monitor's among them: system notifications
// that only say something changed, and registered messages (the monitor registers none).
bool BroadcastMayReachMonitor(std::uint32_t message);

// The system broadcasts (to HWND_BROADCAST or HWND_TOPMOST) only system messages and registered ones:
// a private message (WM_USER to 0xBFFF) so addressed reaches no window at all.
bool IsBroadcastMessage(std::uint32_t message);

// A broadcast reaches every top-level window but one styled as a child alone (WS_CHILD without
// WS_POPUP).
bool BroadcastReachesStyle(std::uint32_t style);

// Where a window hook that a watched program sets runs its procedure.
enum class THookScope {
    OtherThread,    // a thread that is not the monitor's: this program's own, or another program's
    MonitorThread,  // a thread of the monitor's
    WholeDesktop,   // every thread of the desktop (thread id 0)
};

// A watched program may set a window hook unless its code would run inside the monitor: never on a
// monitor thread; for the whole desktop only while the monitor keeps the modules of other programs'
// hooks out of its process (Windows 8 and later: ProcessExtensionPointDisablePolicy), but for the
// low-level input hooks (WH_KEYBOARD_LL 13, WH_MOUSE_LL 14), which run in the thread that set them.
bool MaySetWindowHook(int hookId, THookScope scope, bool monitorKeepsHookModulesOut);

// The monitor's window as a report names it: its class, its caption in quotes, its process.
struct TMonitorWindow {
    std::string ClassName;
    std::string Caption;
    std::uint32_t ProcessId = 0;
};

// "refused PostMessageA(WM_COMMAND, 0x6, 0x0) to #32770 "Warning" of the monitor (process 1234)"
std::string RefusedMessageText(std::string_view call, std::uint32_t message, std::uintptr_t wParam,
                               std::uintptr_t lParam, const TMonitorWindow& window);

// "refused ShowWindow to #32770 "Warning" of the monitor (process 1234)"
std::string RefusedWindowCallText(std::string_view call, const TMonitorWindow& window);

// "refused SendInput while the monitor shows #32770 "Warning" (process 1234)"
std::string RefusedInputText(std::string_view call, const TMonitorWindow& window);

// "refused PostThreadMessageA(WM_QUIT, 0x0, 0x0) to a thread of the monitor (process 1234)"
std::string RefusedThreadText(std::string_view call, std::uint32_t message, std::uintptr_t wParam,
                              std::uintptr_t lParam, std::uint32_t processId);

// "refused SetWindowsHookExA(WH_GETMESSAGE) on a thread of the monitor (process 1234)", or "... for the
// whole desktop" when `processId` is 0.
std::string RefusedWindowHookText(std::string_view call, int hookId, std::uint32_t processId);

// A hold on the monitor's process or threads: only these rights are given to a watched program.
bool IsQueryOnlyProcessAccess(std::uint32_t access);
bool IsQueryOnlyThreadAccess(std::uint32_t access);

// "refused NtOpenProcess(0x1FFFFF) of the monitor's process (process 1234)",
// "refused NtOpenThread(0x1FFFFF) of a thread of the monitor (process 1234)"
std::string RefusedProcessOpenText(std::string_view call, std::uint32_t access, std::uint32_t processId);
std::string RefusedThreadOpenText(std::string_view call, std::uint32_t access, std::uint32_t processId);

// A change of a child's memory that the probe holds: "refused NtWriteVirtualMemory into process 1240
// (C:\app.exe), a program that the probe holds", `process` as a message names it.
std::string RefusedHeldChildText(std::string_view call, std::string_view process);

}  // namespace tamo
