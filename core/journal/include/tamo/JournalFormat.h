#pragma once
// The journal's lines and files, without the system: one JSON object per line for each delivered
// event, the file names by date, when to start a new file, and the forwarder's cursor. Which files
// are the journal's and writing them: tamo/JournalWriter.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

// What the window answered an object creation with.
enum class TJournalAnswer { None, Allowed, Refused, NotAnswered };

// The answer a reply stands for: 0 allowed, 1 refused, anything else (or no reply at all) not
// answered. Only an object creation has one.
TJournalAnswer AnswerOfReply(std::uint32_t eventWord, bool answered, std::int32_t reply);
std::string_view AnswerName(TJournalAnswer answer);
// What the program got: only an answer of Yes lets the object be made; a question that nobody
// answered is refused.
std::string_view OutcomeName(TJournalAnswer answer);

struct TJournalEvent {
    std::int64_t TimeMs = 0;  // UTC, milliseconds since 1970, when the delivery began
    std::uint32_t ProcessId = 0;
    std::string ProcessKey;  // see tamo/ProcessRecord.h; empty: not known
    std::uint32_t EventWord = 0;
    std::string Subject;  // UTF-8
    std::string Context;
    std::string Target;
    TJournalAnswer Answer = TJournalAnswer::None;
    std::int64_t AnsweredMs = 0;  // when the answer came (with an answer only)
};

// "2026-12-22T09:43:06.123Z": ISO 8601 in UTC with milliseconds (also an RFC 5424 timestamp).
std::string IsoUtcTime(std::int64_t unixMs);
// The day of `unixMs` in UTC as yyyymmdd.
int UtcDate(std::int64_t unixMs);

// The event code's name ("QCHECKPROCESS", "FILE", ...; tamo/EventVocabulary.h), or empty for a code
// the window does not handle.
std::string_view EventCodeName(std::uint32_t code);

// One event's line, ending in "\n". Field order: time, pid, key, code, event, access, accessName, subject,
// context, target, then answer, answeredAt and outcome for an object creation.
std::string FormatJournalLine(const TJournalEvent& event);
// A line of the journal's own: {"time":...,"notice":text} and, when events were lost, "lost":count;
// "key" at the end for a notice of a process (what its probe could not watch).
std::string FormatJournalNotice(std::int64_t timeMs, std::string_view notice, std::uint64_t lost = 0,
                                std::string_view processKey = {});

// Files: "tamowatch-2026-12-22-001.jsonl", the day in UTC and a sequence within it.
struct TJournalFileName {
    int Date = 0;  // yyyymmdd
    std::uint32_t Sequence = 1;
};
std::string JournalFileName(const TJournalFileName& name);
std::optional<TJournalFileName> ParseJournalFileName(std::string_view name);
// The journal's files among `names`, oldest first; other names are left out.
std::vector<std::string> SortJournalFiles(const std::vector<std::string>& names);
// The file after `newest` (none yet: nothing): a new day starts at 1. A newest file dated after
// `today` (the clock went back) is followed within its own day, so names keep the files' order.
TJournalFileName NextJournalFile(const std::optional<TJournalFileName>& newest, int today);

struct TJournalLimits {
    std::uint64_t FileBytes = 10 * 1024 * 1024;
    std::uint32_t FileCount = 10;
};
// Whether a line of `lineBytes` goes to a new file rather than the open one: the day has changed, or
// it would take the file past its size limit. An empty file always takes the line, however long.
bool StartsNewFile(std::uint64_t fileBytes, std::size_t lineBytes, int fileDate, int today,
                   const TJournalLimits& limits);
// 1 to 18 decimal digits and nothing else, as a number: the numbers in file names, the cursor and the
// journal's state.
bool ParseJournalNumber(std::string_view text, std::uint64_t& value);
// Where the last whole line of `bytes` ends: the length after its last "\n" (0 when there is none).
std::size_t WholeLinesLength(std::string_view bytes);

// How far the forwarder has got: the file and the byte offset of the first line not yet confirmed.
struct TForwardCursor {
    std::string File;
    std::uint64_t Offset = 0;
};
std::string FormatForwardCursor(const TForwardCursor& cursor);
std::optional<TForwardCursor> ParseForwardCursor(std::string_view text);

}  // namespace tamo
