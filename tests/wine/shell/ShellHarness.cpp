#include "ShellHarness.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tamo/EventRecord.h"

namespace shell {
namespace {

std::string ModuleFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::string NewFolder() {
    static std::atomic<int> counter{0};
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "tamoshell-" + std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(counter++) + "\\";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

struct TFindWindow {
    DWORD processId;
    std::string windowClass;
    std::string caption;
    bool anyCaption;
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto* find = reinterpret_cast<TFindWindow*>(param);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (processId != find->processId)
        return TRUE;
    char windowClass[64] = {};
    ::GetClassNameA(window, windowClass, sizeof(windowClass));
    if (find->windowClass != windowClass)
        return TRUE;
    if (!find->anyCaption && WindowText(window) != find->caption)
        return TRUE;
    if (find->visibleOnly && !::IsWindowVisible(window))
        return TRUE;
    find->found.push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD processId, const std::string& windowClass, const char* caption,
                                  bool visibleOnly) {
    TFindWindow find{processId, windowClass, caption ? caption : "", caption == nullptr, visibleOnly, {}};
    ::EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

LRESULT SendCopyData(HWND window, const COPYDATASTRUCT& data) {
    DWORD_PTR reply = 0xDEAD;
    // A prompt can be open for long; the caller bounds how long it waits for the future.
    if (!::SendMessageTimeoutA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 60000, &reply))
        return -12345;
    return static_cast<LRESULT>(reply);
}

LRESULT SendNotification(HWND window, const TNotification& notification) {
    const tamo::TEventRecord record =
        tamo::MakeEventRecord(notification.eventWord, notification.subject, notification.context, notification.target);
    return SendCopyData(window, {static_cast<ULONG_PTR>(notification.dwData), sizeof(record),
                                 const_cast<tamo::TEventRecord*>(&record)});
}

LRESULT SendRawNotification(HWND window, const TRawNotification& notification) {
    // The system copies cbData bytes from lpData: never claim more than there are.
    std::vector<unsigned char> bytes = notification.bytes;
    bytes.resize(std::max<std::size_t>(bytes.size(), notification.cbData));
    return SendCopyData(window, {static_cast<ULONG_PTR>(notification.dwData), notification.cbData,
                                 notification.nullData ? nullptr : bytes.data()});
}

}  // namespace

bool WaitFor(const std::function<bool()>& condition, DWORD ms) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > ms)
            return condition();
        ::Sleep(10);
    }
    return true;
}

std::string WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kWait, &length))
        return "<no answer>";
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutA(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, kWait,
                          &copied);
    text.resize(copied);
    return text;
}

RECT WindowRectOf(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
}

RECT ClientRectOf(HWND window) {
    RECT rect{};
    ::GetClientRect(window, &rect);
    return rect;
}

