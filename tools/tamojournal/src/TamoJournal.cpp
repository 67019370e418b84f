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
#include "tamo/EventVocabulary.h"
#include "tamo/JournalQuery.h"
#include "tamo/Notification.h"
#include "tamo/TextFormat.h"
#include "tamo/ToolOptions.h"
#include "tamo/base/Clock.h"
#include "tamo/base/Settings.h"
#include "tamo/base/Text.h"
#include "tamo/base/Win32Registry.h"
#include "tamo/wire/InUseSettings.h"
#include "tamo/wire/TlsTrust.h"

namespace {

constexpr int kExitReadFailed = 1;
constexpr int kExitUsage = 2;

// The event codes' and access kinds' names come from the event vocabulary, at the two "%s".
constexpr char kUsageFormat[] =
    "Usage: tamojournal [FILTER...] [--format lines|csv|json] [--with-process] [--local] [--tail N]\n"
    "                   [--follow] [--folder FOLDER | FILE...]\n"
    "       tamojournal --tree [FILTER...] [--folder FOLDER | FILE...]\n"
    "       tamojournal settings\n"
    "       tamojournal --help | -h | /?\n"
    "       tamojournal --version\n"
    "Prints the journal's events, oldest first: those of the journal's folder (see 'settings'), of\n"
    "--folder FOLDER, or of the journal files named. Every option takes its value as the next\n"
    "argument or after \"=\" (--format=csv). Every filter given must hold:\n"
    "  --from TIME      events at or after TIME (UTC, local time with --local): 2026-12-22,\n"
    "                   2026-12-22T10:14, 2026-12-22T10:14:07 or 2026-12-22T10:14:07.482Z (always UTC)\n"
    "  --since AGO      events of the last 30s, 10m, 2h, 1d (instead of --from)\n"
    "  --until TIME     events before TIME\n"
    "  --program TEXT   TEXT in the program's path (the subject), letters in any case\n"
    "  --pid N          sent by process N\n"
    "  --code CODES     %s or 0 to 4095\n"
    "  --access KINDS   %s, none or a number such as 0x3000\n"
    "  --answer ANSWERS allowed, refused or not-answered (object creations only)\n"
    "  --target TEXT    TEXT in the target (a path, a key, a class identifier), letters in any case\n"
    "  --parent TEXT    sent by a child of a program with TEXT in its path or command line\n"
    "  --within TEXT    sent by such a program or any of its descendants\n"
    "  (CODES, KINDS and ANSWERS: one or several with commas, any of them)\n"
    "  --format lines   the window's lines after each event's time, an object creation's answer\n"
    "                   after its line (the default; codes the window ignores have none)\n"
    "  --format csv     RFC 4180 with a header row, one record per event\n"
    "  --format json    the journal's own lines (JSON Lines), with the parent's program and the\n"
    "                   command line of the process that sent each (parentProgram, commandLine)\n"
    "  --with-process   after each window line: the process's key, its parent's program and its\n"
    "                   command line (CSV has them as its last three columns)\n"
    "  --tree           the processes of the selected time as a tree instead: key, pid, program,\n"
    "                   command line, how it was watched, start and end, events selected\n"
    "  --local          times in local time with their offset (the journal's are UTC)\n"
    "  --tail N, -n N   only the last N events selected\n"
    "  --follow         then prints new events as they are written, across new files, until ended\n"
    "                   (Ctrl+C); starts at the journal's end unless --from, --since or --tail is given\n"
    "Output is UTF-8. A text's control characters are shown as \\xNN in the lines, and in CSV and\n"
    "JSON on a console. The journal's notices (events lost) and lines that are no journal lines are\n"
    "reported on standard error.\n"
    "  settings         the journal's settings (HKEY_CURRENT_USER\\Software\\TamoWatch) as TAMO1.DLL\n"
    "                   reads them at its next start (for a tls:// collector also: the CA file\n"
    "                   readable, the certificate found), and those the running monitor uses; each\n"
    "                   value that cannot be used on standard error\n"
    "Exit codes:\n"
    "  0  done (also when no event was selected); for settings: every setting is usable\n"
    "  1  the journal could not be read, or it is off and holds nothing to read\n"
    "  2  bad usage or a bad filter, or a setting that cannot be used\n";

int UsageError(const std::string& reason) {
    std::fprintf(stderr, "tamojournal: %s\nRun 'tamojournal --help' for usage.\n", reason.c_str());
    return kExitUsage;
}

// The value of a "name: value" line of JournalSettingsText's, empty when it has none.
std::string SettingOf(const std::string& text, const std::string& name) {
    const std::string start = name + ": ";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, start.size(), start) == 0)
            return text.substr(at + start.size(), end - at - start.size());
        at = end + 1;
    }
    return {};
}

