// The monitor's windows: a watched program may not send or post messages to them, show, hide, move,
// close or change them, or synthesize input while the monitor shows a box. Such a
// call fails as a denied access does and is reported as a process check. The monitor is any process
// that has TAMO1.DLL loaded, whatever its program is called.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "Hooks.h"
#include "MonitorProcess.h"
#include "ProbeCall.h"
#include "tamo/EventRecord.h"
#include "tamo/WindowGuard.h"
#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

decltype(&::PostMessageA) RealPostMessageA;
decltype(&::PostMessageW) RealPostMessageW;
decltype(&::SendMessageA) RealSendMessageA;
decltype(&::SendMessageW) RealSendMessageW;
decltype(&::SendMessageTimeoutA) RealSendMessageTimeoutA;
decltype(&::SendMessageTimeoutW) RealSendMessageTimeoutW;
decltype(&::SendNotifyMessageA) RealSendNotifyMessageA;
decltype(&::SendNotifyMessageW) RealSendNotifyMessageW;
decltype(&::SendMessageCallbackA) RealSendMessageCallbackA;
decltype(&::SendMessageCallbackW) RealSendMessageCallbackW;
decltype(&::PostThreadMessageA) RealPostThreadMessageA;
decltype(&::PostThreadMessageW) RealPostThreadMessageW;
decltype(&::SendInput) RealSendInput;
decltype(&::keybd_event) RealKeybdEvent;
decltype(&::mouse_event) RealMouseEvent;
decltype(&::ShowWindow) RealShowWindow;
decltype(&::ShowWindowAsync) RealShowWindowAsync;
decltype(&::SetWindowPos) RealSetWindowPos;
decltype(&::MoveWindow) RealMoveWindow;
decltype(&::DestroyWindow) RealDestroyWindow;
decltype(&::EndDialog) RealEndDialog;
decltype(&::SetForegroundWindow) RealSetForegroundWindow;
decltype(&::EnableWindow) RealEnableWindow;
decltype(&::SetWindowTextA) RealSetWindowTextA;
decltype(&::SetWindowTextW) RealSetWindowTextW;
decltype(&::SetWindowLongA) RealSetWindowLongA;
decltype(&::SetWindowLongW) RealSetWindowLongW;
decltype(&::SetParent) RealSetParent;
decltype(&::SetLayeredWindowAttributes) RealSetLayeredWindowAttributes;
decltype(&::SetWindowRgn) RealSetWindowRgn;
using TExitProcess = void(WINAPI*)(UINT);
TExitProcess RealExitProcess;

// ---- The monitor's windows. ----

std::string WindowClassOf(HWND window) {
    char name[256] = {};
    const int length = ::GetClassNameA(window, name, sizeof name);
    return std::string(name, length > 0 ? length : 0);
}

// Its caption as the system keeps it: no message goes to the window.
std::string CaptionOf(HWND window) {
    wchar_t caption[256] = {};
    const int length = ::InternalGetWindowText(window, caption, 256);
    return Narrow(caption, length > 0 ? length : 0);
}

TMonitorWindow Describe(HWND window, DWORD processId) {
    return {WindowClassOf(window), CaptionOf(window), processId};
}

// The monitor's window that `window` is, if it is one.
bool IsMonitorWindow(HWND window, TMonitorWindow& described) {
    DWORD processId = 0;
    if (!window || !::GetWindowThreadProcessId(window, &processId) || !IsMonitorProcess(processId))
        return false;
    described = Describe(window, processId);
    return true;
}

struct TFound {
    TMonitorWindow Window;
    bool Found = false;
    bool DialogsOnly = false;
};

BOOL CALLBACK FindMonitorWindow(HWND window, LPARAM parameter) {
    auto& found = *reinterpret_cast<TFound*>(parameter);
    if (found.DialogsOnly && (!::IsWindowVisible(window) || WindowClassOf(window) != "#32770"))
        return TRUE;
    found.Found = IsMonitorWindow(window, found.Window);
    return !found.Found;
}

// A top-level window of the monitor (any, or only a visible box).
bool FindTopLevelMonitorWindow(bool dialogsOnly, TMonitorWindow& described) {
    TFound found;
    found.DialogsOnly = dialogsOnly;
    ::EnumWindows(FindMonitorWindow, reinterpret_cast<LPARAM>(&found));
    if (found.Found)
        described = found.Window;
    return found.Found;
}

// ---- Reports, sent from a thread of their own: the refused call returns at once, even while another
// thread of the program waits for the monitor's answer to a prompt. ----

// When full, the queue drops with a notice: the refused calls beyond it are counted and reported as one
// line. The call was refused already; the reports only tell of it, so a loop of refused calls must
// neither grow the queue without bound nor bury the monitor's log under a line each.
constexpr std::size_t kMostPending = 64;

