#include "JournalFiles.h"

#include <algorithm>

namespace tamo::journal {
namespace {

std::string PathOf(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

// Cuts a file back to the end of its last whole line: a crash in the middle of a write may have left
// part of one. Reads backwards from the end in blocks.
bool TrimPartialLine(HANDLE file, std::uint64_t& size) {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(file, &length))
        return false;
    std::uint64_t end = static_cast<std::uint64_t>(length.QuadPart);
    std::uint64_t keep = 0;
    char block[4096];
    for (std::uint64_t at = end; at > 0;) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(sizeof block, at));
        at -= chunk;
        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(at);
        DWORD read = 0;
        if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) ||
            !::ReadFile(file, block, chunk, &read, nullptr) || read != chunk)
            return false;
        const std::size_t whole = WholeLinesLength(std::string_view(block, chunk));
        if (whole > 0) {
            keep = at + whole;
            break;
        }
    }
    if (keep != end) {
        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(keep);
        if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
            return false;
    }
    size = keep;
    return true;
}

}  // namespace

std::int64_t UtcNowMs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;  // 1601 to 1970
}

std::vector<std::string> ListJournalFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(PathOf(folder, "tamowatch-*.jsonl").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.emplace_back(found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return SortJournalFiles(names);
}

bool CreateFolders(const std::string& folder, DWORD& error) {
    error = ERROR_SUCCESS;
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return true;
        error = ERROR_DIRECTORY;
        return false;
    }
    const std::size_t slash = folder.find_last_of("\\/");
    if (slash != std::string::npos && slash > 0 && folder[slash - 1] != ':' && folder[slash - 1] != '\\') {
        if (!CreateFolders(folder.substr(0, slash), error))
            return false;
    }
    if (::CreateDirectoryA(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    error = ::GetLastError();
    return false;
}

bool TJournalFiles::Open(std::string& problem) {
    DWORD error = 0;
    if (!CreateFolders(folder_, error)) {
        problem = "the journal's folder \"" + folder_ + "\" cannot be created (error " + std::to_string(error) + ")";
        return false;
    }
    const std::vector<std::string> files = ListJournalFiles(folder_);
    const int today = UtcDate(UtcNowMs());
    if (!files.empty()) {
        const TJournalFileName newest = *ParseJournalFileName(files.back());
        if (OpenFile(newest, false) && !StartsNewFile(size_, 0, newest.Date, today, limits_))
            return true;
    }
    if (StartNextFile(today))
        return true;
    problem =
        "the journal's folder \"" + folder_ + "\" cannot be written (error " + std::to_string(::GetLastError()) + ")";
    return false;
}

bool TJournalFiles::OpenFile(const TJournalFileName& name, bool create) {
    file_.Reset();
    current_.reset();
    // Shared for reading and deleting: the forwarder reads the files while they are written, and an
    // old file may be deleted while it is still being read.
    tamo::TUniqueKernelHandle file(::CreateFileA(PathOf(folder_, JournalFileName(name)).c_str(),
                                                 GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                 nullptr, create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));
    if (!file)
        return false;
    std::uint64_t size = 0;
    if (!TrimPartialLine(file.Get(), size))
        return false;
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(file.Get(), end, nullptr, FILE_END))
        return false;
    file_ = std::move(file);
    current_ = name;
    size_ = size;
    return true;
}

bool TJournalFiles::StartNextFile(int today) {
    // Names already taken (by a file made while this one was written, say) are passed over.
    std::optional<TJournalFileName> after = current_;
    const std::vector<std::string> files = ListJournalFiles(folder_);
    if (!files.empty()) {
        const TJournalFileName newest = *ParseJournalFileName(files.back());
        if (!after || newest.Date > after->Date || (newest.Date == after->Date && newest.Sequence > after->Sequence))
            after = newest;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const TJournalFileName next = NextJournalFile(after, today);
        if (OpenFile(next, true)) {
            DeleteBeyondCount();
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            return false;
        after = next;
    }
    return false;
}

void TJournalFiles::DeleteBeyondCount() {
    for (const auto& name : FilesBeyondCount(ListJournalFiles(folder_), limits_.FileCount))
        ::DeleteFileA(PathOf(folder_, name).c_str());
}

bool TJournalFiles::WriteBytes(const std::string& bytes) {
    // One write for a run of whole lines: a process that is killed leaves it written or not at all,
    // and a partial line the system might still leave is trimmed at the next start.
    DWORD written = 0;
    if (!::WriteFile(file_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        size_ += written;
        return false;
    }
    size_ += written;
    return true;
}

bool TJournalFiles::Append(const std::vector<std::string>& lines, std::int64_t nowMs, std::size_t& unwritten) {
    unwritten = 0;
    const int today = UtcDate(nowMs);
    std::string pending;
    std::size_t pendingLines = 0;
    std::size_t done = 0;
    bool ok = true;
    for (const auto& line : lines) {
        if (!file_ || StartsNewFile(size_ + pending.size(), line.size(), current_->Date, today, limits_)) {
            if (file_ && !pending.empty()) {
                if (!WriteBytes(pending)) {
                    ok = false;
                    break;
                }
                done += pendingLines;
            }
            pending.clear();
            pendingLines = 0;
            if (file_)
                ::FlushFileBuffers(file_.Get());
            if (!StartNextFile(today)) {
                ok = false;
                break;
            }
        }
        pending += line;
        ++pendingLines;
    }
    if (ok && !pending.empty()) {
        if (WriteBytes(pending))
            done += pendingLines;
        else
            ok = false;
    }
    // Whole lines are with the system once written, whatever happens to this process; flushing to
    // the disk as well guards against the system going down, and costs too much to do for every few
    // events.
    if (file_ && ::GetTickCount64() - lastFlush_ >= kFlushMs) {
        ::FlushFileBuffers(file_.Get());
        lastFlush_ = ::GetTickCount64();
    }
    unwritten = lines.size() - done;
    if (!ok) {
        // Whatever went wrong (a full disk, a folder taken away), the next batch starts a new file,
        // so a line cut short here stays at the end of a file that is never appended to again.
        file_.Reset();
        current_.reset();
    }
    return ok;
}

}  // namespace tamo::journal