// The registry's settings (what the monitor takes when it starts), then, when a monitor runs, what it
// took at its start.
int ShowSettings() {
    std::vector<std::string> problems;
    const tamo::TJournalSettings settings = tamo::journal::ReadJournalSettings(problems);
    const std::string stored = tamo::JournalSettingsText(settings);
    std::fputs(stored.c_str(), stdout);
    // A TLS collector's trust: its CA file readable, our own certificate found.
    if (settings.Collector && settings.Collector->Tls)
        for (auto& line : tamo::journal::CollectorTlsProblems(settings)) problems.push_back(std::move(line));
    if (const std::optional<tamo::TInUseSettings> inUse = tamo::ReadInUseSettings()) {
        const unsigned long id = inUse->MonitorId;
        if (inUse->Text == stored) {
            std::printf("the running monitor (process %lu) uses these settings\n", id);
        } else {
            std::printf("the running monitor (process %lu) took other settings at its start and uses them:\n", id);
            for (std::size_t at = 0; at < inUse->Text.size();) {
                std::size_t end = inUse->Text.find('\n', at);
                if (end == std::string::npos)
                    end = inUse->Text.size();
                std::printf("%s\n", tamo::PrintableUtf8(inUse->Text.substr(at, end - at)).c_str());
                at = end + 1;
            }
            std::printf("close TamoWatch and start it again to use the settings above\n");
        }
    } else {
        std::printf("no monitor runs: TamoWatch takes these settings when it starts\n");
    }
    for (const auto& line : problems) std::fprintf(stderr, "tamojournal: %s\n", line.c_str());
    return problems.empty() ? 0 : 2;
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
        try {
            name = tamo::Utf8OfCodePageText(tamo::ShownClassName(registry_, clsid));
        } catch (const tamo::ERegistryException&) {
            name = key;  // the window would show an error box; the reader shows the identifier
        }
        return names_[key] = name;
    }

private:
    tamo::TWin32RegistryApi registry_;
    std::map<std::string, std::string> names_;
};

struct TReadCommand {
    tamo::TJournalQuery Query;
    bool Follow = false;
    std::string Folder;
    std::vector<std::string> Files;
};

// Local time less UTC at a UTC time, by this machine's time zone and its rules for that day.
std::int64_t LocalOffsetMs(std::int64_t utcMs) {
    constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;
    const std::int64_t ticks = utcMs * 10000 + kFileTimeOf1970;
    FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    FILETIME localFile{};
    if (!::FileTimeToSystemTime(&utcFile, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !::SystemTimeToFileTime(&local, &localFile))
        return 0;
    const std::int64_t localTicks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime);
    return (localTicks - ticks) / 10000;
}