CRITICAL_SECTION gReportLock;
std::deque<std::string> gPending;
unsigned long gDropped = 0;
bool gSending = false;
HANDLE gReportReady = nullptr;  // set when something is pending
HANDLE gReportsDone = nullptr;  // set while nothing is pending or being sent
HANDLE gReporter = nullptr;

bool NextReport(std::string& text) {
    TCriticalSectionLock lock(gReportLock);
    bool have = true;
    if (!gPending.empty()) {
        text = std::move(gPending.front());
        gPending.pop_front();
    } else if (gDropped) {
        text = std::to_string(gDropped) + " more refused calls to the monitor's windows, not reported one by one";
        gDropped = 0;
    } else {
        have = false;
        gSending = false;
        ::SetEvent(gReportsDone);
    }
    return have;
}

DWORD WINAPI ReporterMain(void*) {
    for (;;) {
        ::WaitForSingleObject(gReportReady, INFINITE);
        std::string text;
        while (NextReport(text)) {
            TProbeCall call;
            call.Allows(ecQCheckProcess, 0, [&] { return text; });  // refused whatever the answer
        }
    }
}

void Report(std::string text) {
    TCriticalSectionLock lock(gReportLock);
    if (gPending.size() < kMostPending)
        gPending.push_back(std::move(text));
    else
        ++gDropped;
    gSending = true;
    ::ResetEvent(gReportsDone);
    if (!gReporter)
        gReporter = ::CreateThread(nullptr, 0, ReporterMain, nullptr, 0, nullptr);
    ::SetEvent(gReportReady);
}

// At exit the reports still pending go out first, for a while at most (the monitor may be at a prompt).
constexpr DWORD kExitWaitMs = 5000;

void WINAPI HookExitProcess(UINT code) {
    if (gReporter && ::GetCurrentThreadId() != ::GetThreadId(gReporter))
        ::WaitForSingleObject(gReportsDone, kExitWaitMs);
    RealExitProcess(code);
}

// ---- The checks of the hooked calls. ----

// True when the call may go on; otherwise it has been reported and the last error says access denied.
bool MayMessage(const char* call, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TProbeCall guard;  // what the checks call is not reported
    if (!guard.Watched())
        return true;  // the probe's own call, such as its wake-up to the monitor's relay
    TMonitorWindow described;
    bool refused = false;
    if (window == HWND_BROADCAST)
        refused = !BroadcastMayReachMonitor(message) && FindTopLevelMonitorWindow(false, described);
    else
        refused = IsMonitorWindow(window, described);
    if (!refused)
        return true;
    Report(RefusedMessageText(call, message, wParam, lParam, described));
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

bool MayThreadMessage(const char* call, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    TProbeCall guard;
    if (!guard.Watched())
        return true;
    DWORD processId = 0;
    if (HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId)) {
        processId = ::GetProcessIdOfThread(thread);
        ::CloseHandle(thread);
    }
    if (!IsMonitorProcess(processId))
        return true;
    Report(RefusedThreadText(call, message, wParam, lParam, processId));
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

bool MayChangeWindow(const char* call, HWND window) {
    TProbeCall guard;
    if (!guard.Watched())
        return true;
    TMonitorWindow described;
    if (!IsMonitorWindow(window, described))
        return true;
    Report(RefusedWindowCallText(call, described));
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// Synthesized input goes to whatever has the focus: refused while that is the monitor's, or while the
// monitor shows a box that a click or a key could answer.
bool MayInput(const char* call) {
    TProbeCall guard;
    if (!guard.Watched())
        return true;
    TMonitorWindow described;
    if (!FindTopLevelMonitorWindow(true, described) && !IsMonitorWindow(::GetForegroundWindow(), described))
        return true;
    Report(RefusedInputText(call, described));
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// ---- The hooks. ----

BOOL WINAPI HookPostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayMessage("PostMessageA", window, message, wParam, lParam) &&
           RealPostMessageA(window, message, wParam, lParam);
}
BOOL WINAPI HookPostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayMessage("PostMessageW", window, message, wParam, lParam) &&
           RealPostMessageW(window, message, wParam, lParam);
}
LRESULT WINAPI HookSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayMessage("SendMessageA", window, message, wParam, lParam)
               ? RealSendMessageA(window, message, wParam, lParam)
               : 0;
}
LRESULT WINAPI HookSendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayMessage("SendMessageW", window, message, wParam, lParam)
               ? RealSendMessageW(window, message, wParam, lParam)
               : 0;
}
LRESULT WINAPI HookSendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                       UINT timeout, PDWORD_PTR result) {
    if (!MayMessage("SendMessageTimeoutA", window, message, wParam, lParam)) {
        if (result)
            *result = 0;
        return 0;
    }
    return RealSendMessageTimeoutA(window, message, wParam, lParam, flags, timeout, result);
}
LRESULT WINAPI HookSendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                       UINT timeout, PDWORD_PTR result) {
    if (!MayMessage("SendMessageTimeoutW", window, message, wParam, lParam)) {
        if (result)
            *result = 0;
        return 0;
    }
    return RealSendMessageTimeoutW(window, message, wParam, lParam, flags, timeout, result);
}
BOOL WINAPI HookSendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayMessage("SendNotifyMessageA", window, message, wParam, lParam) &&
           RealSendNotifyMessageA(window, message, wParam, lParam);
}
BOOL WINAPI HookSendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayMessage("SendNotifyMessageW", window, message, wParam, lParam) &&
           RealSendNotifyMessageW(window, message, wParam, lParam);
}
BOOL WINAPI HookSendMessageCallbackA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback,
                                     ULONG_PTR data) {
    return MayMessage("SendMessageCallbackA", window, message, wParam, lParam) &&
           RealSendMessageCallbackA(window, message, wParam, lParam, callback, data);
}
BOOL WINAPI HookSendMessageCallbackW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback,
                                     ULONG_PTR data) {
    return MayMessage("SendMessageCallbackW", window, message, wParam, lParam) &&
           RealSendMessageCallbackW(window, message, wParam, lParam, callback, data);
}
BOOL WINAPI HookPostThreadMessageA(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayThreadMessage("PostThreadMessageA", thread, message, wParam, lParam) &&
           RealPostThreadMessageA(thread, message, wParam, lParam);
}
BOOL WINAPI HookPostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
    return MayThreadMessage("PostThreadMessageW", thread, message, wParam, lParam) &&
           RealPostThreadMessageW(thread, message, wParam, lParam);
}

