// What tamojournal --tree costs on a day's journal: 1,000,000 events (unless told) of four programs that
// run all day and 2,000 short-lived children of the script host, each with its record and exit, in files
// of the journal's default size; read back and split into lines (the baseline), then as --tree, as
// --within (a subtree's events) and as plain JSON output, each timed in the same run, best of R rounds.
// Portable: built and run natively (tamojournal's own reading goes through the same printer). Figures
// are printed, never judged.
//
//   treebench [--events N] [--rounds R]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DayJournal.h"

int main(int argc, char** argv) {
    std::size_t events = 1000000;
    int rounds = 3;
    bench::ReadBenchArguments(argc, argv, events, rounds);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("treebench-" + std::to_string(std::rand()));
    std::filesystem::create_directories(folder);
    const double started = bench::NowSeconds();
    const std::vector<std::string> files = bench::WriteDayJournal(folder.string(), '/', events, true);
    std::printf("journal: %zu events, 2,000 short-lived processes, in %zu files, written in %.2f s\n", events,
                files.size(), bench::SecondsSince(started));
    bench::RunReadCases(files, events, rounds,
                        {
                            {"json, no filter", {{"--format", "json"}}},
                            {"--tree", {{"--tree", nullptr}}},
                            {"--tree --within cscript", {{"--tree", nullptr}, {"--within", "cscript"}}},
                            {"--within cscript, json", {{"--within", "cscript"}, {"--format", "json"}}},
                        });
    std::filesystem::remove_all(folder);
    return 0;
}
