// tamojournal: the journal's settings as TAMO1.DLL reads them at its next start.
//
//   tamojournal settings
//
// The settings on standard output; each value that cannot be used, one line each, on standard error.
// Exit code 0 when every value is usable, 2 when a line was printed on standard error or the command
// line was not understood.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Settings.h"

namespace {

constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: tamojournal settings\n"
    "       tamojournal --help | -h | /?\n"
    "  settings  the journal's settings (HKEY_CURRENT_USER\\Software\\TamoWatch) as TAMO1.DLL reads\n"
    "            them at its next start; each value that cannot be used on standard error\n"
    "Exit codes:\n"
    "  0  done; every setting is usable\n"
    "  2  bad usage, or a setting that cannot be used\n";

int UsageError(const std::string& reason) {
    std::fprintf(stderr, "tamojournal: %s\nRun 'tamojournal --help' for usage.\n", reason.c_str());
    return kExitUsage;
}

int ShowSettings() {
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& argument : args)
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (args.empty() || (args.size() == 1 && args[0] == "settings"))
        return ShowSettings();
    for (const std::string& argument : args)
        if (argument.size() > 1 && argument[0] == '-')
            return UsageError("unknown option '" + argument + "'");
    return UsageError("unexpected argument '" + args[args.size() == 1 || args[0] != "settings" ? 0 : 1] + "'");
}
