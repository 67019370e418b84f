#include "tamo/JournalWriter.h"

#include <algorithm>
#include <set>
#include <type_traits>

namespace tamo {
namespace {

constexpr std::string_view kStateHeader = "TamoWatch journal 1";

bool NameBefore(const std::string& a, const std::string& b) {
    const auto x = ParseJournalFileName(a);
    const auto y = ParseJournalFileName(b);
    return x->Date != y->Date ? x->Date < y->Date : x->Sequence < y->Sequence;
}

}  // namespace

std::string FormatJournalState(const TJournalState& state) {
    std::string text(kStateHeader);
    text += '\n';
    for (const auto& file : state.Files) text += "file " + file.Name + " " + std::to_string(file.Length) + "\n";
    for (const auto& name : state.Foreign) text += "foreign " + name + "\n";
    return text;
}

std::optional<TJournalState> ParseJournalState(std::string_view text) {
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    TJournalState state;
    std::set<std::string> names;
    bool header = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (header) {
            if (line != kStateHeader)
                return std::nullopt;
            header = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view kind = line.substr(0, space);
        const std::string_view rest = line.substr(space + 1);
        if (kind == "file") {
            const std::size_t gap = rest.find(' ');
            TJournalStateFile file;
            if (gap == std::string_view::npos || !ParseJournalNumber(rest.substr(gap + 1), file.Length))
                return std::nullopt;
            file.Name.assign(rest.substr(0, gap));
            if (!ParseJournalFileName(file.Name) || !state.Foreign.empty() ||
                (!state.Files.empty() && !NameBefore(state.Files.back().Name, file.Name)))
                return std::nullopt;
            names.insert(file.Name);
            state.Files.push_back(std::move(file));
        } else if (kind == "foreign") {
            std::string name(rest);
            if (!ParseJournalFileName(name) || !names.insert(name).second)
                return std::nullopt;
            state.Foreign.push_back(std::move(name));
        } else {
            return std::nullopt;
        }
    }
    if (header)
        return std::nullopt;
    return state;
}

void TJournalWriter::Open(int today, std::vector<std::string>& notices) {
    TJournalState state;
    if (const std::optional<std::string> text = disk_.ReadState()) {
        if (const auto parsed = ParseJournalState(*text))
            state = *parsed;
        else
            notices.push_back(std::string("the journal's state \"") + kJournalStateFileName +
                              "\" cannot be read; the files it listed are left alone");
    }
    // Files that someone deleted are no longer the journal's.
    state.Files.erase(std::remove_if(state.Files.begin(), state.Files.end(),
                                     [&](const TJournalStateFile& file) { return !disk_.Exists(file.Name); }),
                      state.Files.end());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = std::move(state);
    }
    NoticeForeignFiles(notices);
    if (!state_.Files.empty()) {
        TJournalStateFile& newest = state_.Files.back();
        std::uint64_t length = 0;
        if (disk_.OpenExisting(newest.Name, length)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                newest.Length = length;
            }
            if (StartsNewFile(length, 0, ParseJournalFileName(newest.Name)->Date, today, limits_))
                disk_.Close();
            else
                open_ = true;
        }
    }
    SaveState();
}

void TJournalWriter::NoticeForeignFiles(std::vector<std::string>& notices) {
    const std::vector<std::string> present = disk_.ListJournalNames();
    const std::set<std::string> presentSet(present.begin(), present.end());
    std::set<std::string> ours;
    for (const auto& file : state_.Files) ours.insert(file.Name);
    TJournalState& state = state_;
    std::lock_guard<std::mutex> lock(mutex_);
    // A foreign file that went away is forgotten; one that comes back is named again.
    state.Foreign.erase(std::remove_if(state.Foreign.begin(), state.Foreign.end(),
                                       [&](const std::string& name) { return !presentSet.count(name); }),
                        state.Foreign.end());
    for (const auto& name : SortJournalFiles(present)) {
        if (ours.count(name) || std::find(state.Foreign.begin(), state.Foreign.end(), name) != state.Foreign.end())
            continue;
        state.Foreign.push_back(name);
        notices.push_back(name +
                          " in the journal's folder was not written by the journal; it is left alone: "
                          "neither forwarded nor rotated");
    }
}

bool TJournalWriter::CreateNext(int today, const std::string& bytes, std::uint64_t& written) {
    std::optional<TJournalFileName> after;
    if (!state_.Files.empty())
        after = ParseJournalFileName(state_.Files.back().Name);
    const std::vector<std::string> present = disk_.ListJournalNames();
    const std::set<std::string> taken(present.begin(), present.end());
    // Names already taken (by a file the journal did not write) are passed over.
    for (std::size_t attempt = 0; attempt < taken.size() + 16; ++attempt) {
        const TJournalFileName next = NextJournalFile(after, today);
        after = next;
        const std::string name = JournalFileName(next);
        if (taken.count(name))
            continue;
        switch (disk_.CreateNew(name, bytes, written)) {
            case TJournalDisk::TCreated::Created: {
                std::lock_guard<std::mutex> lock(mutex_);
                state_.Files.push_back({name, written});
                return true;
            }
            case TJournalDisk::TCreated::Exists: continue;
            case TJournalDisk::TCreated::Failed: return false;
        }
    }
    return false;
}

