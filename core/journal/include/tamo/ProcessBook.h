#pragma once
// The journal's account of the processes it has written records for: each key's record once, and its
// exit once it has ended and none of its connections is left, so that the exit comes after its last
// event. The system's side (the handles that tell an end) is the journal's.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamo {

class TProcessBook {
public:
    // A process heard from (`connects`: a connection of its, which Left ends) or named as a parent.
    // True when its record is to be written: the first time its key comes.
    bool Came(const std::string& key, bool connects);
    void Left(const std::string& key);
    // The processes whose end is to be looked at: recorded, not yet ended, with no connection left.
    std::vector<std::string> AwaitingExit() const;
    std::size_t AwaitingCount() const { return awaiting_; }
    // Its exit is written: it is not looked at again, and a late connection writes no second record.
    void Exited(const std::string& key);

private:
    std::map<std::string, int> connections_;  // tracked keys: recorded, not yet exited
    std::map<std::string, bool> recorded_;    // every key whose record was written
    std::size_t awaiting_ = 0;
};

// The process records each journal file holds, so that every file is whole on its own: rotation may
// delete the files before it, and what is left must still name every process its lines name. Before a
// process's first line in a file come its record and its ancestors' (with the exit of one that has
// ended); the monitor's own record comes first in every file. A parent named by a key alone gets the
// key's record (FormatKeyOnlyProcessLine). Records are kept while their process may still have lines,
// or while a kept one descends from it; one line more per live process and file, none per event.
class TFileRecords {
public:
    // The monitor's own record (after its parent's): before anything else in each file.
    void KeepOwn(const std::string& key, std::string recordLine, const std::string& parentKey, std::int64_t timeMs);
    // A process's record, written before its first line (or now, with Before(key)). `timeMs` is when it
    // came, for the record of a parent known by its key alone.
    void Keep(const std::string& key, std::string recordLine, const std::string& parentKey, std::int64_t timeMs);
    // Its exit was written: its record is let go once no kept process descends from it.
    void Ended(const std::string& key, std::string exitLine);
    // Appends to `out` the lines that must come before a line of `key` (empty: of no process) in the
    // file being written, and counts them as written there. A key no record was kept for gets the
    // key's own record (FormatKeyOnlyProcessLine), so that no line's key is without one.
    void Before(const std::string& key, std::string& out);
    // A new file: it holds none of the records yet. The ended ones no live process needs are let go.
    void NewFile();
    std::size_t Kept() const { return records_.size(); }

private:
    struct TKept {
        std::string Line;
        std::string ExitLine;  // set once it has ended
        std::string ParentKey;
        bool InFile = false;
        bool KeyOnly = false;  // known by its key alone: kept only for what descends from it
    };

    void WriteChain(const std::string& key, std::string& out);

    std::unordered_map<std::string, TKept> records_;
    std::string ownKey_;
    std::int64_t lastTimeMs_ = 0;  // when the last record came: the time of a key-only one made later
    std::vector<TKept*> chain_;    // scratch: a process and its ancestors not yet in the file
};

}  // namespace tamo
