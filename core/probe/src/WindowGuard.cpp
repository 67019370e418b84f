#include "tamo/WindowGuard.h"

#include <cstdio>

namespace tamo {
namespace {

struct TNamedMessage {
    std::uint32_t Message;
    const char* Name;
};

constexpr TNamedMessage kNames[] = {
    {0x0000, "WM_NULL"},        {0x0002, "WM_DESTROY"},         {0x0005, "WM_SIZE"},
    {0x0006, "WM_ACTIVATE"},    {0x0007, "WM_SETFOCUS"},        {0x000A, "WM_ENABLE"},
    {0x000B, "WM_SETREDRAW"},   {0x000C, "WM_SETTEXT"},         {0x000D, "WM_GETTEXT"},
    {0x0010, "WM_CLOSE"},       {0x0011, "WM_QUERYENDSESSION"}, {0x0012, "WM_QUIT"},
    {0x0016, "WM_ENDSESSION"},  {0x0018, "WM_SHOWWINDOW"},      {0x001A, "WM_SETTINGCHANGE"},
    {0x001C, "WM_ACTIVATEAPP"}, {0x004A, "WM_COPYDATA"},        {0x0046, "WM_WINDOWPOSCHANGING"},
    {0x0100, "WM_KEYDOWN"},     {0x0101, "WM_KEYUP"},           {0x0102, "WM_CHAR"},
    {0x0104, "WM_SYSKEYDOWN"},  {0x0110, "WM_INITDIALOG"},      {0x0111, "WM_COMMAND"},
    {0x0112, "WM_SYSCOMMAND"},  {0x0201, "WM_LBUTTONDOWN"},     {0x0202, "WM_LBUTTONUP"},
    {0x00C5, "EM_LIMITTEXT"},   {0x00C2, "EM_REPLACESEL"},      {0x00F5, "BM_CLICK"},
    {0x0400, "WM_USER"},        {0x8001, "WM_APP+1"},
};

std::string Hex(std::uintptr_t value, int digits = 1) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string WindowName(const TMonitorWindow& window) {
    return window.ClassName + " \"" + window.Caption + "\"";
}

std::string OfProcess(std::uint32_t processId) {
    return "(process " + std::to_string(processId) + ")";
}

std::string Call(std::string_view call, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam) {
    return std::string(call) + "(" + MessageName(message) + ", " + Hex(wParam) + ", " + Hex(lParam) + ")";
}

}  // namespace

std::string MessageName(std::uint32_t message) {
    for (const TNamedMessage& named : kNames) {
        if (named.Message == message)
            return named.Name;
    }
    return Hex(message, 4);
}

bool BroadcastMayReachMonitor(std::uint32_t message) {
    switch (message) {
        case 0x0000:  // WM_NULL
        case 0x001A:  // WM_SETTINGCHANGE (WM_WININICHANGE)
        case 0x001B:  // WM_DEVMODECHANGE
        case 0x001D:  // WM_FONTCHANGE
        case 0x001E:  // WM_TIMECHANGE
        case 0x0015:  // WM_SYSCOLORCHANGE
        case 0x002A:  // WM_SPOOLERSTATUS
        case 0x0311:  // WM_PALETTECHANGED
        case 0x007E:  // WM_DISPLAYCHANGE
        case 0x0219:  // WM_DEVICECHANGE
        case 0x0218:  // WM_POWERBROADCAST
        case 0x031A:  // WM_THEMECHANGED
            return true;
        default: return message >= 0xC000 && message <= 0xFFFF;
    }
}

bool MaySetWindowHook(int hookId, THookScope scope, bool monitorKeepsHookModulesOut) {
    constexpr int kKeyboardLowLevel = 13;
    constexpr int kMouseLowLevel = 14;
    switch (scope) {
        case THookScope::OtherThread: return true;
        case THookScope::MonitorThread: return false;
        case THookScope::WholeDesktop:
            return hookId == kKeyboardLowLevel || hookId == kMouseLowLevel || monitorKeepsHookModulesOut;
    }
    return false;
}

bool IsBroadcastMessage(std::uint32_t message) {
    return message < 0x0400 || message >= 0xC000;
}

bool BroadcastReachesStyle(std::uint32_t style) {
    constexpr std::uint32_t kChild = 0x40000000;  // WS_CHILD
    constexpr std::uint32_t kPopup = 0x80000000;  // WS_POPUP
    return (style & (kChild | kPopup)) != kChild;
}

std::string RefusedMessageText(std::string_view call, std::uint32_t message, std::uintptr_t wParam,
                               std::uintptr_t lParam, const TMonitorWindow& window) {
    return "refused " + Call(call, message, wParam, lParam) + " to " + WindowName(window) + " of the monitor " +
           OfProcess(window.ProcessId);
}

std::string RefusedWindowCallText(std::string_view call, const TMonitorWindow& window) {
    return "refused " + std::string(call) + " to " + WindowName(window) + " of the monitor " +
           OfProcess(window.ProcessId);
}

std::string RefusedInputText(std::string_view call, const TMonitorWindow& window) {
    return "refused " + std::string(call) + " while the monitor shows " + WindowName(window) + " " +
           OfProcess(window.ProcessId);
}

std::string RefusedThreadText(std::string_view call, std::uint32_t message, std::uintptr_t wParam,
                              std::uintptr_t lParam, std::uint32_t processId) {
    return "refused " + Call(call, message, wParam, lParam) + " to a thread of the monitor " + OfProcess(processId);
}

std::string RefusedWindowHookText(std::string_view call, int hookId, std::uint32_t processId) {
    static const char* const kHookNames[] = {
        "WH_JOURNALRECORD", "WH_JOURNALPLAYBACK", "WH_KEYBOARD",       "WH_GETMESSAGE",  "WH_CALLWNDPROC",
        "WH_CBT",           "WH_SYSMSGFILTER",    "WH_MOUSE",          "WH_HARDWARE",    "WH_DEBUG",
        "WH_SHELL",         "WH_FOREGROUNDIDLE",  "WH_CALLWNDPROCRET", "WH_KEYBOARD_LL", "WH_MOUSE_LL"};
    const std::string name = hookId >= 0 && hookId < static_cast<int>(sizeof kHookNames / sizeof *kHookNames)
                                 ? kHookNames[hookId]
                                 : (hookId == -1 ? std::string("WH_MSGFILTER") : std::to_string(hookId));
    const std::string where =
        processId ? "on a thread of the monitor " + OfProcess(processId) : std::string("for the whole desktop");
    return "refused " + std::string(call) + "(" + name + ") " + where;
}

bool IsQueryOnlyProcessAccess(std::uint32_t access) {
    constexpr std::uint32_t kQueryOnly = 0x00100000u  // SYNCHRONIZE
                                         | 0x0400u    // PROCESS_QUERY_INFORMATION
                                         | 0x1000u;   // PROCESS_QUERY_LIMITED_INFORMATION
    return (access & ~kQueryOnly) == 0;
}

bool IsQueryOnlyThreadAccess(std::uint32_t access) {
    constexpr std::uint32_t kQueryOnly = 0x00100000u  // SYNCHRONIZE
                                         | 0x0040u    // THREAD_QUERY_INFORMATION
                                         | 0x0800u;   // THREAD_QUERY_LIMITED_INFORMATION
    return (access & ~kQueryOnly) == 0;
}

std::string RefusedProcessOpenText(std::string_view call, std::uint32_t access, std::uint32_t processId) {
    return "refused " + std::string(call) + "(" + Hex(access) + ") of the monitor's process " + OfProcess(processId);
}

std::string RefusedThreadOpenText(std::string_view call, std::uint32_t access, std::uint32_t processId) {
    return "refused " + std::string(call) + "(" + Hex(access) + ") of a thread of the monitor " + OfProcess(processId);
}

std::string RefusedHeldChildText(std::string_view call, std::string_view process) {
    return "refused " + std::string(call) + " into " + std::string(process) + ", a program that the probe holds";
}

}  // namespace tamo
