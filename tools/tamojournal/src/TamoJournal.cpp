// tamojournal: reads the journal (the events it selects, as the window's lines, CSV or JSON Lines,
// and with --follow what is written from then on), and shows the journal's settings.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "JournalReading.h"
#include "Settings.h"
#include "TlsTrust.h"
#include "Win32Registry.h"
#include "tamo/JournalQuery.h"
#include "tamo/Notification.h"
#include "tamo/base/Text.h"

namespace {

constexpr int kExitReadFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: tamojournal [FILTER...] [--format lines|csv|json] [--with-process] [--follow]\n"
    "                   [--folder FOLDER | FILE...]\n"
    "       tamojournal --tree [FILTER...] [--folder FOLDER | FILE...]\n"
    "       tamojournal settings\n"
    "       tamojournal --help | -h | /?\n"
    "Prints the journal's events, oldest first: those of the journal's folder (see 'settings'), of\n"
    "--folder FOLDER, or of the journal files named. Every filter given must hold:\n"
    "  --from TIME      events at or after TIME (UTC): 2026-12-22, 2026-12-22T10:14,\n"
    "                   2026-12-22T10:14:07 or 2026-12-22T10:14:07.482Z\n"
    "  --until TIME     events before TIME\n"
    "  --program TEXT   TEXT in the program's path (the subject), letters in any case\n"
    "  --pid N          sent by process N\n"
    "  --code CODES     QCHECKPROCESS, EXECUTE, CREATEOBJECT, FILE, REGKEY, REGVALUE or 0 to 4095\n"
    "  --access KINDS   read, write, enum, delete, none or a number such as 0x3000\n"
    "  --answer ANSWERS allowed, refused or not-answered (object creations only)\n"
    "  --target TEXT    TEXT in the target (a path, a key, a class identifier), letters in any case\n"
    "  --parent TEXT    sent by a child of a program with TEXT in its path or command line\n"
    "  --within TEXT    sent by such a program or any of its descendants\n"
    "  (CODES, KINDS and ANSWERS: one or several with commas, any of them)\n"
    "  --format lines   the window's lines (the default; codes the window ignores have none)\n"
    "  --format csv     RFC 4180 with a header row, one record per event\n"
    "  --format json    the journal's own lines (JSON Lines), with the parent's program and the\n"
    "                   command line of the process that sent each (parentProgram, commandLine)\n"
    "  --with-process   after each window line: the process's key, its parent's program and its\n"
    "                   command line (CSV has them as its last three columns)\n"
    "  --tree           the processes of the selected time as a tree instead: key, pid, program,\n"
    "                   command line, how it was watched, start and end, events selected\n"
    "  --follow         then prints new events as they are written, across new files, until ended\n"
    "                   (Ctrl+C); starts at the journal's end unless --from is given\n"
    "Output is UTF-8. The journal's notices (events lost) and lines that are no journal lines are\n"
    "reported on standard error.\n"
    "  settings         the journal's settings (HKEY_CURRENT_USER\\Software\\TamoWatch) as TAMO1.DLL\n"
    "                   reads them at its next start; each value that cannot be used on standard error\n"
    "                   (for a tls:// collector also: the CA file readable, the certificate found)\n"
    "Exit codes:\n"
    "  0  done (also when no event was selected); for settings: every setting is usable\n"
    "  1  the journal could not be read\n"
    "  2  bad usage or a bad filter, or a setting that cannot be used\n";

int UsageError(const std::string& reason) {
    std::fprintf(stderr, "tamojournal: %s\nRun 'tamojournal --help' for usage.\n", reason.c_str());
    return kExitUsage;
}

// A TLS collector's trust: where its certificate must chain to, and our own certificate, each checked.
void ShowCollectorTls(const tamo::TJournalSettings& settings, std::vector<std::string>& problems) {
    if (!settings.Collector || !settings.Collector->Tls)
        return;
    std::printf("collector CA: %s\n", settings.CollectorCA.empty() ? "the user's and the machine's trusted roots"
                                                                   : settings.CollectorCA.c_str());
    std::printf("client certificate: %s\n",
                settings.CollectorCertificate.empty() ? "none" : settings.CollectorCertificate.c_str());
    for (auto& line : tamo::journal::CollectorTlsProblems(settings)) problems.push_back(std::move(line));
}

int ShowSettings() {
    std::vector<std::string> problems;
    const tamo::TJournalSettings settings = tamo::journal::ReadJournalSettings(problems);
    std::printf("journal: %s\n", settings.Enabled ? "on" : "off");
    std::printf("folder: %s\n", settings.Folder.c_str());
    std::printf("file size limit: %llu KiB\n", static_cast<unsigned long long>(settings.Limits.FileBytes / 1024));
    std::printf("files kept: %u\n", static_cast<unsigned>(settings.Limits.FileCount));
    if (settings.Collector)
        std::printf("collector: %s port %u%s\n", settings.Collector->Host.c_str(),
                    static_cast<unsigned>(settings.Collector->Port), settings.Collector->Tls ? ", TLS" : "");
    else
        std::printf("collector: none\n");
    ShowCollectorTls(settings, problems);
    for (const auto& line : problems) std::fprintf(stderr, "tamojournal: %s\n", line.c_str());
    return problems.empty() ? 0 : 2;
}

bool IsHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h" || argument == "/?";
}

