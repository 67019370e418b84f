#pragma once
// Reading the journal back: which events a reader asked for (time range, program, code, access kind,
// answer, text in the target) and each one as the window's line, a CSV record or its JSON line. The
// lines are read as the forwarder reads them (tamo/JournalLine.h), with fields as views into the line,
// so a journal of a million events is read in a few seconds; tamojournal does the files around it.
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamo/JournalLine.h"
#include "tamo/ProcessTree.h"

namespace tamo {

// "2026-12-22T10:14:07.482Z" and the shorter forms a reader types: "2026-12-22", "2026-12-22T10:14",
// "2026-12-22T10:14:07" (a space for the T, the Z optional, always UTC); milliseconds since 1970.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

enum class TJournalFormat { Lines, Csv, Json };

// Local time less UTC, in milliseconds, at a UTC time (milliseconds since 1970).
using TLocalOffsetOf = std::function<std::int64_t(std::int64_t utcMs)>;

// "2026-12-22T10:14:07.482Z" in UTC, or with `localOffsetOf` the same moment in local time with its
// offset, "2026-12-22T11:14:07.482+01:00".
std::string ShownTime(std::int64_t utcMs, const TLocalOffsetOf& localOffsetOf = {});

struct TJournalQuery {
    std::optional<std::int64_t> From;   // events at or after
    std::optional<std::int64_t> Until;  // events before
    std::optional<std::uint32_t> Pid;
    std::string Program;  // text in the subject, any letter case
    std::string Target;   // text in the target, any letter case
    std::optional<std::bitset<4096>> Codes;
    std::vector<std::uint32_t> Accesses;  // EventWord AND 0xFF000 values; empty: any
    std::vector<std::string> Answers;     // "allowed", "refused", "not answered"; empty: any
    std::string Parent;  // events of the children of a program with this text in its path or command line
    std::string Within;  // ... of such a program and all its descendants
    TJournalFormat Format = TJournalFormat::Lines;
    bool Tree = false;         // the processes as a tree instead of the events
    bool WithProcess = false;  // the window's lines with their process's key, parent and command line
    // Set before the options are applied: local time for the times shown and for those typed without
    // a "Z" (none: UTC throughout), and now, which --since counts back from.
    TLocalOffsetOf LocalOffsetOf;
    std::int64_t NowMs = 0;
    std::size_t Tail = 0;  // only the last N events selected; 0: all of them
    // The output goes to a terminal: CSV and JSON show no text's control character raw either (the
    // window's lines never do).
    bool Terminal = false;
};

// Takes one filter or format option and its value into `query`; false with `error` naming what is
// wrong (the option, the value and what it takes). `option` is one of the names KnownQueryOption
// accepts.
bool ApplyQueryOption(std::string_view option, std::string_view value, TJournalQuery& query, std::string& error);
bool KnownQueryOption(std::string_view option);
// The options without a value: "--tree", "--with-process".
bool ApplyQueryFlag(std::string_view option, TJournalQuery& query);
// After every option: a range that ends before it starts is an error.
bool CheckQuery(const TJournalQuery& query, std::string& error);

// The class name the window shows for an object creation's target (the registry's answer, see
// ProgIdOfClsid). Without one, the watched object's identifier is named and every other one shown as
// it is, as with an empty registry.
using TClassNameOf = std::function<std::string(std::string_view clsid)>;

// Filters journal lines and writes the chosen ones in the query's format. One per reading; reuses
// its buffers from line to line.
class TJournalPrinter {
public:
    explicit TJournalPrinter(const TJournalQuery& query, TClassNameOf classNameOf = {});

    // The CSV header row, "" for the other formats.
    std::string Header() const;
    // Appends what `line` (one journal line without its "\n") gives to `out`: nothing when it is not
    // asked for, or when it is a notice (NoticeText has it then) or not a journal line by
    // ReadJournalLine, the forwarder's reading too (Unreadable counts it). With a tail, what it gives
    // is kept back instead, the last ones only.
    void Take(std::string_view line, std::string& out);
    // The events kept back for the tail, in order; every later one goes straight to `out`.
    void EndTail(std::string& out);

    std::uint64_t Printed() const { return printed_; }
    std::uint64_t Unreadable() const { return unreadable_; }
    // The journal's own notices within the time range, one text each ("TIME: NOTICE (N events lost)"),
    // since the last call.
    std::vector<std::string> TakeNotices();
    // After the last line: what is printed once all is read (the tree), "" otherwise.
    std::string Finish() const;

private:
    bool Matches(const TJournalFields& fields);
    void TakeProcessRecord(TJournalLineKind kind, const TJournalFields& fields);
    void PrintJson(const TJournalFields& fields, std::string_view line, std::string& out);
    bool Print(const TJournalFields& fields, std::string_view line, std::string& out);
    bool PrintWindowLine(const TJournalFields& fields, std::string& out);
    void PrintCsv(const TJournalFields& fields, std::string& out);
    void AppendCsv(std::string_view text, std::string& out);
    std::string ClassNameOf(const TJournalFields& fields, std::string_view target);
    std::string TimeOf(std::string_view journalTime);
    const std::string& Text(std::string_view escaped, std::string& buffer);

    TJournalQuery query_;
    TClassNameOf classNameOf_;
    std::string program_;  // the query's texts in lower case
    std::string target_;
    std::string subjectText_, contextText_, targetText_, scratch_;
    std::uint64_t printed_ = 0;
    std::uint64_t unreadable_ = 0;
    std::vector<std::string> notices_;
    TProcessTable processes_;
    std::deque<std::string> tail_;
    bool tailEnded_ = false;
};

// Splits bytes as they are read into whole lines ("\n"-terminated, a "\r" before it dropped); a last
// line without its "\n" waits for more.
class TLineSplitter {
public:
    template <typename OnLine>
    void Feed(std::string_view bytes, OnLine&& onLine) {
        std::size_t start = 0;
        if (!pending_.empty()) {
            const std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) {
                pending_.append(bytes);
                return;
            }
            pending_.append(bytes.substr(0, end));
            onLine(Trimmed(pending_));
            pending_.clear();
            start = end + 1;
        }
        for (;;) {
            const std::size_t end = bytes.find('\n', start);
            if (end == std::string_view::npos)
                break;
            onLine(Trimmed(bytes.substr(start, end - start)));
            start = end + 1;
        }
        pending_.append(bytes.substr(start));
    }
    // Bytes of a line not yet ended.
    std::size_t Pending() const { return pending_.size(); }
    void Clear() { pending_.clear(); }

private:
    static std::string_view Trimmed(std::string_view line) {
        return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    }
    std::string pending_;
};

}  // namespace tamo
