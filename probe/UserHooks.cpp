// The monitor's windows and threads: a watched program may not send or post messages to them, show,
// hide, move, close or change them, hook them, or synthesize input while the monitor shows a box. Such
// a call fails as a denied access does and is reported as a process check. Which window a call reaches
// is told by its owning process, as the window system resolves the handle, never by the handle's
// value: every alias of a monitor window reaches the monitor. A broadcast that would reach a window of
// the monitor's is delivered by the probe itself to every other window that the system's would reach,
// as the system delivers it; any other is the system's own. The monitor is told as MonitorProcess.h says.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "Hooks.h"
#include "MonitorProcess.h"
#include "ProbeCall.h"
#include "tamo/EventRecord.h"
#include "tamo/WindowGuard.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"
#include "tamo/wire/MonitorIdentity.h"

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
decltype(&::keybd_event) Realkeybd_event;
decltype(&::mouse_event) Realmouse_event;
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
TExitProcess RealRtlExitUserProcess;

// The guard's own calls into user32, found once user32 is loaded for watching. The probe does not
// import user32: a program that it only follows is not to load it for the probe's sake, since loading
// it makes a console program a GUI one and costs the program's start dearly.
struct TUser32Calls {
    decltype(&::EnumWindows) EnumWindows;
    decltype(&::GetClassNameA) GetClassNameA;
    decltype(&::GetForegroundWindow) GetForegroundWindow;
    decltype(&::GetWindowLongW) GetWindowLongW;
    decltype(&::GetWindowThreadProcessId) GetWindowThreadProcessId;
    decltype(&::InternalGetWindowText) InternalGetWindowText;
    decltype(&::IsWindowVisible) IsWindowVisible;
};
TUser32Calls g_user32{};

// ---- The monitor's windows. ----

std::string WindowClassOf(HWND window) {
    char name[256] = {};
    const int length = g_user32.GetClassNameA(window, name, sizeof name);
    return std::string(name, length > 0 ? length : 0);
}

// Its caption as the system keeps it: no message goes to the window.
std::string CaptionOf(HWND window) {
    wchar_t caption[256] = {};
    const int length = g_user32.InternalGetWindowText(window, caption, 256);
    return Narrow(caption, length > 0 ? length : 0);
}

TMonitorWindow Describe(HWND window, DWORD processId) {
    return {WindowClassOf(window), CaptionOf(window), processId};
}

// The monitor's window that `window` is, if it is one.
bool IsMonitorWindow(HWND window, TMonitorWindow& described) {
    DWORD processId = 0;
    if (!window || !g_user32.GetWindowThreadProcessId(window, &processId) || !IsMonitorProcess(processId))
        return false;
    described = Describe(window, processId);
    return true;
}

// HWND_BROADCAST, and HWND_TOPMOST ((HWND)-1), which Wine takes for a broadcast; also with other bits
// above the low 16, as a system may keep only those.
bool IsBroadcastForm(HWND window) {
    return (reinterpret_cast<std::uintptr_t>(window) & 0xFFFF) == 0xFFFF;
}

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM parameter) {
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    return TRUE;
}

struct TFound {
    TMonitorWindow Window;
    bool Found = false;
    bool DialogsOnly = false;
};

BOOL CALLBACK FindMonitorWindow(HWND window, LPARAM parameter) {
    auto& found = *reinterpret_cast<TFound*>(parameter);
    if (found.DialogsOnly && (!g_user32.IsWindowVisible(window) || WindowClassOf(window) != "#32770"))
        return TRUE;
    found.Found = IsMonitorWindow(window, found.Window);
    return !found.Found;
}

// A top-level window of the monitor (any, or only a visible box).
bool FindTopLevelMonitorWindow(bool dialogsOnly, TMonitorWindow& described) {
    TFound found;
    found.DialogsOnly = dialogsOnly;
    g_user32.EnumWindows(FindMonitorWindow, reinterpret_cast<LPARAM>(&found));
    if (found.Found)
        described = found.Window;
    return found.Found;
}

// Where a message goes: to the one window the handle names, nowhere (refused), or to each of `Others`:
// a broadcast's top-level windows without the monitor's.
enum class TRoute { AsAsked, Refused, EachOther };