UINT WINAPI HookSendInput(UINT count, LPINPUT inputs, int size) {
    return MayInput("SendInput") ? RealSendInput(count, inputs, size) : 0;
}
void WINAPI HookKeybdEvent(BYTE key, BYTE scan, DWORD flags, ULONG_PTR extra) {
    if (MayInput("keybd_event"))
        RealKeybdEvent(key, scan, flags, extra);
}
void WINAPI HookMouseEvent(DWORD flags, DWORD x, DWORD y, DWORD data, ULONG_PTR extra) {
    if (MayInput("mouse_event"))
        RealMouseEvent(flags, x, y, data, extra);
}

BOOL WINAPI HookShowWindow(HWND window, int show) {
    return MayChangeWindow("ShowWindow", window) ? RealShowWindow(window, show) : FALSE;
}
BOOL WINAPI HookShowWindowAsync(HWND window, int show) {
    return MayChangeWindow("ShowWindowAsync", window) ? RealShowWindowAsync(window, show) : FALSE;
}
BOOL WINAPI HookSetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags) {
    return MayChangeWindow("SetWindowPos", window) && RealSetWindowPos(window, after, x, y, width, height, flags);
}
BOOL WINAPI HookMoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return MayChangeWindow("MoveWindow", window) && RealMoveWindow(window, x, y, width, height, repaint);
}
BOOL WINAPI HookDestroyWindow(HWND window) {
    return MayChangeWindow("DestroyWindow", window) && RealDestroyWindow(window);
}
BOOL WINAPI HookEndDialog(HWND window, INT_PTR result) {
    return MayChangeWindow("EndDialog", window) && RealEndDialog(window, result);
}
BOOL WINAPI HookSetForegroundWindow(HWND window) {
    return MayChangeWindow("SetForegroundWindow", window) && RealSetForegroundWindow(window);
}
BOOL WINAPI HookEnableWindow(HWND window, BOOL enable) {
    return MayChangeWindow("EnableWindow", window) ? RealEnableWindow(window, enable) : FALSE;
}
BOOL WINAPI HookSetWindowTextA(HWND window, LPCSTR text) {
    return MayChangeWindow("SetWindowTextA", window) && RealSetWindowTextA(window, text);
}
BOOL WINAPI HookSetWindowTextW(HWND window, LPCWSTR text) {
    return MayChangeWindow("SetWindowTextW", window) && RealSetWindowTextW(window, text);
}
LONG WINAPI HookSetWindowLongA(HWND window, int index, LONG value) {
    return MayChangeWindow("SetWindowLongA", window) ? RealSetWindowLongA(window, index, value) : 0;
}
LONG WINAPI HookSetWindowLongW(HWND window, int index, LONG value) {
    return MayChangeWindow("SetWindowLongW", window) ? RealSetWindowLongW(window, index, value) : 0;
}
HWND WINAPI HookSetParent(HWND child, HWND parent) {
    return MayChangeWindow("SetParent", child) && MayChangeWindow("SetParent", parent) ? RealSetParent(child, parent)
                                                                                       : nullptr;
}
BOOL WINAPI HookSetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
    return MayChangeWindow("SetLayeredWindowAttributes", window) &&
           RealSetLayeredWindowAttributes(window, key, alpha, flags);
}
int WINAPI HookSetWindowRgn(HWND window, HRGN region, BOOL redraw) {
    return MayChangeWindow("SetWindowRgn", window) ? RealSetWindowRgn(window, region, redraw) : 0;
}

}  // namespace

