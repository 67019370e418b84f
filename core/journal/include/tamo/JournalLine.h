#pragma once
// Reading one journal line back, the same way for every reader (the forwarder, tamojournal): the line
// must be one flat JSON object by RFC 8259's rules (valid UTF-8, every escape whole, numbers as JSON
// writes them, no member name twice, no nested values), and its members say what kind of line it is.
#include <string_view>

#include "tamo/Json.h"

namespace tamo {

// One journal line taken apart. Texts are views into the line, still JSON-escaped (a string's content
// between its quotes). A member that is missing, null, or not of the type the journal writes it with
// (a string, or for pid, code, access, lost and exitCode a number) leaves its view null: Given() says
// whether it was there, and an empty string is an empty view that was given.
struct TJournalFields {
    std::string_view Time;
    std::string_view Pid;
    std::string_view Code;
    std::string_view Event;
    std::string_view Access;
    std::string_view AccessName;
    std::string_view Subject;
    std::string_view Context;
    std::string_view Target;
    std::string_view Answer;
    std::string_view AnsweredAt;
    std::string_view Outcome;  // what the program got: "allowed" or "refused"
    std::string_view Notice;   // a line of the journal's own; any value makes it a notice
    std::string_view Lost;
    std::string_view Key;     // the process's key (tamo/ProcessRecord.h)
    std::string_view Record;  // "process" or "exit" for a process's records
    std::string_view Image;
    std::string_view CommandLine;
    std::string_view ClaimedCommandLine;
    std::string_view ParentKey;
    std::string_view Watched;
    std::string_view Started;
    std::string_view Ended;
    std::string_view ExitCode;

    static bool Given(std::string_view field) { return field.data() != nullptr; }
};

// False when `line` (without its "\n") is not one flat JSON object of strings, numbers, true, false
// and null: that is no journal line.
bool ScanJournalLine(std::string_view line, TJournalFields& fields);

enum class TJournalLineKind {
    Bad,      // no journal line: nothing of it is shown or forwarded
    Event,    // an event: a code and an access kind, both numbers
    Notice,   // a line of the journal's own (events lost, what a probe could not watch)
    Process,  // a process's record: its key and pid
    Exit,     // a process's end: its key and pid
};

// What `line` is; every line needs the journal's own time form, "2026-12-22T09:43:06.123Z".
TJournalLineKind ReadJournalLine(std::string_view line, TJournalFields& fields);

// The journal's own time form and nothing else: the forwarder puts it into a message's header as it
// is, where a space would start a forged host name.
bool IsJournalTime(std::string_view text);

}  // namespace tamo