struct TMessageRoute {
    TRoute Route = TRoute::AsAsked;
    std::vector<HWND> Others;
};

// ---- Reports, sent from a thread of their own: the refused call returns at once, even while another
// thread of the program waits for the monitor's answer to a prompt. ----

// When full, the queue drops with a notice: the refused calls beyond it are counted and reported as one
// line. The call was refused already; the reports only tell of it, so a loop of refused calls must
// neither grow the queue without bound nor bury the monitor's log under a line each.
constexpr std::size_t kMostPending = 64;

CRITICAL_SECTION g_reportLock;
std::deque<std::string> g_pending;
unsigned long g_dropped = 0;
bool g_sending = false;
HANDLE g_reportReady = nullptr;  // set when something is pending
HANDLE g_reportsDone = nullptr;  // set while nothing is pending or being sent
HANDLE g_reporter = nullptr;

bool NextReport(std::string& text) {
    TCriticalSectionLock lock(g_reportLock);
    bool have = true;
    if (!g_pending.empty()) {
        text = std::move(g_pending.front());
        g_pending.pop_front();
    } else if (g_dropped) {
        text = std::to_string(g_dropped) + " more refused calls to the monitor's windows, not reported one by one";
        g_dropped = 0;
    } else {
        have = false;
        g_sending = false;
        ::SetEvent(g_reportsDone);
    }
    return have;
}

DWORD WINAPI ReporterMain(void*) {
    for (;;) {
        ::WaitForSingleObject(g_reportReady, INFINITE);
        std::string text;
        while (NextReport(text)) {
            TProbeCall call;
            call.Allows(ecQCheckProcess, 0, [&] { return text; });  // refused whatever the answer
        }
    }
}

}  // namespace

void ReportRefused(std::string text) {
    TCriticalSectionLock lock(g_reportLock);
    if (g_pending.size() < kMostPending)
        g_pending.push_back(std::move(text));
    else
        ++g_dropped;
    g_sending = true;
    ::ResetEvent(g_reportsDone);
    if (!g_reporter)
        g_reporter = ::CreateThread(nullptr, 0, ReporterMain, nullptr, 0, nullptr);
    ::SetEvent(g_reportReady);
}

namespace {

// At exit the reports still pending go out first, for a while at most (the monitor may be at a prompt).
constexpr DWORD kExitWaitMs = 5000;

void WINAPI HookRtlExitUserProcess(UINT code) {
    if (g_reporter && ::GetCurrentThreadId() != ::GetThreadId(g_reporter))
        ::WaitForSingleObject(g_reportsDone, kExitWaitMs);
    RealRtlExitUserProcess(code);
}

// ---- The checks of the hooked calls. ----

// Refused calls have been reported and their last error says access denied.
// `anyMessage`: a BroadcastSystemMessage, which reaches the windows whatever the message.
TMessageRoute RouteMessage(const char* call, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                           bool anyMessage = false) {
    TProbeCall guard;  // what the checks call is not reported
    TMessageRoute route;
    if (!guard.Watched() || !window)
        return route;  // the probe's own call, such as its wake-up to the monitor's relay; or the thread's queue
    TMonitorWindow described;
    DWORD processId = 0;
    if (g_user32.GetWindowThreadProcessId(window, &processId)) {
        if (!IsMonitorProcess(processId))
            return route;
        ReportRefused(RefusedMessageText(call, message, wParam, lParam, Describe(window, processId)));
        route.Route = TRoute::Refused;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return route;
    }
    if (!IsBroadcastForm(window)) {
        // No window the system knows: the real call would fail the same way.
        route.Route = TRoute::Refused;
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return route;
    }
    // A private message so addressed reaches no window, the monitor's neither: the system's call as it is.
    if (!anyMessage && !IsBroadcastMessage(message))
        return route;
    std::vector<HWND> all;
    g_user32.EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&all));
    std::vector<HWND> others;
    others.reserve(all.size());
    bool kept = false;
    for (HWND each : all) {
        if (!IsMonitorWindow(each, described)) {
            // The windows that the system's broadcast reaches, and only those.
            if (anyMessage || BroadcastReachesStyle(static_cast<DWORD>(g_user32.GetWindowLongW(each, GWL_STYLE))))
                others.push_back(each);
        } else if (!kept) {
            kept = true;
            // Notifications that only say something changed are kept from it without a word.
            if (!BroadcastMayReachMonitor(message))
                ReportRefused(RefusedMessageText(call, message, wParam, lParam, described));
        }
    }
    if (!kept)
        return route;  // no window of the monitor's to keep out: the system's own broadcast
    route.Route = TRoute::EachOther;
    route.Others = std::move(others);
    return route;
}

