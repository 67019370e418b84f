#pragma once
// Which files are the journal's, and writing them. The journal keeps its own list of the files it
// wrote, in the order it wrote them, in a state file beside them; a file of the folder that is not
// on that list (one planted there, or left by an older version) is never written, rotated away or
// forwarded, only named once in a notice. The writer works through TJournalDisk, so the same logic
// runs on Win32 in the library and on a small volume in memory in the tests.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamo/JournalFormat.h"
#include "tamo/ProcessBook.h"

namespace tamo {

constexpr char kJournalStateFileName[] = "journal.state";

// The state file, one entry a line, each ending in "\n":
//   TamoWatch journal 1
//   file tamowatch-2026-12-22-001.jsonl 10484991
//   file tamowatch-2026-12-22-002.jsonl 4096
//   foreign tamowatch-2099-12-31-001.jsonl
// "file" lines list the journal's files oldest first, each with the length of whole lines it wrote
// into it; the last one is the file being written, and its length is the one it had when the state
// was saved (read it up to its last whole line). "foreign" lines name the journal-like files it found
// and did not write, already named in a notice.
struct TJournalStateFile {
    std::string Name;
    std::uint64_t Length = 0;
    bool operator==(const TJournalStateFile& other) const { return Name == other.Name && Length == other.Length; }
};
struct TJournalState {
    std::vector<TJournalStateFile> Files;
    std::vector<std::string> Foreign;
};
std::string FormatJournalState(const TJournalState& state);
// Nothing when the text is not a state file: a wrong first line, an unknown entry, a name that is
// not a journal file's, files out of order or twice.
std::optional<TJournalState> ParseJournalState(std::string_view text);

// The file system under the writer: one folder, one file open for writing at a time.
class TJournalDisk {
public:
    enum class TCreated { Created, Exists, Failed };
    virtual ~TJournalDisk() = default;
    // Creates `name` (never over an existing file) holding the whole lines at the start of `bytes`
    // that the disk takes, and makes it the file being written; `written` is their length. The file
    // shows under its name only with them in it: when not one line fits, there is no file at all,
    // not even for a moment (Failed).
    virtual TCreated CreateNew(const std::string& name, std::string_view bytes, std::uint64_t& written) = 0;
    // Opens `name` for writing at its end, a line cut short at its end (by a crash) taken off first;
    // `length` is then its size.
    virtual bool OpenExisting(const std::string& name, std::uint64_t& length) = 0;
    // Writes at the end of the file being written; the bytes written, fewer than asked on failure.
    virtual std::uint64_t Write(std::string_view bytes) = 0;
    // Cuts the file being written back to `length`.
    virtual bool Truncate(std::uint64_t length) = 0;
    virtual void Flush() = 0;
    virtual void Close() = 0;
    virtual bool Delete(const std::string& name) = 0;
    virtual bool Exists(const std::string& name) = 0;
    // The names in the folder that look like the journal's files.
    virtual std::vector<std::string> ListJournalNames() = 0;
    // The state file's bytes; nothing when there is none.
    virtual std::optional<std::string> ReadState() = 0;
    // Replaces the state file whole (never a half-written one).
    virtual bool WriteState(const std::string& text) = 0;
};

// A line to append, and the process it is of, whose record the file must hold before it.
struct TKeyedLine {
    std::string Text;   // a whole line; empty: only the records `Key` needs, when the file lacks them
    std::string Key;    // empty: of no process
    bool Ends = false;  // the process's exit
};

class TJournalWriter {
public:
    TJournalWriter(TJournalDisk& disk, TJournalLimits limits) : disk_(disk), limits_(limits) {}
    TJournalWriter(const TJournalWriter&) = delete;
    TJournalWriter& operator=(const TJournalWriter&) = delete;

    // Reads the state and opens the newest file to go on with, when it is today's and has room. No
    // file is made before there is a line to write. Notices (foreign files, an unreadable state) are
    // added to `notices`.
    void Open(int today, std::vector<std::string>& notices);
    // Appends whole lines (each ending in "\n") in order, starting new files as the limits say; the
    // number of lines that could not be written (the last ones) is returned. A new file is kept only
    // when it holds a line, and only then is the oldest file beyond the count deleted: a full disk
    // loses the lines it cannot take, never lines already written.
    std::size_t Append(const std::vector<std::string>& lines, int today, std::vector<std::string>& notices);
    // The same, with each file given the records of the processes its lines are of (TFileRecords):
    // they are written as they are needed and are not counted among the lines.
    std::size_t Append(const std::vector<TKeyedLine>& lines, int today, std::vector<std::string>& notices,
                       TFileRecords& records);
    // Saves the state with the file being written at its full length, and closes it.
    void Close();

    // The journal's files, oldest first, each with the length of whole lines written into it. Safe
    // to call from any thread.
    std::vector<TJournalStateFile> Files() const;

private:
    // `ends`: where each of the caller's lines ends in `bytes`; the number of them written is returned.
    std::size_t WriteInto(bool newFile, const std::string& bytes, const std::vector<std::size_t>& ends, int today,
                          std::vector<std::string>& notices, bool& failed);
    template <class TLine>
    std::size_t AppendLines(const std::vector<TLine>& lines, int today, std::vector<std::string>& notices,
                            TFileRecords* records);
    bool CreateNext(int today, const std::string& bytes, std::uint64_t& written);
    void DeleteBeyondCount();
    void NoticeForeignFiles(std::vector<std::string>& notices);
    void SaveState();

    TJournalDisk& disk_;
    TJournalLimits limits_;
    mutable std::mutex mutex_;  // guards state_ against Files() from other threads
    TJournalState state_;
    bool open_ = false;  // the last of state_.Files is open for writing
    bool stateSaveFailed_ = false;
};

}  // namespace tamo
