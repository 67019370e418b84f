#include "DayJournal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/JournalQuery.h"
#include "tamo/ProcessBook.h"
#include "tamo/ProcessRecord.h"

namespace bench {
namespace {

constexpr std::int64_t k20261222 = 1797897600000;  // 2026-12-22T00:00:00Z
constexpr std::size_t kFileBytes = 10 * 1024 * 1024;

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

tamo::TProcessFacts Facts(std::uint32_t pid, std::uint64_t created, const char* image, std::string commandLine,
                          const std::string& parentKey, bool withUser) {
    tamo::TProcessFacts facts;
    facts.ProcessId = pid;
    facts.CreationFileTime = created;
    facts.Key = tamo::ProcessKey(pid, created);
    facts.Image = image;
    facts.CommandLine = std::move(commandLine);
    facts.CommandLineKnown = true;
    facts.ParentKey = parentKey;
    facts.ParentId = parentKey.empty() ? 0 : 1001;
    if (withUser) {
        facts.UserSid = "S-1-5-21-1-2-3-1001";
        facts.UserName = "PC\\me";
        facts.Session = 1;
        facts.Integrity = "medium";
        facts.Machine = "x86";
    }
    facts.How = parentKey.empty() ? tamo::TWatchedHow::Attached : tamo::TWatchedHow::WatchedParent;
    return facts;
}

}  // namespace

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SecondsSince(double startedSeconds) {
    return NowSeconds() - startedSeconds;
}

void ReadBenchArguments(int argc, char** argv, std::size_t& events, int& rounds) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--events")
            events = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
}

