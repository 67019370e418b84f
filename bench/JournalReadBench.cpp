// What reading the journal back costs: a journal of N events (1,000,000 unless told) written into a
// folder of its own, then read with tamojournal's filters and formats, each timed against a plain pass
// over the same bytes (read and split into lines) measured in the same run; then tamojournal.exe itself
// on the folder, its output thrown away. For a tree the "selected" column counts the processes shown.
// Figures are printed, never judged.
//
//   journalreadbench [--events N] [--rounds R]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/JournalQuery.h"
#include "tamo/ProcessRecord.h"

namespace {

using namespace tamo;

using TClock = std::chrono::steady_clock;

constexpr std::int64_t k20261222 = 1797897600000;  // 2026-12-22T00:00:00Z
constexpr std::size_t kFileBytes = 10 * 1024 * 1024;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[1 << 16];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, read);
    std::fclose(file);
    return bytes;
}

// A day's worth of a few programs at work: files, registry, the odd object creation, spread over
// files of the journal's default size. Beside the four that run all day, the script host starts a
// short-lived child every 500 events (2,000 processes a day, their ids reused), each with its record
// before its first event and its exit after its last.
std::vector<std::string> WriteJournal(const std::string& folder, std::size_t events) {
    const char* programs[] = {"C:\\Program Files\\Editor\\editor.exe", "C:\\Windows\\System32\\cscript.exe",
                              "C:\\Users\\me\\AppData\\Local\\Tool\\tool.exe", "C:\\Windows\\explorer.exe"};
    const std::uint32_t words[] = {
        ecFile | akReadOpen, ecFile | akWriteCreate, ecRegKey | akReadOpen, ecRegValue | akEnum,
        ecExecute,           ecCreateObject,         ecFile | akDelete};
    std::vector<std::string> files;
    std::string chunk;
    std::uint32_t sequence = 1;
    const auto flush = [&] {
        const std::string name = tamo::JournalFileName({20261222, sequence++});
        FILE* file = std::fopen((folder + "\\" + name).c_str(), "wb");
        if (file) {
            std::fwrite(chunk.data(), 1, chunk.size(), file);
            std::fclose(file);
        }
        files.push_back(folder + "\\" + name);
        chunk.clear();
    };
    const std::uint64_t dayStart = tamo::kFileTimeOfUnixEpoch + static_cast<std::uint64_t>(k20261222) * 10000;
    const auto facts = [&](std::uint32_t pid, std::uint64_t created, const char* image, std::string commandLine,
                           const std::string& parentKey) {
        tamo::TProcessFacts f;
        f.ProcessId = pid;
        f.CreationFileTime = created;
        f.Key = tamo::ProcessKey(pid, created);
        f.Image = image;
        f.CommandLine = std::move(commandLine);
        f.CommandLineKnown = true;
        f.ParentKey = parentKey;
        f.ParentId = parentKey.empty() ? 0 : 1001;
        f.How = parentKey.empty() ? tamo::TWatchedHow::Attached : tamo::TWatchedHow::WatchedParent;
        return f;
    };
    std::string keys[4];
    for (std::uint32_t p = 0; p < 4; ++p) {
        const tamo::TProcessFacts f = facts(1000 + p, dayStart - 10000000, programs[p], programs[p], "");
        keys[p] = f.Key;
        chunk += tamo::FormatProcessLine(k20261222, f);
    }
    std::string childKey;
    std::uint32_t childPid = 0;
    for (std::size_t i = 0; i < events; ++i) {
        tamo::TJournalEvent event;
        event.TimeMs = k20261222 + static_cast<std::int64_t>(i) * 80;  // a day for a million events
        const bool child = i % 500 < 50;
        if (i % 500 == 0) {
            childPid = 5000 + static_cast<std::uint32_t>(i / 500 % 100) * 4;
            const tamo::TProcessFacts f =
                facts(childPid, dayStart + static_cast<std::uint64_t>(event.TimeMs - k20261222) * 10000,
                      "C:\\Windows\\System32\\ping.exe", "ping -n 1 host" + std::to_string(i), keys[1]);
            childKey = f.Key;
            chunk += tamo::FormatProcessLine(event.TimeMs, f);
        }
        event.ProcessId = child ? childPid : 1000 + static_cast<std::uint32_t>(i % 4);
        event.ProcessKey = child ? childKey : keys[i % 4];
        event.EventWord = words[i % 7];
        event.Subject = child ? "C:\\Windows\\System32\\ping.exe" : programs[i % 4];
        event.Context = "ctx";
        event.Target =
            "C:\\Users\\me\\Documents\\Project " + std::to_string(i % 977) + "\\file" + std::to_string(i % 31) + ".txt";
        if ((event.EventWord & tamo::kEventCodeMask) == tamo::ecCreateObject) {
            event.Target = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
            event.Answer = i % 2 ? tamo::TJournalAnswer::Allowed : tamo::TJournalAnswer::Refused;
            event.AnsweredMs = event.TimeMs + 900;
        }
        chunk += tamo::FormatJournalLine(event);
        if (i % 500 == 49) {
            tamo::TProcessExit exit;
            exit.Key = childKey;
            exit.ProcessId = childPid;
            exit.ExitFileTime = dayStart + static_cast<std::uint64_t>(event.TimeMs - k20261222 + 1) * 10000;
            exit.ExitCode = 0;
            chunk += tamo::FormatExitLine(event.TimeMs + 1, exit);
        }
        if (chunk.size() >= kFileBytes)
            flush();
    }
    if (!chunk.empty())
        flush();
    return files;
}

