// tamojournal: the journal's settings as TAMO1.DLL reads them at its next start, on standard output;
// each value that cannot be used, one line each, on standard error.
//
//   tamojournal
//
// Exit code 0 when every value is usable, 2 when a line was printed on standard error.
#include <windows.h>

#include <cstdio>

#include "Settings.h"

int main() {
    std::vector<std::string> problems;
    const tamo::TJournalSettings settings = tamo::journal::ReadJournalSettings(problems);
    std::printf("journal: %s\n", settings.Enabled ? "on" : "off");
    std::printf("folder: %s\n", settings.Folder.c_str());
    std::printf("file size limit: %llu KiB\n", static_cast<unsigned long long>(settings.Limits.FileBytes / 1024));
    std::printf("files kept: %u\n", static_cast<unsigned>(settings.Limits.FileCount));
    if (settings.Collector)
        std::printf("collector: %s port %u\n", settings.Collector->Host.c_str(),
                    static_cast<unsigned>(settings.Collector->Port));
    else
        std::printf("collector: none\n");
    for (const auto& line : problems) std::fprintf(stderr, "tamojournal: %s\n", line.c_str());
    return problems.empty() ? 0 : 2;
}
