#include "tamo/WatchList.h"

#include "tamo/JournalSettings.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

std::string_view Trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool IsFullPath(std::string_view path) {
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
                       ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    const bool share = path.size() >= 3 && path[0] == '\\' && path[1] == '\\';
    return drive || share;
}

std::string Problem(const std::string& shown, const std::string& why, const std::string& used) {
    return std::string("setting ") + kSettingsKey + "\\" + kSettingWatch + ": " + shown + " " + why + "; " + used;
}

// Why an entry cannot name a program, empty when it can.
std::string WhyNotAProgram(std::string_view entry) {
    if (entry.find_first_of("<>\"|?*") != std::string_view::npos)
        return "has characters that no program's name has";
    const bool hasFolder = entry.find_first_of("\\/") != std::string_view::npos;
    if (hasFolder && !IsFullPath(entry))
        return "is neither a program's file name nor a full path";
    if (entry.back() == '\\' || entry.back() == '/')
        return "is a folder, not a program";
    return {};
}

// After the drive or share: "\??\C:\x" and "C:\x" are the same file.
std::string_view WithoutNtPrefix(std::string_view path) {
    if (path.size() >= 4 && (path.substr(0, 4) == "\\??\\" || path.substr(0, 4) == "\\\\?\\"))
        return path.substr(4);
    return path;
}

}  // namespace

TWatchList DefaultWatchList() {
    TWatchList list;
    list.Entries = {"wscript.exe",
                    "cscript.exe",
                    "mshta.exe",
                    "regsvr32.exe",
                    "rundll32.exe",
                    "powershell.exe",
                    "pwsh.exe",
                    "msiexec.exe",
                    "hh.exe",
                    "wmic.exe",
                    "winword.exe:objects",
                    "excel.exe:objects",
                    "powerpnt.exe:objects",
                    "outlook.exe:objects",
                    "msaccess.exe:objects",
                    "mspub.exe:objects",
                    "visio.exe:objects"};
    return list;
}

std::optional<TWatchEntry> ParseWatchEntry(std::string_view entry) {
    TWatchEntry parsed;
    const std::size_t colon = entry.rfind(':');
    // "C:\x.exe": the colon of a drive is no level's
    if (colon != std::string_view::npos && colon != 1) {
        const std::string level = LoweredAscii(entry.substr(colon + 1));
        if (level == "objects")
            parsed.Level = TWatchLevel::Objects;
        else if (level == "follow")
            parsed.Level = TWatchLevel::Follow;
        else if (level != "full")
            return std::nullopt;
        entry = entry.substr(0, colon);
    }
    parsed.Program.assign(entry);
    return parsed;
}

std::vector<std::string> SplitMultiString(std::string_view bytes) {
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\0', at);
        const std::string_view one =
            bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (one.empty() && end != std::string_view::npos)
            break;  // the empty string that ends the list
        strings.emplace_back(one);
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return strings;
}

TWatchList ParseWatchSetting(const std::optional<std::vector<std::string>>& strings, bool wrongType,
                             std::vector<std::string>& problems) {
    if (wrongType) {
        problems.push_back(Problem("a value of an unusable type", "is not a list of programs (REG_MULTI_SZ)",
                                   "watching the script hosts, as by default"));
        return DefaultWatchList();
    }
    if (!strings)
        return DefaultWatchList();
    TWatchList list;
    for (const std::string& raw : *strings) {
        const std::string_view entry = Trimmed(raw);
        if (entry.empty())
            continue;
        if (entry == "*") {
            list.All = true;
            continue;
        }
        const std::optional<TWatchEntry> parsed = ParseWatchEntry(entry);
        if (!parsed) {
            problems.push_back(
                Problem("\"" + raw + "\"", "has a level that is none of objects, follow and full", "left out"));
            continue;
        }
        const std::string why = parsed->Program.empty() ? "names no program" : WhyNotAProgram(parsed->Program);
        if (!why.empty()) {
            problems.push_back(Problem("\"" + raw + "\"", why, "left out"));
            continue;
        }
        std::string lower = LoweredAscii(parsed->Program);
        if (parsed->Level == TWatchLevel::Objects)
            lower += ":objects";
        else if (parsed->Level == TWatchLevel::Follow)
            lower += ":follow";
        for (char& c : lower)
            if (c == '/')
                c = '\\';
        list.Entries.push_back(std::move(lower));
    }
    return list;
}

std::optional<TWatchLevel> WatchLevelOf(const TWatchList& list, std::string_view imagePath) {
    if (!imagePath.empty()) {
        const std::string path = LoweredAscii(WithoutNtPrefix(imagePath));
        const std::size_t slash = path.find_last_of("\\/");
        const std::string_view name =
            slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
        for (const std::string& raw : list.Entries) {
            const std::optional<TWatchEntry> entry = ParseWatchEntry(raw);
            if (!entry)
                continue;
            const bool isPath = entry->Program.find('\\') != std::string::npos;
            if (isPath ? entry->Program == path : entry->Program == name)
                return entry->Level;
        }
    }
    if (list.All)
        return TWatchLevel::Full;
    return std::nullopt;
}

bool WatchListMatches(const TWatchList& list, std::string_view imagePath) {
    const std::optional<TWatchLevel> level = WatchLevelOf(list, imagePath);
    return level && *level != TWatchLevel::Follow;
}

std::string PackWatchList(const TWatchList& list) {
    std::string packed;
    if (list.All)
        packed.append("*").push_back('\0');
    for (const std::string& entry : list.Entries) packed.append(entry).push_back('\0');
    return packed;
}

TWatchList UnpackWatchList(std::string_view packed) {
    TWatchList list;
    for (std::string& entry : SplitMultiString(packed)) {
        if (entry == "*")
            list.All = true;
        else
            list.Entries.push_back(std::move(entry));
    }
    return list;
}

TChildWatch ChildWatchFor(const TSessionWord& word, const TWatchList& list, std::string_view imagePath) {
    if (!word.Found)
        return TChildWatch::None;
    if (!word.FromMonitor)
        return word.MonitorRuns ? TChildWatch::Watch : TChildWatch::None;
    if (!word.Reporting || list.Off())
        return TChildWatch::None;
    switch (WatchLevelOf(list, imagePath).value_or(TWatchLevel::Follow)) {
        case TWatchLevel::Full: return TChildWatch::Watch;
        case TWatchLevel::Objects: return TChildWatch::Objects;
        case TWatchLevel::Follow: break;
    }
    return TChildWatch::Follow;
}

}  // namespace tamo