struct TCase {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Options;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 1000000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--events")
            events = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "journalreadbench-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(folder.c_str(), nullptr);
    auto started = TClock::now();
    const std::vector<std::string> files = WriteJournal(folder, events);
    std::printf("journal: %zu events in %zu files, written in %.2f s\n", events, files.size(), Seconds(started));

    const std::vector<TCase> cases = {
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
    };
    // Each round: the baseline, then every case, so that a slow moment of the machine hits them alike.
    std::vector<double> best(cases.size() + 1, 1e9);
    std::vector<std::uint64_t> printed(cases.size(), 0);
    std::uint64_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        started = TClock::now();
        std::uint64_t lines = 0;
        bytes = 0;
        for (const std::string& file : files) {
            const std::string content = ReadAll(file);
            bytes += content.size();
            tamo::TLineSplitter splitter;
            splitter.Feed(content, [&](std::string_view) { ++lines; });
        }
        best[0] = std::min(best[0], Seconds(started));
        if (lines != events)
            std::printf("baseline counted %llu lines\n", static_cast<unsigned long long>(lines));
        for (std::size_t c = 0; c < cases.size(); ++c) {
            tamo::TJournalQuery query;
            std::string error;
            for (const auto& [option, value] : cases[c].Options)
                if (value ? !tamo::ApplyQueryOption(option, value, query, error) : !tamo::ApplyQueryFlag(option, query))
                    std::printf("%s: %s\n", cases[c].Name, error.c_str());
            started = TClock::now();
            tamo::TJournalPrinter printer(query);
            std::string out;
            for (const std::string& file : files) {
                const std::string content = ReadAll(file);
                tamo::TLineSplitter splitter;
                splitter.Feed(content, [&](std::string_view line) {
                    printer.Take(line, out);
                    if (out.size() > (1 << 20))
                        out.clear();  // as the tool hands its output on
                });
            }
            out += printer.Finish();
            best[c + 1] = std::min(best[c + 1], Seconds(started));
            printed[c] =
                query.Tree ? static_cast<std::uint64_t>(std::count(out.begin(), out.end(), '\n')) : printer.Printed();
        }
    }
    std::printf("%.0f MB; best of %d rounds\n", bytes / 1e6, rounds);
    std::printf("%-28s %10s %12s %14s %8s\n", "reading", "seconds", "events/s", "selected", "ratio");
    std::printf("%-28s %10.3f %12.0f %14s %8s\n", "baseline: read and split", best[0], events / best[0], "-", "1.0");
    for (std::size_t c = 0; c < cases.size(); ++c)
        std::printf("%-28s %10.3f %12.0f %14llu %8.1f\n", cases[c].Name, best[c + 1], events / best[c + 1],
                    static_cast<unsigned long long>(printed[c]), best[c + 1] / best[0]);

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
        started = TClock::now();
        if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &info)) {
            ::WaitForSingleObject(info.hProcess, INFINITE);
            std::printf("tamojournal.exe %-22s %.2f s for %zu events\n", arguments, Seconds(started), events);
            ::CloseHandle(info.hProcess);
            ::CloseHandle(info.hThread);
        }
        ::CloseHandle(null);
    }
    for (const std::string& file : files) ::DeleteFileA(file.c_str());
    ::RemoveDirectoryA(folder.c_str());
    return 0;
}
