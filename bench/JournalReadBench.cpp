// What reading the journal back costs: a journal of N events (1,000,000 unless told) written into a
// folder of its own, then read with tamojournal's filters and formats, each timed against a plain pass
// over the same bytes (read and split into lines) measured in the same run; then tamojournal.exe itself
// on the folder, its output thrown away. For a tree the "selected" column counts the processes shown.
// Figures are printed, never judged.
//
//   journalreadbench [--events N] [--rounds R]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DayJournal.h"

int main(int argc, char** argv) {
    std::size_t events = 1000000;
    int rounds = 3;
    bench::ReadBenchArguments(argc, argv, events, rounds);
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "journalreadbench-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(folder.c_str(), nullptr);
    double started = bench::NowSeconds();
    const std::vector<std::string> files = bench::WriteDayJournal(folder, '\\', events, false);
    std::printf("journal: %zu events in %zu files, written in %.2f s\n", events, files.size(),
                bench::SecondsSince(started));
    bench::RunReadCases(
        files, events, rounds,
        {
            {"json, no filter", {{"--format", "json"}}},
            {"window lines, no filter", {}},
            {"csv, no filter", {{"--format", "csv"}}},
            {"one program", {{"--program", "cscript"}}},
            {"text in the target", {{"--target", "project 42\\"}}},
            {"code and time range",
             {{"--code", "FILE,REGKEY"}, {"--from", "2026-12-22T06:00"}, {"--until", "2026-12-22T18:00"}}},
            {"refused answers, csv", {{"--answer", "refused"}, {"--format", "csv"}}},
            {"process tree (--tree)", {{"--tree", nullptr}}},
            {"a subtree (--within)", {{"--within", "cscript"}, {"--format", "json"}}},
        });

    // The tool itself, from its own start to its end, its output to the null device.
    char self[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string bin(self);
    bin = bin.substr(0, bin.find_last_of('\\') + 1);
    for (const char* arguments : {"--program cscript", "--format csv", "--tree"}) {
        std::string commandLine = "\"" + bin + "tamojournal.exe\" --folder \"" + folder + "\" " + arguments;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE null = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = null;
        startup.hStdError = null;
        PROCESS_INFORMATION info{};
        started = bench::NowSeconds();
        if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &info)) {
            ::WaitForSingleObject(info.hProcess, INFINITE);
            std::printf("tamojournal.exe %-22s %.2f s for %zu events\n", arguments, bench::SecondsSince(started),
                        events);
            ::CloseHandle(info.hProcess);
            ::CloseHandle(info.hThread);
        }
        ::CloseHandle(null);
    }
    for (const std::string& file : files) ::DeleteFileA(file.c_str());
    ::RemoveDirectoryA(folder.c_str());
    return 0;
}