// The hooked call's result: the real call's for one window; `refused` when refused; `broadcast` after
// delivering to each other window.
template <typename TResult, typename TReal>
TResult Deliver(const char* call, HWND window, UINT message, WPARAM wParam, LPARAM lParam, TResult refused,
                TResult broadcast, TReal real) {
    const TMessageRoute route = RouteMessage(call, window, message, wParam, lParam);
    switch (route.Route) {
        case TRoute::AsAsked: return real(window);
        case TRoute::Refused: return refused;
        case TRoute::EachOther: break;
    }
    for (HWND each : route.Others) real(each);
    ::SetLastError(0);
    return broadcast;
}

bool MayThreadMessage(const char* call, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    TProbeCall guard;
    if (!guard.Watched())
        return true;
    const DWORD processId = ProcessOfThread(threadId);
    if (!IsMonitorProcess(processId))
        return true;
    ReportRefused(RefusedThreadText(call, message, wParam, lParam, processId));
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
    ReportRefused(RefusedWindowCallText(call, described));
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
    if (!FindTopLevelMonitorWindow(true, described) && !IsMonitorWindow(g_user32.GetForegroundWindow(), described))
        return true;
    ReportRefused(RefusedInputText(call, described));
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// ---- The hooks. ----

BOOL WINAPI HookPostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Deliver("PostMessageA", window, message, wParam, lParam, FALSE, TRUE,
                   [&](HWND to) { return RealPostMessageA(to, message, wParam, lParam); });
}
BOOL WINAPI HookPostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Deliver("PostMessageW", window, message, wParam, lParam, FALSE, TRUE,
                   [&](HWND to) { return RealPostMessageW(to, message, wParam, lParam); });
}
// A broadcast that keeps the monitor out is sent to each other window as the system sends it: SendMessage
// waits for each, SendMessageTimeout gives each the caller's flags and timeout, and both return 1 (the
// timeout's result 1 too).
template <typename TReal>
LRESULT Send(const char* call, TReal real, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Deliver(call, window, message, wParam, lParam, LRESULT{0}, LRESULT{1},
                   [&](HWND to) { return real(to, message, wParam, lParam); });
}
LRESULT WINAPI HookSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send("SendMessageA", RealSendMessageA, window, message, wParam, lParam);
}
LRESULT WINAPI HookSendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send("SendMessageW", RealSendMessageW, window, message, wParam, lParam);
}
template <typename TReal>
LRESULT SendWithTimeout(const char* call, TReal real, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                        UINT flags, UINT timeout, PDWORD_PTR result) {
    if (result)
        *result = 0;
    return Deliver(call, window, message, wParam, lParam, LRESULT{0}, LRESULT{1}, [&](HWND to) {
        DWORD_PTR each = 0;
        const LRESULT sent = real(to, message, wParam, lParam, flags, timeout, &each);
        if (result)
            *result = to == window ? each : 1;
        return sent;
    });
}
LRESULT WINAPI HookSendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                       UINT timeout, PDWORD_PTR result) {
    return SendWithTimeout("SendMessageTimeoutA", RealSendMessageTimeoutA, window, message, wParam, lParam, flags,
                           timeout, result);
}
LRESULT WINAPI HookSendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                       UINT timeout, PDWORD_PTR result) {
    return SendWithTimeout("SendMessageTimeoutW", RealSendMessageTimeoutW, window, message, wParam, lParam, flags,
                           timeout, result);
}
BOOL WINAPI HookSendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Deliver("SendNotifyMessageA", window, message, wParam, lParam, FALSE, TRUE,
                   [&](HWND to) { return RealSendNotifyMessageA(to, message, wParam, lParam); });
}
BOOL WINAPI HookSendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Deliver("SendNotifyMessageW", window, message, wParam, lParam, FALSE, TRUE,
                   [&](HWND to) { return RealSendNotifyMessageW(to, message, wParam, lParam); });
}
BOOL WINAPI HookSendMessageCallbackA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback,
                                     ULONG_PTR data) {
    return Deliver("SendMessageCallbackA", window, message, wParam, lParam, FALSE, TRUE,
                   [&](HWND to) { return RealSendMessageCallbackA(to, message, wParam, lParam, callback, data); });
}
BOOL WINAPI HookSendMessageCallbackW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback,
                                     ULONG_PTR data) {
    return Deliver("SendMessageCallbackW", window, message, wParam, lParam, FALSE, TRUE,
                   [&](HWND to) { return RealSendMessageCallbackW(to, message, wParam, lParam, callback, data); });
}

