#pragma once
// The journal's folder on disk: appending whole lines to the newest file, starting a new one at the
// size limit or a new day, deleting the oldest beyond the count limit. Used by the writer thread only.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamo/Journal.h"
#include "tamo/base/Handles.h"

namespace tamo::journal {

// The journal's files in `folder`, oldest first (file names only).
std::vector<std::string> ListJournalFiles(const std::string& folder);
// Creates `folder` and the folders above it; false (with the system's error) when that fails.
bool CreateFolders(const std::string& folder, DWORD& error);
std::int64_t UtcNowMs();

class TJournalFiles {
public:
    TJournalFiles(std::string folder, TJournalLimits limits) : folder_(std::move(folder)), limits_(limits) {}
    ~TJournalFiles() {
        if (file_)
            ::FlushFileBuffers(file_.Get());
    }
    TJournalFiles(const TJournalFiles&) = delete;
    TJournalFiles& operator=(const TJournalFiles&) = delete;

    // Opens the newest file to go on with (a line cut short by a crash is taken off its end first).
    // False with a line saying why when the folder cannot be used.
    bool Open(std::string& problem);
    // Appends whole lines (each ending in "\n") at `nowMs`, starting new files as the limits say.
    // False when writing failed; what was not written is then counted in `unwritten` lines.
    bool Append(const std::vector<std::string>& lines, std::int64_t nowMs, std::size_t& unwritten);
    const std::string& Folder() const { return folder_; }
    // The file being written and its size: where a forwarder that never ran starts.
    std::string CurrentFile() const { return current_ ? JournalFileName(*current_) : std::string(); }
    std::uint64_t CurrentSize() const { return size_; }

private:
    bool OpenFile(const TJournalFileName& name, bool create);
    bool StartNextFile(int today);
    bool WriteBytes(const std::string& bytes);
    void DeleteBeyondCount();

    std::string folder_;
    TJournalLimits limits_;
    tamo::TUniqueKernelHandle file_;
    std::optional<TJournalFileName> current_;
    std::uint64_t size_ = 0;
    ULONGLONG lastFlush_ = 0;
    static constexpr ULONGLONG kFlushMs = 200;
};

}  // namespace tamo::journal
