#pragma once
// The library's own settings for its journal and forwarding, as read from the registry (values under
// HKEY_CURRENT_USER\Software\TamoWatch). A bad value gives one line saying what is wrong and what is
// used instead; it never stops the monitor.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tamo/JournalFormat.h"
#include "tamo/Syslog.h"

namespace tamo {

constexpr char kSettingsKey[] = "Software\\TamoWatch";
constexpr char kSettingJournal[] = "Journal";                      // 1 on, 0 off (the default)
constexpr char kSettingJournalFolder[] = "JournalFolder";          // default: %LOCALAPPDATA%\TamoWatch\Journal
constexpr char kSettingJournalFileSizeKB[] = "JournalFileSizeKB";  // a file's size limit in KiB
constexpr char kSettingJournalFileCount[] = "JournalFileCount";    // how many files are kept
constexpr char kSettingCollector[] = "Collector";                  // [tls://]host[:port] of a syslog collector
constexpr char kSettingCollectorCA[] = "CollectorCA";  // a CA file (PEM or DER) for a TLS collector's certificate
constexpr char kSettingCollectorCertificate[] = "CollectorCertificate";  // thumbprint of our own, in the user's store

constexpr std::uint32_t kMinFileSizeKB = 1;
constexpr std::uint32_t kMaxFileSizeKB = 1024 * 1024;
constexpr std::uint32_t kDefaultFileSizeKB = 10 * 1024;
constexpr std::uint32_t kMinFileCount = 1;
constexpr std::uint32_t kMaxFileCount = 10000;
constexpr std::uint32_t kDefaultFileCount = 10;

// A value as the registry holds it: a number (REG_DWORD) or text (REG_SZ, REG_EXPAND_SZ already
// expanded). Anything else is kept as Other, so that it can be reported.
struct TSettingValue {
    enum class TKind { Number, Text, Other };
    TKind Kind = TKind::Other;
    std::uint32_t Number = 0;
    std::string Text;
};
using TRawSettings = std::map<std::string, TSettingValue>;  // by value name; absent values not there

struct TJournalSettings {
    bool Enabled = false;
    std::string Folder;  // empty: the default folder
    TJournalLimits Limits{std::uint64_t{kDefaultFileSizeKB} * 1024, kDefaultFileCount};
    std::optional<TCollectorAddress> Collector;
    // For a tls:// collector only. Empty CA file: the user's and the machine's trusted roots.
    std::string CollectorCA;
    std::string CollectorCertificate;  // 40 upper-case hex digits, or empty for none
};

// Every bad value adds one line to `problems` and is replaced by its default. Numbers may also be
// given as decimal text (reg add without /t REG_DWORD writes text).
TJournalSettings ParseJournalSettings(const TRawSettings& raw, std::vector<std::string>& problems);

// The settings as tamojournal shows them, one "name: value" line each ending in "\n"; the same text
// the running monitor publishes for the settings it took at its start, so that the two compare.
std::string JournalSettingsText(const TJournalSettings& settings);

// The command that turns the journal on for this user.
constexpr char kJournalOnCommand[] = "reg add HKCU\\Software\\TamoWatch /v Journal /t REG_DWORD /d 1";

}  // namespace tamo