// A call of the program itself, not of the probe or inside another hooked call. Asked and let go at once:
// the routing that follows asks again for itself.
bool WatchedCall() {
    TProbeCall guard;
    return guard.Watched();
}

// BroadcastSystemMessage* reach every top-level window (and, with BSM_ALLDESKTOPS, other desktops'),
// whatever the message. With no window of the monitor's on the desktop it is the system's call as it is;
// otherwise the probe delivers it itself to the windows of this desktop that are not the monitor's, each
// as the system's call does: posted with BSF_POSTMESSAGE; with BSF_QUERY sent with a 2-second bound
// (aborted if hung with BSF_NOHANG or BSF_FORCEIFHUNG), a denial or a timeout (but with
// BSF_FORCEIFHUNG) ending it with 0; otherwise sent as a notification. BSF_IGNORECURRENTTASK leaves this
// program's own windows out; flags that the system does not know fail in the system's call.
constexpr UINT kBroadcastQueryMs = 2000;
constexpr DWORD kKnownBroadcastFlags = BSF_QUERY | BSF_IGNORECURRENTTASK | BSF_FLUSHDISK | BSF_NOHANG |
                                       BSF_POSTMESSAGE | BSF_FORCEIFHUNG | BSF_NOTIMEOUTIFNOTHUNG | BSF_ALLOWSFW |
                                       BSF_SENDNOTIFYMESSAGE | BSF_RETURNHDESK | BSF_LUID;

template <typename TReal, typename TPost, typename TSend, typename TNotify>
long BroadcastToOthers(const char* call, DWORD flags, UINT message, WPARAM wParam, LPARAM lParam, TReal real,
                       TPost post, TSend send, TNotify notify) {
    if (flags & ~kKnownBroadcastFlags)
        return real();
    const TMessageRoute route = RouteMessage(call, HWND_BROADCAST, message, wParam, lParam, true);
    if (route.Route != TRoute::EachOther)
        return real();  // no window of the monitor's to keep out
    long result = 1;
    const DWORD self = ::GetCurrentProcessId();
    for (HWND to : route.Others) {
        DWORD owner = 0;
        if ((flags & BSF_IGNORECURRENTTASK) && g_user32.GetWindowThreadProcessId(to, &owner) && owner == self)
            continue;
        if (flags & BSF_QUERY) {
            const UINT how = (flags & (BSF_FORCEIFHUNG | BSF_NOHANG)) ? SMTO_ABORTIFHUNG
                             : (flags & BSF_NOTIMEOUTIFNOTHUNG)       ? SMTO_NOTIMEOUTIFNOTHUNG
                                                                      : SMTO_NORMAL;
            DWORD_PTR answer = 0;
            const LRESULT sent = send(to, message, wParam, lParam, how, kBroadcastQueryMs, &answer);
            if ((!sent && ::GetLastError() == ERROR_TIMEOUT && !(flags & BSF_FORCEIFHUNG)) ||
                answer == BROADCAST_QUERY_DENY) {
                result = 0;
                break;
            }
        } else if (flags & BSF_POSTMESSAGE) {
            post(to, message, wParam, lParam);
        } else {
            notify(to, message, wParam, lParam);
        }
    }
    ::SetLastError(0);
    return result;
}

decltype(&::BroadcastSystemMessageA) RealBroadcastSystemMessageA;
decltype(&::BroadcastSystemMessageW) RealBroadcastSystemMessageW;
decltype(&::BroadcastSystemMessageExA) RealBroadcastSystemMessageExA;
decltype(&::BroadcastSystemMessageExW) RealBroadcastSystemMessageExW;

