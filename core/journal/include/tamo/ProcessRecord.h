#pragma once
// Who did it: a process's key, which no other process of the machine ever has (its id with its
// creation time, "1844@2026-12-22T10:14:05.1200000Z"), and the journal's lines for a process (once,
// before its first event) and for its end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamo {

// FILETIME of 1970-01-01: 100-ns intervals since 1601.
constexpr std::uint64_t kFileTimeOfUnixEpoch = 116444736000000000ULL;

std::int64_t UnixMsOfFileTime(std::uint64_t fileTime);
// "2026-12-22T10:14:05.1200000Z": to the 100 ns the system keeps.
std::string IsoUtcFileTime(std::uint64_t fileTime);
std::string ProcessKey(std::uint32_t processId, std::uint64_t creationFileTime);
// The id of a key as ProcessKey writes it; nothing for any other text.
std::optional<std::uint32_t> ProcessIdOfKey(std::string_view key);
// The creation time a key holds (FILETIME); nothing for a text ProcessKey does not write.
std::optional<std::uint64_t> CreationTimeOfKey(std::string_view key);

// How a process came to be watched, as its probe was told when it was given the probe.
enum class TWatchedHow {
    Unknown,
    Tamorun,        // started by tamorun
    Followed,       // followed from its parent: only its starts of programs are watched
    Attached,       // running already when the monitor started (or came), given the probe then
    WatchEntry,     // started by a followed program, watched because the Watch setting names it
    WatchedParent,  // started by a watched program
    Sender,         // no probe: a program that sends its own records (tamosend)
    Parent,         // not heard from itself: the parent of one that was
    Monitor,        // the monitor itself, which writes the journal
};
std::string_view WatchedHowName(TWatchedHow how);
std::optional<TWatchedHow> WatchedHowOfName(std::string_view name);

struct TProcessFacts {
    std::string Key;
    std::uint32_t ProcessId = 0;
    std::uint64_t CreationFileTime = 0;
    std::string Image;  // the system's name of the image, UTF-8 (so are the texts below)
    // As its parent gave it: read in the process before any of its code ran, so the program cannot
    // change it. Empty with CommandLineKnown false when that moment was missed.
    std::string CommandLine;
    bool CommandLineKnown = false;
    // What the process itself says now (a program may rewrite it): its own claim.
    std::string ClaimedCommandLine;
    bool ClaimKnown = false;
    std::string Folder;  // its current folder when the command line was read
    std::uint32_t ParentId = 0;
    std::string ParentKey;  // empty: the parent had ended, or its id is another process's now
    std::string UserSid;
    std::string UserName;  // DOMAIN\name
    std::optional<std::uint32_t> Session;
    std::string Integrity;  // "low", "medium", "high", "system", ...
    std::string Machine;    // "x86", "x64"
    TWatchedHow How = TWatchedHow::Unknown;
};

// What the probe in a process says of it when it connects: how it came to be watched, and its command
// line and folder as the probe read them, before any of the program's code ran (`AtStart`) or later.
struct TProbeOrigin {
    TWatchedHow How = TWatchedHow::Unknown;
    bool AtStart = false;
    std::string CommandLine;
    std::string Folder;
};
// Into what the monitor found itself: a command line read at the start is what the parent gave; one
// read later is the process's claim, taken only where the monitor could read none itself.
void ApplyProbeOrigin(TProcessFacts& facts, const TProbeOrigin& origin);
// How the parent of a process that came to be watched `childHow` was watched, when the monitor never
// heard from the parent itself: a following probe starts the programs that `Watch` names.
TWatchedHow HowOfUnheardParent(TWatchedHow childHow);

// {"time":...,"record":"process","key":...,"pid":...,...} and "\n"; `timeMs` is when it was written.
std::string FormatProcessLine(std::int64_t timeMs, const TProcessFacts& facts);
// The record of a process named only by its key (a parent that could not be looked at): its id and
// start from the key, `watched` "parent", null for all the rest. Nothing for a text that is no key.
std::optional<std::string> FormatKeyOnlyProcessLine(std::int64_t timeMs, std::string_view key);

struct TProcessExit {
    std::string Key;
    std::uint32_t ProcessId = 0;
    std::uint64_t ExitFileTime = 0;  // 0: not known
    std::optional<std::uint32_t> ExitCode;
};
std::string FormatExitLine(std::int64_t timeMs, const TProcessExit& exit);

}  // namespace tamo
