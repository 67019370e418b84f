// session_launcher: a program that the user already runs when the monitor starts. It reads commands
// from standard input, one a line, and answers each on standard output:
//   run COMMAND...   starts COMMAND, waits for it, answers "exit N" (or "not started E")
//   write PATH       creates PATH with a line in it, answers "written" or "refused E"
//   probes           answers "probes N": how many probes this process has loaded
//   hide             takes every right to open this process away, answers "hidden"
//   load PATH        loads the library PATH, answers "loaded" or "not loaded E"
//   quit             ends
// "session_launcher --has-probe" ends with 1 when it has a probe, 0 when not; "session_launcher
// --rewrite-and-write PATH" rewrites its own command line to "innocent.exe", then writes PATH. Built for
// both machines.
#include <windows.h>

#include <aclapi.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int ProbeCount() {
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    if (!::K32EnumProcessModules(::GetCurrentProcess(), modules.data(),
                                 static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed))
        return -1;
    int count = 0;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < modules.size(); ++i) {
        char name[MAX_PATH] = {};
        ::K32GetModuleBaseNameA(::GetCurrentProcess(), modules[i], name, MAX_PATH);
        if (::lstrcmpiA(name, "TamoProbe.dll") == 0 || ::lstrcmpiA(name, "TamoProbe64.dll") == 0)
            ++count;
    }
    return count;
}

void Answer(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// What the child prints goes nowhere: the launcher's own output carries its answers alone.
std::string Run(std::string command) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE nul = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    const BOOL started =
        ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    const DWORD error = ::GetLastError();
    ::CloseHandle(nul);
    if (!started)
        return "not started " + std::to_string(error);
    DWORD exitCode = 999;
    if (::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(info.hProcess, &exitCode);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return "exit " + std::to_string(exitCode);
}

std::string Write(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "refused " + std::to_string(::GetLastError());
    DWORD written = 0;
    ::WriteFile(file, "launcher\r\n", 10, &written, nullptr);
    ::CloseHandle(file);
    return "written";
}

std::string Hide() {
    ACL empty{};
    if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        return "not hidden " + std::to_string(::GetLastError());
    const DWORD result = ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &empty, nullptr);
    return result == ERROR_SUCCESS ? "hidden" : "not hidden " + std::to_string(result);
}

// What a program that hides how it was started does: its parameters and kernel32's copy say otherwise.
void RewriteCommandLine() {
    static wchar_t innocent[] = L"innocent.exe";
    RTL_USER_PROCESS_PARAMETERS* parameters = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
    UNICODE_STRING& line = parameters->CommandLine;
    const USHORT length = static_cast<USHORT>(sizeof innocent - sizeof(wchar_t));
    if (line.MaximumLength >= length + sizeof(wchar_t)) {
        std::memcpy(line.Buffer, innocent, length + sizeof(wchar_t));
        line.Length = length;
    } else {
        line.Buffer = innocent;
        line.Length = length;
        line.MaximumLength = sizeof innocent;
    }
    wchar_t* own = ::GetCommandLineW();
    std::memcpy(own, innocent, std::min<std::size_t>(sizeof innocent, (std::wcslen(own) + 1) * sizeof(wchar_t)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--has-probe") == 0)
        return ProbeCount() > 0 ? 1 : 0;
    if (argc == 3 && std::strcmp(argv[1], "--rewrite-and-write") == 0) {
        RewriteCommandLine();
        return Write(argv[2]) == "written" ? 0 : 1;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.rfind("run ", 0) == 0)
            Answer(Run(line.substr(4)));
        else if (line.rfind("write ", 0) == 0)
            Answer(Write(line.substr(6)));
        else if (line == "probes")
            Answer("probes " + std::to_string(ProbeCount()));
        else if (line == "hide")
            Answer(Hide());
        else if (line.rfind("load ", 0) == 0)
            Answer(::LoadLibraryA(line.substr(5).c_str()) ? "loaded"
                                                          : "not loaded " + std::to_string(::GetLastError()));
        else if (line == "quit")
            break;
        else
            Answer("unknown " + line);
    }
    return 0;
}