long WINAPI HookBroadcastSystemMessageA(DWORD flags, LPDWORD recipients, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!WatchedCall())
        return RealBroadcastSystemMessageA(flags, recipients, message, wParam, lParam);
    return BroadcastToOthers(
        "BroadcastSystemMessageA", flags, message, wParam, lParam,
        [&] { return RealBroadcastSystemMessageA(flags, recipients, message, wParam, lParam); }, RealPostMessageA,
        RealSendMessageTimeoutA, RealSendNotifyMessageA);
}
long WINAPI HookBroadcastSystemMessageW(DWORD flags, LPDWORD recipients, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!WatchedCall())
        return RealBroadcastSystemMessageW(flags, recipients, message, wParam, lParam);
    return BroadcastToOthers(
        "BroadcastSystemMessageW", flags, message, wParam, lParam,
        [&] { return RealBroadcastSystemMessageW(flags, recipients, message, wParam, lParam); }, RealPostMessageW,
        RealSendMessageTimeoutW, RealSendNotifyMessageW);
}
long WINAPI HookBroadcastSystemMessageExA(DWORD flags, LPDWORD recipients, UINT message, WPARAM wParam, LPARAM lParam,
                                          PBSMINFO info) {
    if (!WatchedCall())
        return RealBroadcastSystemMessageExA(flags, recipients, message, wParam, lParam, info);
    return BroadcastToOthers(
        "BroadcastSystemMessageExA", flags, message, wParam, lParam,
        [&] { return RealBroadcastSystemMessageExA(flags, recipients, message, wParam, lParam, info); },
        RealPostMessageA, RealSendMessageTimeoutA, RealSendNotifyMessageA);
}
long WINAPI HookBroadcastSystemMessageExW(DWORD flags, LPDWORD recipients, UINT message, WPARAM wParam, LPARAM lParam,
                                          PBSMINFO info) {
    if (!WatchedCall())
        return RealBroadcastSystemMessageExW(flags, recipients, message, wParam, lParam, info);
    return BroadcastToOthers(
        "BroadcastSystemMessageExW", flags, message, wParam, lParam,
        [&] { return RealBroadcastSystemMessageExW(flags, recipients, message, wParam, lParam, info); },
        RealPostMessageW, RealSendMessageTimeoutW, RealSendNotifyMessageW);
}

// A window hook runs its procedure inside every process whose threads it hooks: one on a monitor
// thread, or on the whole desktop, would run the program's code inside the monitor. Low-level input
// hooks run in the thread that set them and stay allowed.
decltype(&::SetWindowsHookExA) RealSetWindowsHookExA;
decltype(&::SetWindowsHookExW) RealSetWindowsHookExW;

// Whether the monitor that holds its place has the system keep other programs' hook modules out of its
// process. Asked of the system each time: a hook for the whole desktop is set rarely.
bool MonitorKeepsHookModulesOut() {
    const DWORD monitor = MonitorClaimHolder();
    if (!monitor)
        return false;  // none to ask: one that starts later may not keep them out
    using TGetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    const auto getPolicy = reinterpret_cast<TGetPolicy>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetProcessMitigationPolicy")));  // Windows 8 on
    const TUniqueKernelHandle process(getPolicy ? ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, monitor) : nullptr);
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY policy{};  // left as it is by a system without it
    return process && getPolicy(process.Get(), ProcessExtensionPointDisablePolicy, &policy, sizeof policy) &&
           policy.DisableExtensionPoints;
}