std::vector<std::string> WriteDayJournal(const std::string& folder, char separator, std::size_t events, bool withUser) {
    using namespace tamo;
    const char* programs[] = {"C:\\Program Files\\Editor\\editor.exe", "C:\\Windows\\System32\\cscript.exe",
                              "C:\\Users\\me\\AppData\\Local\\Tool\\tool.exe", "C:\\Windows\\explorer.exe"};
    const std::uint32_t words[] = {
        ecFile | akReadOpen, ecFile | akWriteCreate, ecRegKey | akReadOpen, ecRegValue | akEnum,
        ecExecute,           ecCreateObject,         ecFile | akDelete};
    std::vector<std::string> files;
    std::string chunk;
    std::uint32_t sequence = 1;
    // Each file whole on its own, as the journal writes it: the records of the processes whose lines
    // it holds come before their first line there.
    TFileRecords records;
    const auto flush = [&] {
        const std::string path = folder + separator + JournalFileName({20261222, sequence++});
        std::ofstream(path, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        files.push_back(path);
        chunk.clear();
        records.NewFile();
    };
    const std::uint64_t dayStart = kFileTimeOfUnixEpoch + static_cast<std::uint64_t>(k20261222) * 10000;
    TProcessFacts monitor =
        Facts(900, dayStart - 20000000, "C:\\TamoWatch\\TamoWatch.exe", "TamoWatch.exe", "", withUser);
    monitor.How = TWatchedHow::Monitor;
    records.KeepOwn(monitor.Key, FormatProcessLine(k20261222, monitor), "", k20261222);
    std::string keys[4];
    for (std::uint32_t p = 0; p < 4; ++p) {
        const TProcessFacts facts = Facts(1000 + p, dayStart - 10000000, programs[p], programs[p], "", withUser);
        keys[p] = facts.Key;
        records.Keep(facts.Key, FormatProcessLine(k20261222, facts), "", k20261222);
    }
    std::string childKey;
    std::uint32_t childPid = 0;
    for (std::size_t i = 0; i < events; ++i) {
        TJournalEvent event;
        event.TimeMs = k20261222 + static_cast<std::int64_t>(i) * 80;  // a day for a million events
        const bool child = i % 500 < 50;
        if (i % 500 == 0) {
            childPid = 5000 + static_cast<std::uint32_t>(i / 500 % 100) * 4;  // ids reused all day
            const TProcessFacts facts =
                Facts(childPid, dayStart + static_cast<std::uint64_t>(event.TimeMs - k20261222) * 10000,
                      "C:\\Windows\\System32\\ping.exe", "ping -n 1 host" + std::to_string(i), keys[1], withUser);
            childKey = facts.Key;
            records.Keep(facts.Key, FormatProcessLine(event.TimeMs, facts), facts.ParentKey, event.TimeMs);
        }
        event.ProcessId = child ? childPid : 1000 + static_cast<std::uint32_t>(i % 4);
        event.ProcessKey = child ? childKey : keys[i % 4];
        event.EventWord = words[i % 7];
        event.Subject = child ? "C:\\Windows\\System32\\ping.exe" : programs[i % 4];
        event.Context = "ctx";
        event.Target =
            "C:\\Users\\me\\Documents\\Project " + std::to_string(i % 977) + "\\file" + std::to_string(i % 31) + ".txt";
        if ((event.EventWord & kEventCodeMask) == ecCreateObject) {
            event.Target = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
            event.Answer = i % 2 ? TJournalAnswer::Allowed : TJournalAnswer::Refused;
            event.AnsweredMs = event.TimeMs + 900;
        }
        records.Before(event.ProcessKey, chunk);
        chunk += FormatJournalLine(event);
        if (i % 500 == 49) {
            TProcessExit exit;
            exit.Key = childKey;
            exit.ProcessId = childPid;
            exit.ExitFileTime = dayStart + static_cast<std::uint64_t>(event.TimeMs - k20261222 + 1) * 10000;
            exit.ExitCode = 0;
            const std::string exitLine = FormatExitLine(event.TimeMs + 1, exit);
            chunk += exitLine;
            records.Ended(childKey, exitLine);
        }
        if (chunk.size() >= kFileBytes)
            flush();
    }
    if (!chunk.empty())
        flush();
    return files;
}

void RunReadCases(const std::vector<std::string>& files, std::size_t events, int rounds,
                  const std::vector<TReadCase>& cases) {
    std::vector<double> best(cases.size() + 1, 1e9);
    std::vector<std::uint64_t> selected(cases.size(), 0);
    std::uint64_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        double started = NowSeconds();
        std::uint64_t lines = 0;
        bytes = 0;
        for (const std::string& file : files) {
            const std::string content = ReadAll(file);
            bytes += content.size();
            tamo::TLineSplitter splitter;
            splitter.Feed(content, [&](std::string_view) { ++lines; });
        }
        best[0] = std::min(best[0], SecondsSince(started));
        if (lines < events)
            std::printf("baseline counted %llu lines\n", static_cast<unsigned long long>(lines));
        for (std::size_t c = 0; c < cases.size(); ++c) {
            tamo::TJournalQuery query;
            std::string error;
            for (const auto& [option, value] : cases[c].Options)
                if (value ? !tamo::ApplyQueryOption(option, value, query, error) : !tamo::ApplyQueryFlag(option, query))
                    std::printf("%s: %s %s\n", cases[c].Name, option, error.c_str());
            started = NowSeconds();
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
            const std::string tree = printer.Finish();
            best[c + 1] = std::min(best[c + 1], SecondsSince(started));
            selected[c] =
                query.Tree ? static_cast<std::uint64_t>(std::count(tree.begin(), tree.end(), '\n')) : printer.Printed();
        }
    }
    std::printf("%.0f MB; best of %d rounds\n", bytes / 1e6, rounds);
    std::printf("%-28s %10s %12s %14s %8s\n", "reading", "seconds", "events/s", "selected", "ratio");
    std::printf("%-28s %10.3f %12.0f %14s %8s\n", "baseline: read and split", best[0], events / best[0], "-", "1.0");
    for (std::size_t c = 0; c < cases.size(); ++c)
        std::printf("%-28s %10.3f %12.0f %14llu %8.1f\n", cases[c].Name, best[c + 1], events / best[c + 1],
                    static_cast<unsigned long long>(selected[c]), best[c + 1] / best[0]);
    std::printf("(selected: events printed, or for a tree the processes shown)\n");
}

}  // namespace bench