// The reading command from the arguments, or a reason for refusing them.
bool ParseReadCommand(const std::vector<std::string>& args, TReadCommand& command, std::string& error) {
    command.Query.NowMs = tamo::UtcNowMs();
    // --local first: it says how the times typed with the other options are read.
    for (const std::string& argument : args)
        if (argument == "--local")
            command.Query.LocalOffsetOf = LocalOffsetMs;
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    command.Query.Terminal =
        output != nullptr && output != INVALID_HANDLE_VALUE && ::GetFileType(output) == FILE_TYPE_CHAR;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (argument.size() < 2 || argument[0] != '-') {
            command.Files.push_back(argument);
            continue;
        }
        tamo::TToolArgument option = tamo::SplitToolArgument(argument);
        if (option.Name == "-n")
            option.Name = "--tail";
        if (!seen.insert(option.Name).second) {
            error = option.Name + " is given twice";
            return false;
        }
        if (option.Name == "--follow" || option.Name == "--local") {
            if (option.Value) {
                error = option.Name + " takes no value";
                return false;
            }
            command.Follow = command.Follow || option.Name == "--follow";
            continue;
        }
        if (!option.Value && tamo::ApplyQueryFlag(option.Name, command.Query))
            continue;
        const bool folder = option.Name == "--folder";
        if (!folder && !tamo::KnownQueryOption(option.Name)) {
            error = "unknown option '" + option.Name + "'";
            return false;
        }
        if (!option.Value) {
            if (i + 1 >= args.size()) {
                error = option.Name + " needs a value";
                return false;
            }
            option.Value = args[++i];
        }
        if (folder) {
            if (option.Value->empty()) {
                error = "--folder needs a folder";
                return false;
            }
            command.Folder = *option.Value;
        } else if (!tamo::ApplyQueryOption(option.Name, *option.Value, command.Query, error)) {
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

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string TurnOnAdvice() {
    return std::string("to keep one: ") + tamo::kJournalOnCommand + ", then close TamoWatch and start it again";
}

// The journal's folder: the running monitor's, else the one the settings name. False, once it is said
// why, when there is nothing to read because the journal is off or not started yet.
bool FindJournalFolder(std::string& folder) {
    std::vector<std::string> problems;  // 'tamojournal settings' shows them
    const tamo::TJournalSettings settings = tamo::journal::ReadJournalSettings(problems);
    bool on = settings.Enabled;
    folder = settings.Folder;
    if (const std::optional<tamo::TInUseSettings> inUse = tamo::ReadInUseSettings()) {
        on = SettingOf(inUse->Text, "journal") == "on";
        if (on)
            folder = SettingOf(inUse->Text, "folder");
    }
    if (IsFolder(folder)) {
        if (!on)
            std::fprintf(stderr, "tamojournal: the journal is off: these are the events it kept before; %s\n",
                         TurnOnAdvice().c_str());
        return true;
    }
    if (!on)
        std::fprintf(stderr, "tamojournal: the journal is off, so there are no events to read; %s\n",
                     TurnOnAdvice().c_str());
    else
        std::fprintf(stderr,
                     "tamojournal: the journal is on but has no folder %s yet: TamoWatch makes it with its first "
                     "event after it starts (if it ran before the journal was turned on, close it and start it "
                     "again)\n",
                     folder.c_str());
    return false;
}

int Read(TReadCommand command) {
    if (command.Files.empty() && command.Folder.empty() && !FindJournalFolder(command.Folder))
        return kExitReadFailed;
    // Bytes as they are: CSV's CR LF stays one, and nothing is translated.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    TClassNames classNames;
    tamo::TJournalPrinter printer(command.Query, [&](std::string_view clsid) { return classNames(clsid); });
    const std::string header = printer.Header();
    std::fwrite(header.data(), 1, header.size(), stdout);
    tamo::journal::TJournalReading reading(printer);
    bool ok = true;
    if (command.Follow)
        ok = reading.Follow(command.Folder, command.Query.From.has_value() || command.Query.Tail > 0);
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
    for (const std::string& argument : args) {
        if (tamo::IsHelpArgument(argument)) {
            std::fputs(tamo::FormatText(kUsageFormat, {tamo::EventCodeNames(), tamo::AccessOptionNames()}).c_str(),
                       stdout);
            return 0;
        }
        if (tamo::IsVersionArgument(argument)) {
            std::fputs(tamo::VersionText("tamojournal", TAMO_VERSION).c_str(), stdout);
            return 0;
        }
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
