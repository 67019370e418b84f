#include "tamo/ProcessRecord.h"

#include <cstdio>

#include "tamo/JournalFormat.h"
#include "tamo/JournalQuery.h"
#include "tamo/Json.h"

namespace tamo {
namespace {

constexpr std::string_view kHowNames[] = {"unknown",        "tamorun", "followed", "attached", "watch entry",
                                          "watched parent", "sender",  "parent",   "monitor"};

std::string OptionalString(bool known, const std::string& text) {
    return known ? JsonString(text) : std::string("null");
}

}  // namespace

std::int64_t UnixMsOfFileTime(std::uint64_t fileTime) {
    return (static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kFileTimeOfUnixEpoch)) / 10000;
}

std::string IsoUtcFileTime(std::uint64_t fileTime) {
    const std::int64_t sinceEpoch =
        static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kFileTimeOfUnixEpoch);
    std::int64_t ms = sinceEpoch / 10000;
    std::int64_t rest = sinceEpoch % 10000;
    if (rest < 0) {
        rest += 10000;
        --ms;
    }
    // IsoUtcTime gives "....SS.mmmZ": the milliseconds, then the 100-ns digits below them.
    std::string text = IsoUtcTime(ms);
    char below[8];
    std::snprintf(below, sizeof below, "%04d", static_cast<int>(rest));
    text.insert(text.size() - 1, below);
    return text;
}

std::string ProcessKey(std::uint32_t processId, std::uint64_t creationFileTime) {
    return std::to_string(processId) + "@" + IsoUtcFileTime(creationFileTime);
}

std::optional<std::uint32_t> ProcessIdOfKey(std::string_view key) {
    const std::size_t at = key.find('@');
    std::uint64_t id = 0;
    // "yyyy-mm-ddThh:mm:ss.fffffffZ" after the '@'
    if (at == std::string_view::npos || at > 10 || !ParseJournalNumber(key.substr(0, at), id) || id > 0xFFFFFFFFu ||
        key.size() - at - 1 != 28 || key.back() != 'Z' || key[at + 11] != 'T')
        return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

std::optional<std::uint64_t> CreationTimeOfKey(std::string_view key) {
    if (!ProcessIdOfKey(key))
        return std::nullopt;
    // "...ss.fffffffZ": the milliseconds as ParseUtcTime reads them, the four digits below them here.
    const std::string_view time = key.substr(key.find('@') + 1);
    const std::optional<std::int64_t> ms = ParseUtcTime(time);
    std::uint64_t below = 0;
    if (!ms || time[19] != '.' || !ParseJournalNumber(time.substr(23, 4), below))
        return std::nullopt;
    const std::int64_t fileTime =
        *ms * 10000 + static_cast<std::int64_t>(below) + static_cast<std::int64_t>(kFileTimeOfUnixEpoch);
    if (fileTime < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(fileTime);
}

std::string_view WatchedHowName(TWatchedHow how) {
    return kHowNames[static_cast<int>(how)];
}

std::optional<TWatchedHow> WatchedHowOfName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kHowNames); ++i)
        if (kHowNames[i] == name)
            return static_cast<TWatchedHow>(i);
    return std::nullopt;
}

void ApplyProbeOrigin(TProcessFacts& facts, const TProbeOrigin& origin) {
    facts.How = origin.How;
    if (origin.AtStart) {
        facts.CommandLine = origin.CommandLine;
        facts.CommandLineKnown = true;
        if (!origin.Folder.empty())
            facts.Folder = origin.Folder;
    } else if (!facts.ClaimKnown && !origin.CommandLine.empty()) {
        facts.ClaimedCommandLine = origin.CommandLine;
        facts.ClaimKnown = true;
    }
    if (facts.Folder.empty())
        facts.Folder = origin.Folder;
}

TWatchedHow HowOfUnheardParent(TWatchedHow childHow) {
    return childHow == TWatchedHow::WatchEntry ? TWatchedHow::Followed : TWatchedHow::Parent;
}

std::string FormatProcessLine(std::int64_t timeMs, const TProcessFacts& facts) {
    std::string line = "{\"time\":\"" + IsoUtcTime(timeMs) + "\",\"record\":\"process\"";
    line += ",\"key\":" + JsonString(facts.Key);
    line += ",\"pid\":" + std::to_string(facts.ProcessId);
    line += ",\"image\":" + OptionalString(!facts.Image.empty(), facts.Image);
    line += ",\"commandLine\":" + OptionalString(facts.CommandLineKnown, facts.CommandLine);
    line += ",\"claimedCommandLine\":" + OptionalString(facts.ClaimKnown, facts.ClaimedCommandLine);
    line += ",\"folder\":" + OptionalString(!facts.Folder.empty(), facts.Folder);
    line += ",\"parentPid\":" + std::to_string(facts.ParentId);
    line += ",\"parentKey\":" + OptionalString(!facts.ParentKey.empty(), facts.ParentKey);
    line += ",\"userSid\":" + OptionalString(!facts.UserSid.empty(), facts.UserSid);
    line += ",\"user\":" + OptionalString(!facts.UserName.empty(), facts.UserName);
    line += ",\"session\":" + (facts.Session ? std::to_string(*facts.Session) : std::string("null"));
    line += ",\"integrity\":" + OptionalString(!facts.Integrity.empty(), facts.Integrity);
    line += ",\"machine\":" + OptionalString(!facts.Machine.empty(), facts.Machine);
    line += ",\"watched\":" + JsonString(WatchedHowName(facts.How));
    line += ",\"started\":\"" + IsoUtcFileTime(facts.CreationFileTime) + "\"";
    line += "}\n";
    return line;
}

std::optional<std::string> FormatKeyOnlyProcessLine(std::int64_t timeMs, std::string_view key) {
    const std::optional<std::uint32_t> id = ProcessIdOfKey(key);
    const std::optional<std::uint64_t> created = CreationTimeOfKey(key);
    if (!id || !created)
        return std::nullopt;
    TProcessFacts facts;
    facts.Key.assign(key);
    facts.ProcessId = *id;
    facts.CreationFileTime = *created;
    facts.How = TWatchedHow::Parent;
    std::string line = FormatProcessLine(timeMs, facts);
    // Its parent is not known either: null, not the id 0 of the system's idle process.
    const std::string zero = ",\"parentPid\":0,";
    line.replace(line.find(zero), zero.size(), ",\"parentPid\":null,");
    return line;
}

std::string FormatExitLine(std::int64_t timeMs, const TProcessExit& exit) {
    std::string line = "{\"time\":\"" + IsoUtcTime(timeMs) + "\",\"record\":\"exit\"";
    line += ",\"key\":" + JsonString(exit.Key);
    line += ",\"pid\":" + std::to_string(exit.ProcessId);
    line += ",\"ended\":";
    line += exit.ExitFileTime ? "\"" + IsoUtcFileTime(exit.ExitFileTime) + "\"" : std::string("null");
    line += ",\"exitCode\":" + (exit.ExitCode ? std::to_string(*exit.ExitCode) : std::string("null"));
    line += "}\n";
    return line;
}

}  // namespace tamo