bool MayHookWindows(const char* call, int hookId, DWORD threadId) {
    TProbeCall guard;
    if (!guard.Watched())
        return true;
    DWORD monitor = 0;
    THookScope scope = THookScope::WholeDesktop;
    if (threadId != 0) {
        monitor = ProcessOfThread(threadId);
        scope = IsMonitorProcess(monitor) ? THookScope::MonitorThread : THookScope::OtherThread;
    }
    if (MaySetWindowHook(hookId, scope, scope == THookScope::WholeDesktop && MonitorKeepsHookModulesOut()))
        return true;
    ReportRefused(RefusedWindowHookText(call, hookId, monitor));
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

using TNtUserSetWindowsHookEx = HHOOK(WINAPI*)(HINSTANCE, void*, DWORD, int, HOOKPROC, BOOL);
TNtUserSetWindowsHookEx RealNtUserSetWindowsHookEx;

// Where win32u has it, both of user32's calls (and the old SetWindowsHook*) end here.
HHOOK WINAPI HookNtUserSetWindowsHookEx(HINSTANCE module, void* name, DWORD threadId, int hookId, HOOKPROC procedure,
                                        BOOL ansi) {
    return MayHookWindows("SetWindowsHookEx", hookId, threadId)
               ? RealNtUserSetWindowsHookEx(module, name, threadId, hookId, procedure, ansi)
               : nullptr;
}

HHOOK WINAPI HookSetWindowsHookExA(int hookId, HOOKPROC procedure, HINSTANCE module, DWORD threadId) {
    return MayHookWindows("SetWindowsHookExA", hookId, threadId)
               ? RealSetWindowsHookExA(hookId, procedure, module, threadId)
               : nullptr;
}
HHOOK WINAPI HookSetWindowsHookExW(int hookId, HOOKPROC procedure, HINSTANCE module, DWORD threadId) {
    return MayHookWindows("SetWindowsHookExW", hookId, threadId)
               ? RealSetWindowsHookExW(hookId, procedure, module, threadId)
               : nullptr;
}

// Input attached to a monitor thread would share its focus and keyboard state.
decltype(&::AttachThreadInput) RealAttachThreadInput;

BOOL WINAPI HookAttachThreadInput(DWORD from, DWORD to, BOOL attach) {
    TProbeCall guard;
    if (guard.Watched()) {
        for (const DWORD threadId : {from, to}) {
            const DWORD processId = ProcessOfThread(threadId);
            if (IsMonitorProcess(processId)) {
                ReportRefused("refused AttachThreadInput to a thread of the monitor (process " +
                              std::to_string(processId) + ")");
                ::SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
        }
    }
    return RealAttachThreadInput(from, to, attach);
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
void WINAPI Hookkeybd_event(BYTE key, BYTE scan, DWORD flags, ULONG_PTR extra) {
    if (MayInput("keybd_event"))
        Realkeybd_event(key, scan, flags, extra);
}
void WINAPI Hookmouse_event(DWORD flags, DWORD x, DWORD y, DWORD data, ULONG_PTR extra) {
    if (MayInput("mouse_event"))
        Realmouse_event(flags, x, y, data, extra);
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
#if defined(__x86_64__)
decltype(&::SetWindowLongPtrA) RealSetWindowLongPtrA;
decltype(&::SetWindowLongPtrW) RealSetWindowLongPtrW;
LONG_PTR WINAPI HookSetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    return MayChangeWindow("SetWindowLongPtrA", window) ? RealSetWindowLongPtrA(window, index, value) : 0;
}
LONG_PTR WINAPI HookSetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    return MayChangeWindow("SetWindowLongPtrW", window) ? RealSetWindowLongPtrW(window, index, value) : 0;
}
#endif

}  // namespace

TAMO_BIND_DETOURS(User)

void PrepareUserHooks() {
    ::InitializeCriticalSection(&g_reportLock);
    g_reportReady = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_reportsDone = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // A program may load user32 only later: load it now, so that it is hooked before anyone calls it.
    const HMODULE user32 = ::LoadLibraryA("user32.dll");
    if (!user32)
        return;  // its functions are then named as not hooked, and the program is not run
    const auto find = [user32](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(
            reinterpret_cast<void*>(::GetProcAddress(user32, name)));
    };
    find(g_user32.EnumWindows, "EnumWindows");
    find(g_user32.GetClassNameA, "GetClassNameA");
    find(g_user32.GetForegroundWindow, "GetForegroundWindow");
    find(g_user32.GetWindowLongW, "GetWindowLongW");
    find(g_user32.GetWindowThreadProcessId, "GetWindowThreadProcessId");
    find(g_user32.InternalGetWindowText, "InternalGetWindowText");
    find(g_user32.IsWindowVisible, "IsWindowVisible");
}

}  // namespace tamo::probe
