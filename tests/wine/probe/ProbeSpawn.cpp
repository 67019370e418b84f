// probe_spawn COMMAND...: starts COMMAND (the rest of its own command line, as typed), prints
// "spawned PID" and ends with COMMAND's exit code; 1 when it could not be started. Built for both
// machines, so that a watched program of either starts a child of either.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    // Past our own name, quoted or not, and the blanks after it.
    const wchar_t* line = ::GetCommandLineW();
    const bool quoted = *line == L'"';
    for (++line; *line && (quoted ? *line != L'"' : (*line != L' ' && *line != L'\t')); ++line) {
    }
    if (quoted && *line)
        ++line;
    while (*line == L' ' || *line == L'\t') ++line;
    std::wstring command(line);
    if (command.empty()) {
        std::fprintf(stderr, "usage: probe_spawn COMMAND...\n");
        return 1;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        std::printf("not spawned: error %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("spawned %lu\n", info.dwProcessId);
    std::fflush(stdout);
    DWORD exitCode = 1;
    if (::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(info.hProcess, &exitCode);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(exitCode);
}
