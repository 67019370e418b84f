#pragma once
// Which programs of the user's session are watched in full: the `Watch` setting (REG_MULTI_SZ under
// HKEY_CURRENT_USER\Software\TamoWatch) of program file names or full paths, `*` for every program.
// The others are only followed: their children get the probe, nothing of their own is reported.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

constexpr char kSettingWatch[] = "Watch";

struct TWatchList {
    bool All = false;
    std::vector<std::string> Entries;  // lower case; a file name, or a full path with its folder
    bool Off() const { return !All && Entries.empty(); }
};

// What the setting says when it is not there: the script and HTML-application hosts.
TWatchList DefaultWatchList();

// The setting as the registry holds it: absent (nullopt), or its strings; `wrongType` when it is
// there but neither REG_MULTI_SZ nor REG_SZ. A bad entry is left out with one line in `problems`; a
// value of the wrong type gives the default. No entries at all turn session watching off.
TWatchList ParseWatchSetting(const std::optional<std::vector<std::string>>& strings, bool wrongType,
                             std::vector<std::string>& problems);

// The strings of a REG_MULTI_SZ (or REG_SZ) value's bytes.
std::vector<std::string> SplitMultiString(std::string_view bytes);

// Whether a program's image ("C:\x\cscript.exe", "\??\C:\x\cscript.exe") is on the list.
bool WatchListMatches(const TWatchList& list, std::string_view imagePath);

// What a following probe passes on to a program that its program starts.
enum class TChildWatch { None, Follow, Watch };

// The session's record as a following probe reads it.
struct TSessionWord {
    bool Found = false;        // a record is there
    bool FromMonitor = false;  // it names the monitor (the live holder of the monitor's claim) as its maker
    bool MonitorRuns = false;  // a monitor holds its claim
    bool Reporting = false;    // the record says reporting is on
};

// Nothing while no monitor runs or reporting is off, the probe in full to a program that the list
// names, else the following probe again. A record that the monitor did not make is not its word:
// while a monitor runs, the program is then watched in full and asks the monitor itself.
TChildWatch ChildWatchFor(const TSessionWord& word, const TWatchList& list, std::string_view imagePath);

// The list in one text, entries ended by NUL, for a fixed buffer shared between processes ("*" first
// when All); and back.
std::string PackWatchList(const TWatchList& list);
TWatchList UnpackWatchList(std::string_view packed);

}  // namespace tamo