std::size_t TJournalWriter::WriteInto(bool newFile, const std::string& bytes, const std::vector<std::size_t>& ends,
                                      int today, std::vector<std::string>& notices, bool& failed) {
    std::uint64_t kept = 0;
    if (newFile) {
        if (open_) {
            disk_.Close();
            open_ = false;
        }
        // Nothing fitted when it fails: no file is made, and nothing older makes room for one.
        if (!CreateNext(today, bytes, kept)) {
            failed = true;
            return 0;
        }
        open_ = true;
        NoticeForeignFiles(notices);
        DeleteBeyondCount();
        SaveState();
    } else {
        TJournalStateFile& file = state_.Files.back();
        const std::uint64_t before = file.Length;
        const std::uint64_t written = disk_.Write(bytes);
        kept = WholeLinesLength(std::string_view(bytes).substr(0, static_cast<std::size_t>(written)));
        if (kept < written && !disk_.Truncate(before + kept)) {
            disk_.Close();  // a piece of a line stays at its end, beyond the length the state gives it
            open_ = false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        file.Length = before + kept;
    }
    failed = kept < bytes.size();
    return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), kept) - ends.begin());
}

namespace {

const std::string& TextOf(const std::string& line) {
    return line;
}
const std::string& TextOf(const TKeyedLine& line) {
    return line.Text;
}

}  // namespace

template <class TLine>
std::size_t TJournalWriter::AppendLines(const std::vector<TLine>& lines, int today, std::vector<std::string>& notices,
                                        TFileRecords* records) {
    if (stateSaveFailed_)
        SaveState();  // a full disk may have refused it: the files it lists must not pass for foreign
    std::size_t written = 0;
    bool failed = false;
    std::string pending;
    std::vector<std::size_t> ends;  // of the caller's lines in `pending`
    bool pendingNew = !open_;       // the pending lines start a new file
    if (records && pendingNew)
        records->NewFile();
    std::string before;  // the records a line needs first
    for (const auto& line : lines) {
        const std::string& text = TextOf(line);
        before.clear();
        if constexpr (std::is_same_v<TLine, TKeyedLine>) {
            if (records)
                records->Before(line.Key, before);
        }
        const std::uint64_t length = pendingNew ? 0 : state_.Files.back().Length;
        const int date = pendingNew ? today : ParseJournalFileName(state_.Files.back().Name)->Date;
        if (StartsNewFile(length + pending.size(), before.size() + text.size(), date, today, limits_)) {
            written += pending.empty() ? ends.size() : WriteInto(pendingNew, pending, ends, today, notices, failed);
            if (failed)
                break;
            pending.clear();
            ends.clear();
            pendingNew = true;
            if constexpr (std::is_same_v<TLine, TKeyedLine>) {
                if (records) {
                    records->NewFile();
                    before.clear();
                    records->Before(line.Key, before);
                }
            }
        }
        pending += before;
        pending += text;
        ends.push_back(pending.size());
        if constexpr (std::is_same_v<TLine, TKeyedLine>) {
            if (records && line.Ends)
                records->Ended(line.Key, text);
        }
    }
    // A line of no bytes (its records in the file already) is written as it is.
    if (!failed)
        written += pending.empty() ? ends.size() : WriteInto(pendingNew, pending, ends, today, notices, failed);
    // What the disk refused is not in the file: every record is written again before the next lines.
    if (records && failed)
        records->NewFile();
    return lines.size() - written;
}

std::size_t TJournalWriter::Append(const std::vector<std::string>& lines, int today,
                                   std::vector<std::string>& notices) {
    return AppendLines(lines, today, notices, nullptr);
}

std::size_t TJournalWriter::Append(const std::vector<TKeyedLine>& lines, int today, std::vector<std::string>& notices,
                                   TFileRecords& records) {
    return AppendLines(lines, today, notices, &records);
}

void TJournalWriter::DeleteBeyondCount() {
    while (state_.Files.size() > std::max<std::uint32_t>(limits_.FileCount, 1)) {
        const std::string& oldest = state_.Files.front().Name;
        if (!disk_.Delete(oldest) && disk_.Exists(oldest))
            break;  // held open by someone else: tried again at the next file
        std::lock_guard<std::mutex> lock(mutex_);
        state_.Files.erase(state_.Files.begin());
    }
}

void TJournalWriter::SaveState() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text = FormatJournalState(state_);
    }
    stateSaveFailed_ = !disk_.WriteState(text);
}

void TJournalWriter::Close() {
    if (open_) {
        disk_.Flush();
        disk_.Close();
        open_ = false;
    }
    SaveState();
}

std::vector<TJournalStateFile> TJournalWriter::Files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.Files;
}

}  // namespace tamo
