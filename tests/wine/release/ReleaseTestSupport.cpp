#include "ReleaseTestSupport.h"

#include <tlhelp32.h>

#include <vector>

#include "ProbeTestSupport.h"

#include "BrokerTestSupport.h"
#include "ShellHarness.h"

namespace tamo::testing {
namespace {

struct TFind {
    DWORD ProcessId;
    const char* WindowClass;
    const char* Caption;  // null: any
    std::vector<HWND> Found;
};

BOOL CALLBACK Collect(HWND window, LPARAM parameter) {
    auto* find = reinterpret_cast<TFind*>(parameter);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    char windowClass[64] = {};
    ::GetClassNameA(window, windowClass, sizeof windowClass);
    if (processId == find->ProcessId && std::string(windowClass) == find->WindowClass && ::IsWindowVisible(window) &&
        (!find->Caption || shell::WindowText(window) == find->Caption))
        find->Found.push_back(window);
    return TRUE;
}

std::vector<HWND> VisibleWindows(DWORD processId, const char* windowClass, const char* caption) {
    TFind find{processId, windowClass, caption, {}};
    ::EnumWindows(&Collect, reinterpret_cast<LPARAM>(&find));
    return find.Found;
}

}  // namespace

HWND WaitForMainWindow(DWORD processId, DWORD timeoutMs) {
    HWND found = nullptr;
    shell::WaitFor(
        [&] {
            const std::vector<HWND> windows = VisibleWindows(processId, "TMainForm", nullptr);
            found = windows.empty() ? nullptr : windows.front();
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

int VisibleMainWindows(DWORD processId) {
    return static_cast<int>(VisibleWindows(processId, "TMainForm", nullptr).size());
}

HWND WaitForBox(DWORD processId, const std::string& caption, DWORD timeoutMs) {
    HWND box = nullptr;
    shell::WaitFor(
        [&] {
            const std::vector<HWND> boxes = VisibleWindows(processId, "#32770", caption.c_str());
            box = boxes.empty() ? nullptr : boxes.front();
            return box != nullptr;
        },
        timeoutMs);
    return box;
}

std::string WaitForBoxAndAnswer(DWORD processId, const std::string& caption, DWORD timeoutMs) {
    const HWND box = WaitForBox(processId, caption, timeoutMs);
    if (!box)
        return {};
    std::string text;
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        char windowClass[32] = {};
        ::GetClassNameA(child, windowClass, sizeof windowClass);
        const std::string childText = shell::WindowText(child);
        if (_stricmp(windowClass, "Static") == 0 && !childText.empty())
            text = childText;
    }
    shell::ClickBoxButton({box, caption, text}, IDOK);
    return text;
}

DWORD WaitForChildProcess(DWORD parentId, const std::string& imageName, DWORD timeoutMs) {
    DWORD child = 0;
    shell::WaitFor(
        [&] {
            TUniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
            PROCESSENTRY32 entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = snapshot && ::Process32First(snapshot.Get(), &entry); more;
                 more = ::Process32Next(snapshot.Get(), &entry))
                if (entry.th32ParentProcessID == parentId && _stricmp(entry.szExeFile, imageName.c_str()) == 0)
                    child = entry.th32ProcessID;
            return child != 0;
        },
        timeoutMs);
    return child;
}

std::string MonitorClaimName() {
    const std::string pipe = PipeName();
    return "Local\\" + pipe.substr(pipe.find_last_of('\\') + 1) + "-monitor";
}

DWORD PipeServerProcess() {
    TUniqueKernelHandle pipe = OpenRawClient(5000);
    ULONG processId = 0;
    if (!pipe || !::GetNamedPipeServerProcessId(pipe.Get(), &processId))
        return 0;
    return processId;
}

TVersionInfo ReadVersionInfo(const std::string& path) {
    TVersionInfo info;
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !::GetFileVersionInfoA(path.c_str(), 0, size, data.data()))
        return info;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
        return info;
    info.Found = true;
    info.FixedFileVersion =
        std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
        std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
    for (const char* key : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                            "OriginalFilename", "ProductName", "ProductVersion"}) {
        char* value = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040904E4\\") + key;
        info.Strings[key] =
            ::VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value
                ? std::string(value)
                : std::string();
    }
    return info;
}

TCommandResult RunCommand(const std::string& commandLine, DWORD timeoutMs) {
    const TRunResult run = RunProgram(commandLine, timeoutMs, TErrorsGo::WithOutput, CREATE_NO_WINDOW);
    std::string output = run.Output;
    for (std::size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
    return {run.Finished, run.ExitCode, output};
}

}  // namespace tamo::testing