RECT ChildRect(HWND child) {
    RECT rect = WindowRectOf(child);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void ClickBoxButton(const TBox& box, int buttonId) {
    HWND button = ::GetDlgItem(box.window, buttonId);
    ASSERT_NE(button, nullptr) << "no button " << buttonId << " in box " << box.caption;
    ::PostMessageA(button, BM_CLICK, 0, 0);
}

TStartOptions RealLibrary() {
    TStartOptions options;
    options.realLibrary = true;
    return options;
}

::testing::AssertionResult AnswerNo(const TProgram& program) {
    const TBox box = program.WaitForBox("Warning");
    if (!box.window)
        return ::testing::AssertionFailure() << "no prompt showed";
    ClickBoxButton(box, IDNO);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ClosesCleanly(TProgram& program, DWORD ms) {
    ::PostMessageA(program.Main(), WM_CLOSE, 0, 0);
    const DWORD code = program.WaitForExit(ms);
    if (code != 0)
        return ::testing::AssertionFailure() << "the program ended with " << code;
    return ::testing::AssertionSuccess();
}

TProgram::TProgram(const TStartOptions& options) : folder_(NewFolder()), recordFile_(folder_ + "record.txt") {
    const std::string bin = ModuleFolder();
    const std::string exe = folder_ + "TamoWatch.exe";
    if (!::CopyFileA((bin + "TamoWatch.exe").c_str(), exe.c_str(), FALSE) ||
        !::CopyFileA((options.realLibrary ? bin + "TAMO1.DLL" : bin + "..\\shell-fake\\TAMO1.DLL").c_str(),
                     (folder_ + "TAMO1.DLL").c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy the program or the fake library into " << folder_;
        return;
    }
    ::SetEnvironmentVariableA("TAMO_FAKE_RECORD", recordFile_.c_str());
    ::SetEnvironmentVariableA("TAMO_FAKE_SEND", options.send.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    if (options.showCommand >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(options.showCommand);
    }
    std::string commandLine = "\"" + exe + "\"";
    if (!::CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(),
                          &startup, &process_)) {
        ADD_FAILURE() << "cannot start " << exe << ": error " << ::GetLastError();
        return;
    }
    const bool visibleExpected = options.showCommand != SW_SHOWMINNOACTIVE;
    const bool found = WaitFor([&] {
        const auto windows = TopLevelWindows(ProcessId(), "TMainForm", "MainForm", visibleExpected);
        if (windows.empty())
            return false;
        main_ = windows.front();
        return true;
    });
    if (!found)
        ADD_FAILURE() << "the main window did not show";
    else
        ::WaitForInputIdle(process_.hProcess, kWait);
}

TProgram::~TProgram() {
    if (process_.hProcess != nullptr) {
        if (!Exited()) {
            ::TerminateProcess(process_.hProcess, 99);
            ::WaitForSingleObject(process_.hProcess, kWait);
        }
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }
    ::DeleteFileA((folder_ + "TamoWatch.exe").c_str());
    ::DeleteFileA((folder_ + "TAMO1.DLL").c_str());
    ::DeleteFileA(recordFile_.c_str());
    ::RemoveDirectoryA(folder_.c_str());
}

HWND TProgram::Child(const char* windowClass, const char* text) const {
    return ::FindWindowExA(main_, nullptr, windowClass, text);
}

HWND TProgram::AppWindow() const {
    const auto windows = TopLevelWindows(ProcessId(), "TApplication", nullptr, false);
    return windows.empty() ? nullptr : windows.front();
}

std::string TProgram::LogText() const {
    return WindowText(Log());
}

LRESULT TProgram::Send(const TNotification& notification) const {
    return SendNotification(main_, notification);
}

std::future<LRESULT> TProgram::SendAsync(const TNotification& notification) const {
    HWND window = main_;
    return std::async(std::launch::async, [window, notification] { return SendNotification(window, notification); });
}

LRESULT TProgram::SendRaw(const TRawNotification& notification) const {
    return SendRawNotification(main_, notification);
}

std::future<LRESULT> TProgram::SendRawAsync(const TRawNotification& notification) const {
    HWND window = main_;
    return std::async(std::launch::async, [window, notification] { return SendRawNotification(window, notification); });
}

std::size_t TProgram::PrivateBytes() const {
    // PrivateUsage is always 0 under Wine 8; PagefileUsage is the same commit charge and is filled in.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(process_.hProcess, &counters, sizeof(counters)))
        return 0;
    return counters.PagefileUsage;
}

std::vector<HWND> TProgram::Boxes(const std::string& caption) const {
    return TopLevelWindows(ProcessId(), "#32770", caption.c_str(), true);
}

TBox TProgram::WaitForBox(const std::string& caption, HWND other) const {
    TBox box;
    WaitFor([&] {
        for (HWND window : Boxes(caption)) {
            if (window != other) {
                box.window = window;
                return true;
            }
        }
        return false;
    });
    if (box.window == nullptr) {
        ADD_FAILURE() << "no box \"" << caption << "\" showed";
        return box;
    }
    box.caption = caption;
    // The box's text is its static control that is not the icon.
    for (HWND child = ::GetWindow(box.window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        char windowClass[32] = {};
        ::GetClassNameA(child, windowClass, sizeof(windowClass));
        const std::string text = WindowText(child);
        if (_stricmp(windowClass, "Static") == 0 && !text.empty())
            box.text = text;
    }
    return box;
}

bool TProgram::Exited() const {
    return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
}

DWORD TProgram::WaitForExit(DWORD ms) {
    if (::WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end";
        return 0xFFFFFFFF;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

std::vector<std::string> TProgram::Record() const {
    std::ifstream in(recordFile_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

HWND TProgram::FocusedWindow() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!::GetGUIThreadInfo(process_.dwThreadId, &info))
        return nullptr;
    return info.hwndFocus;
}

}  // namespace shell
