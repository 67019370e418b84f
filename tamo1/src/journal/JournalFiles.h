#pragma once
// The journal's folder on disk: the writer's logic (tamo/JournalWriter.h) over Win32 files. The
// folder the journal makes is its user's only; the files it writes are listed in its state file, and
// only those are written, rotated away and forwarded. Used by the writer thread, except Files().
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamo/JournalFormat.h"
#include "tamo/JournalWriter.h"
#include "tamo/base/Clock.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Security.h"

namespace tamo::journal {

// Where a new file of the journal's is written before it is given its name.
constexpr char kNewFileName[] = "journal.new";

// Creates `folder` and the folders above it that are missing, each for this user (and SYSTEM) only;
// false (with the system's error) when that fails. A folder that exists is left as it is.
bool CreateFolders(const std::string& folder, DWORD& error);

// One folder of journal files through Win32.
class TWin32JournalDisk : public TJournalDisk {
public:
    explicit TWin32JournalDisk(std::string folder);
    TCreated CreateNew(const std::string& name, std::string_view bytes, std::uint64_t& written) override;
    bool OpenExisting(const std::string& name, std::uint64_t& length) override;
    std::uint64_t Write(std::string_view bytes) override;
    bool Truncate(std::uint64_t length) override;
    void Flush() override;
    void Close() override;
    bool Delete(const std::string& name) override;
    bool Exists(const std::string& name) override;
    std::vector<std::string> ListJournalNames() override;
    std::optional<std::string> ReadState() override;
    bool WriteState(const std::string& text) override;

private:
    std::string PathOf(const std::string& name) const { return folder_ + "\\" + name; }
    bool OpenFile(const std::string& name, DWORD disposition);

    std::string folder_;
    TOwnerOnlySecurity security_;  // for the files it makes, whatever the folder would give them
    tamo::TUniqueKernelHandle file_;
};

class TJournalFiles {
public:
    TJournalFiles(std::string folder, TJournalLimits limits) : folder_(folder), disk_(folder), writer_(disk_, limits) {}
    ~TJournalFiles() { writer_.Close(); }
    TJournalFiles(const TJournalFiles&) = delete;
    TJournalFiles& operator=(const TJournalFiles&) = delete;

    // Makes the folder when it is missing and reads the journal's state; no file is made before
    // there is a line for it. False with a line saying why when the folder cannot be used; what the
    // journal has to say of its folder (files it did not write) is added to `notices`.
    bool Open(std::string& problem, std::vector<std::string>& notices);
    // Appends whole lines (each ending in "\n") at `nowMs`, starting new files as the limits say, each
    // file given the records its lines need (TJournalWriter). Returns the number of lines that could
    // not be written (the last ones).
    std::size_t Append(const std::vector<TKeyedLine>& lines, std::int64_t nowMs, std::vector<std::string>& notices,
                       TFileRecords& records);
    const std::string& Folder() const { return folder_; }
    // The journal's files, oldest first, with the length of whole lines in each; from any thread.
    std::vector<TJournalStateFile> Files() const { return writer_.Files(); }

private:
    std::string folder_;
    TWin32JournalDisk disk_;
    TJournalWriter writer_;
    ULONGLONG lastFlush_ = 0;
    static constexpr ULONGLONG kFlushMs = 200;
};

}  // namespace tamo::journal
