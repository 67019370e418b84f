#pragma once
// The journal's files as tamojournal reads them: named files in order, the journal's own files (as
// its state lists them) oldest first, and, following it, what is written from then on, across new files and deleted old
// ones. What the query selects goes to standard output; notices and unreadable lines to standard error.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tamo/JournalQuery.h"

namespace tamo::journal {

class TJournalReading {
public:
    explicit TJournalReading(TJournalPrinter& printer);

    // Every file in turn; false (after a line on standard error) when one cannot be read.
    bool ReadFiles(const std::vector<std::string>& paths);
    // The journal's files in `folder`, oldest first; false when the folder is not there.
    bool ReadFolder(const std::string& folder);
    // Starts at the journal's end (or, with `fromStart`, reads what is there first) and prints what is
    // written from then on, until standard output is closed. Returns false when it cannot go on.
    bool Follow(const std::string& folder, bool fromStart, DWORD pollMs = 250);

private:
    struct TFile {
        std::string Name;
        std::optional<std::uint64_t> Limit;  // how far it is the journal's; nothing: to its end
    };
    std::vector<TFile> JournalFiles(const std::string& folder);
    // Reads `path` from `offset` to its end (or `limit`); `offset` moves past the whole lines taken.
    bool ReadFrom(const std::string& path, std::uint64_t& offset, bool reportMissing,
                  std::optional<std::uint64_t> limit = std::nullopt);
    void ReportFile(const std::string& path);
    bool Flush();

    TJournalPrinter& printer_;
    TLineSplitter splitter_;
    std::string out_;
    std::uint64_t unreadableBefore_ = 0;
    bool outputClosed_ = false;
    bool stateReported_ = false;
    std::set<std::string> foreignReported_;
};

}  // namespace tamo::journal