const TDetour kPostMessageADetour = DetourOf(HookPostMessageA, &RealPostMessageA);
const TDetour kPostMessageWDetour = DetourOf(HookPostMessageW, &RealPostMessageW);
const TDetour kSendMessageADetour = DetourOf(HookSendMessageA, &RealSendMessageA);
const TDetour kSendMessageWDetour = DetourOf(HookSendMessageW, &RealSendMessageW);
const TDetour kSendMessageTimeoutADetour = DetourOf(HookSendMessageTimeoutA, &RealSendMessageTimeoutA);
const TDetour kSendMessageTimeoutWDetour = DetourOf(HookSendMessageTimeoutW, &RealSendMessageTimeoutW);
const TDetour kSendNotifyMessageADetour = DetourOf(HookSendNotifyMessageA, &RealSendNotifyMessageA);
const TDetour kSendNotifyMessageWDetour = DetourOf(HookSendNotifyMessageW, &RealSendNotifyMessageW);
const TDetour kSendMessageCallbackADetour = DetourOf(HookSendMessageCallbackA, &RealSendMessageCallbackA);
const TDetour kSendMessageCallbackWDetour = DetourOf(HookSendMessageCallbackW, &RealSendMessageCallbackW);
const TDetour kPostThreadMessageADetour = DetourOf(HookPostThreadMessageA, &RealPostThreadMessageA);
const TDetour kPostThreadMessageWDetour = DetourOf(HookPostThreadMessageW, &RealPostThreadMessageW);
const TDetour kSendInputDetour = DetourOf(HookSendInput, &RealSendInput);
const TDetour kKeybd_eventDetour = DetourOf(HookKeybdEvent, &RealKeybdEvent);
const TDetour kMouse_eventDetour = DetourOf(HookMouseEvent, &RealMouseEvent);
const TDetour kShowWindowDetour = DetourOf(HookShowWindow, &RealShowWindow);
const TDetour kShowWindowAsyncDetour = DetourOf(HookShowWindowAsync, &RealShowWindowAsync);
const TDetour kSetWindowPosDetour = DetourOf(HookSetWindowPos, &RealSetWindowPos);
const TDetour kMoveWindowDetour = DetourOf(HookMoveWindow, &RealMoveWindow);
const TDetour kDestroyWindowDetour = DetourOf(HookDestroyWindow, &RealDestroyWindow);
const TDetour kEndDialogDetour = DetourOf(HookEndDialog, &RealEndDialog);
const TDetour kSetForegroundWindowDetour = DetourOf(HookSetForegroundWindow, &RealSetForegroundWindow);
const TDetour kEnableWindowDetour = DetourOf(HookEnableWindow, &RealEnableWindow);
const TDetour kSetWindowTextADetour = DetourOf(HookSetWindowTextA, &RealSetWindowTextA);
const TDetour kSetWindowTextWDetour = DetourOf(HookSetWindowTextW, &RealSetWindowTextW);
const TDetour kSetWindowLongADetour = DetourOf(HookSetWindowLongA, &RealSetWindowLongA);
const TDetour kSetWindowLongWDetour = DetourOf(HookSetWindowLongW, &RealSetWindowLongW);
const TDetour kSetParentDetour = DetourOf(HookSetParent, &RealSetParent);
const TDetour kSetLayeredWindowAttributesDetour =
    DetourOf(HookSetLayeredWindowAttributes, &RealSetLayeredWindowAttributes);
const TDetour kSetWindowRgnDetour = DetourOf(HookSetWindowRgn, &RealSetWindowRgn);
const TDetour kRtlExitUserProcessDetour = DetourOf(HookExitProcess, &RealExitProcess);

void PrepareUserHooks() {
    ::InitializeCriticalSection(&gReportLock);
    gReportReady = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    gReportsDone = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // A program may load user32 only later: load it now, so that it is hooked before anyone calls it.
    ::LoadLibraryA("user32.dll");
}

}  // namespace tamo::probe
