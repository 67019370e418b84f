#pragma once
// Which programs of the user's session are watched, and how much: the `Watch` setting (REG_MULTI_SZ
// under HKEY_CURRENT_USER\Software\TamoWatch) of program file names or full paths, `*` for every
// program, each with an optional level (`winword.exe:objects`, `setup.exe:follow`). The others are
// only followed: their children get the probe, nothing of their own is reported.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

constexpr char kSettingWatch[] = "Watch";

// How much of a program is watched. Follow: only its starts of programs (its children get the probe).
// Objects: its object creations and the guard of the monitor's windows, nothing of its files or
// registry, so that a program that works all day does not fill the journal. Full: everything.
enum class TWatchLevel { Follow, Objects, Full };

struct TWatchList {
    bool All = false;
    // Lower case; a file name, or a full path with its folder; ":objects" or ":follow" after it for an
    // entry that gives its level.
    std::vector<std::string> Entries;
    bool Off() const { return !All && Entries.empty(); }
};

// What the setting says when it is not there: the script hosts in full (the Windows Script Host,
// HTML applications, scriptlets through regsvr32, rundll32's javascript:, PowerShell, msiexec's custom
// actions, the HTML help viewer, WMIC), and the Office programs, whose macros create the file-system
// object more than anything else, at the objects level.
TWatchList DefaultWatchList();

// "winword.exe:objects" -> "winword.exe" and Objects; "C:\x\a.exe" -> itself and Full. Nothing for an
// entry whose level is none of "objects", "follow", "full".
struct TWatchEntry {
    std::string Program;
    TWatchLevel Level = TWatchLevel::Full;
};
std::optional<TWatchEntry> ParseWatchEntry(std::string_view entry);

// How much of a program with this image is watched: the first entry that names it (a named entry
// before `*`), Full for `*`, nothing when no entry does.
std::optional<TWatchLevel> WatchLevelOf(const TWatchList& list, std::string_view imagePath);

// The setting as the registry holds it: absent (nullopt), or its strings; `wrongType` when it is
// there but neither REG_MULTI_SZ nor REG_SZ. A bad entry is left out with one line in `problems`; a
// value of the wrong type gives the default. No entries at all turn session watching off.
TWatchList ParseWatchSetting(const std::optional<std::vector<std::string>>& strings, bool wrongType,
                             std::vector<std::string>& problems);

// The strings of a REG_MULTI_SZ (or REG_SZ) value's bytes.
std::vector<std::string> SplitMultiString(std::string_view bytes);

// Whether a program's image ("C:\x\cscript.exe", "\??\C:\x\cscript.exe") is on the list to be watched
// (in full or at the objects level).
bool WatchListMatches(const TWatchList& list, std::string_view imagePath);

// What a following probe passes on to a program that its program starts.
enum class TChildWatch { None, Follow, Objects, Watch };

// The session's record as a following probe reads it.
struct TSessionWord {
    bool Found = false;        // a record is there
    bool FromMonitor = false;  // it names the monitor (the live holder of the monitor's claim) as its maker
    bool MonitorRuns = false;  // a monitor holds its claim
    bool Reporting = false;    // the record says reporting is on
};

// Nothing while no monitor runs or reporting is off, the probe in full (or at the objects level) to a
// program that the list names so, else the following probe again. A record that the monitor did not
// make is not its word: while a monitor runs, the program is then watched in full and asks the monitor
// itself.
TChildWatch ChildWatchFor(const TSessionWord& word, const TWatchList& list, std::string_view imagePath);

// The list in one text, entries ended by NUL, for a fixed buffer shared between processes ("*" first
// when All); and back.
std::string PackWatchList(const TWatchList& list);
TWatchList UnpackWatchList(std::string_view packed);

}  // namespace tamo