// The class name the window would show, from this machine's registry, asked once per identifier.
class TClassNames {
public:
    std::string operator()(std::string_view clsid) {
        const std::string key(clsid);
        const auto known = names_.find(key);
        if (known != names_.end())
            return known->second;
        std::string name;
        if (tamo::IsWatchedClassId(clsid)) {
            name = std::string(tamo::kWatchedClassName);
        } else {
            try {
                name = tamo::Utf8OfCodePageText(tamo::ProgIdOfClsid(registry_, clsid));
            } catch (const tamo::ERegistryException&) {
                name = key;  // the window would show an error box; the reader shows the identifier
            }
        }
        return names_[key] = name;
    }

private:
    win::TWin32RegistryApi registry_;
    std::map<std::string, std::string> names_;
};

struct TReadCommand {
    tamo::TJournalQuery Query;
    bool Follow = false;
    std::string Folder;
    std::vector<std::string> Files;
};

// The reading command from the arguments, or a reason for refusing them.
bool ParseReadCommand(const std::vector<std::string>& args, TReadCommand& command, std::string& error) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (argument.size() < 2 || argument[0] != '-') {
            command.Files.push_back(argument);
            continue;
        }
        if (!seen.insert(argument).second) {
            error = argument + " is given twice";
            return false;
        }
        if (argument == "--follow") {
            command.Follow = true;
            continue;
        }
        if (tamo::ApplyQueryFlag(argument, command.Query))
            continue;
        const bool folder = argument == "--folder";
        if (!folder && !tamo::KnownQueryOption(argument)) {
            error = "unknown option '" + argument + "'";
            return false;
        }
        if (i + 1 >= args.size()) {
            error = argument + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (folder) {
            if (value.empty()) {
                error = "--folder needs a folder";
                return false;
            }
            command.Folder = value;
        } else if (!tamo::ApplyQueryOption(argument, value, command.Query, error)) {
            return false;
        }
    }
    if (!command.Files.empty() && !command.Folder.empty()) {
        error = "give either --folder or files, not both";
        return false;
    }
    if (command.Follow && command.Query.Tree) {
        error = "--tree prints what has been written; it does not --follow";
        return false;
    }
    if (command.Follow && !command.Files.empty()) {
        error = "--follow reads the journal's folder, not files named";
        return false;
    }
    return tamo::CheckQuery(command.Query, error);
}

int Read(TReadCommand command) {
    if (command.Files.empty() && command.Folder.empty()) {
        std::vector<std::string> problems;  // 'tamojournal settings' shows them
        command.Folder = tamo::journal::ReadJournalSettings(problems).Folder;
    }
    // Bytes as they are: CSV's CR LF stays one, and nothing is translated.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    TClassNames classNames;
    tamo::TJournalPrinter printer(command.Query, [&](std::string_view clsid) { return classNames(clsid); });
    const std::string header = printer.Header();
    std::fwrite(header.data(), 1, header.size(), stdout);
    tamo::journal::TJournalReading reading(printer);
    bool ok = true;
    if (command.Follow)
        ok = reading.Follow(command.Folder, command.Query.From.has_value());
    else if (!command.Files.empty())
        ok = reading.ReadFiles(command.Files);
    else
        ok = reading.ReadFolder(command.Folder);
    const std::string tree = printer.Finish();
    std::fwrite(tree.data(), 1, tree.size(), stdout);
    std::fflush(stdout);
    return ok ? 0 : kExitReadFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& argument : args)
        if (IsHelp(argument)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (!args.empty() && args[0] == "settings") {
        if (args.size() > 1)
            return UsageError("settings takes no arguments, found '" + args[1] + "'");
        return ShowSettings();
    }
    TReadCommand command;
    std::string error;
    if (!ParseReadCommand(args, command, error))
        return UsageError(error);
    return Read(std::move(command));
}
