#include "JournalFiles.h"

#include <algorithm>

#include "tamo/wire/JournalListing.h"

namespace tamo::journal {
namespace {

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
    // The journal says what the user's programs did: only the user (and SYSTEM) may read or change it,
    // as with the broker's pipe and the monitor's claim. The files inside inherit that.
    TOwnerOnlySecurity security;
    std::string why;
    if (!security.MakeForFolder(why)) {
        error = ERROR_INVALID_SECURITY_DESCR;
        return false;
    }
    if (::CreateDirectoryA(folder.c_str(), security.Attributes()) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    error = ::GetLastError();
    return false;
}

TWin32JournalDisk::TWin32JournalDisk(std::string folder) : folder_(std::move(folder)) {
    std::string why;
    security_.Make(why);  // without it (no user to name), the folder's own security applies
}

bool TWin32JournalDisk::OpenFile(const std::string& name, DWORD disposition) {
    file_.Reset();
    // Shared for reading and deleting: the forwarder reads the files while they are written, and an
    // old file may be deleted while it is still being read. Nobody else writes it meanwhile.
    file_.Reset(::CreateFileA(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              security_.Attributes(), disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file_);
}

TJournalDisk::TCreated TWin32JournalDisk::CreateNew(const std::string& name, std::string_view bytes,
                                                    std::uint64_t& written) {
    // Written under a name of the journal's own first and then moved to its own name, so that a full
    // disk never leaves an empty file there, nor one cut in the middle of a line. One left by a crash
    // is made again from nothing, with the journal's own security.
    const std::string temporary = PathOf(kNewFileName);
    ::DeleteFileA(temporary.c_str());
    if (!OpenFile(kNewFileName, CREATE_NEW))
        return TCreated::Failed;
    written = WholeLinesLength(bytes.substr(0, static_cast<std::size_t>(Write(bytes))));
    if (written == 0 || !Truncate(written)) {
        file_.Reset();
        ::DeleteFileA(temporary.c_str());
        return TCreated::Failed;
    }
    // Never over an existing file; the open handle shares deleting, so the file moves with it open.
    if (!::MoveFileExA(temporary.c_str(), PathOf(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        file_.Reset();
        ::DeleteFileA(temporary.c_str());
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? TCreated::Exists : TCreated::Failed;
    }
    return TCreated::Created;
}

bool TWin32JournalDisk::OpenExisting(const std::string& name, std::uint64_t& length) {
    if (!OpenFile(name, OPEN_EXISTING))
        return false;
    LARGE_INTEGER end{};
    if (!TrimPartialLine(file_.Get(), length) || !::SetFilePointerEx(file_.Get(), end, nullptr, FILE_END)) {
        file_.Reset();
        return false;
    }
    return true;
}

std::uint64_t TWin32JournalDisk::Write(std::string_view bytes) {
    // One write for a run of whole lines: a process that is killed leaves it written or not at all,
    // and a partial line the system might still leave is trimmed at the next start.
    DWORD written = 0;
    if (!::WriteFile(file_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return std::min<std::uint64_t>(written, bytes.size());
    return written;
}

bool TWin32JournalDisk::Truncate(std::uint64_t length) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFilePointerEx(file_.Get(), position, nullptr, FILE_BEGIN) && ::SetEndOfFile(file_.Get());
}

void TWin32JournalDisk::Flush() {
    if (file_)
        ::FlushFileBuffers(file_.Get());
}

void TWin32JournalDisk::Close() {
    file_.Reset();
}

bool TWin32JournalDisk::Delete(const std::string& name) {
    return ::DeleteFileA(PathOf(name).c_str()) != FALSE;
}

bool TWin32JournalDisk::Exists(const std::string& name) {
    return ::GetFileAttributesA(PathOf(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> TWin32JournalDisk::ListJournalNames() {
    return FindJournalFiles(PathOf("tamowatch-*.jsonl"));
}

std::optional<std::string> TWin32JournalDisk::ReadState() {
    tamo::TUniqueKernelHandle file(::CreateFileA(PathOf(kJournalStateFileName).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
    std::string text;
    char block[4096];
    DWORD read = 0;
    while (text.size() < 1024 * 1024 && ::ReadFile(file.Get(), block, sizeof block, &read, nullptr) && read > 0)
        text.append(block, read);
    return text;
}

bool TWin32JournalDisk::WriteState(const std::string& text) {
    // Written beside and moved over the old one, so the state is always whole.
    const std::string path = PathOf(kJournalStateFileName);
    const std::string temporary = path + ".new";
    {
        tamo::TUniqueKernelHandle file(::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, security_.Attributes(),
                                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || !::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || !::FlushFileBuffers(file.Get())) {
            file.Reset();
            ::DeleteFileA(temporary.c_str());
            return false;
        }
    }
    return ::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool TJournalFiles::Open(std::string& problem, std::vector<std::string>& notices) {
    DWORD error = 0;
    if (!CreateFolders(folder_, error)) {
        problem = "the journal's folder \"" + folder_ + "\" cannot be created (error " + std::to_string(error) + ")";
        return false;
    }
    const DWORD attributes = ::GetFileAttributesA(folder_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem =
            "the journal's folder \"" + folder_ + "\" cannot be used (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    writer_.Open(UtcDate(UtcNowMs()), notices);
    return true;
}

std::size_t TJournalFiles::Append(const std::vector<TKeyedLine>& lines, std::int64_t nowMs,
                                  std::vector<std::string>& notices, TFileRecords& records) {
    const std::size_t unwritten = writer_.Append(lines, UtcDate(nowMs), notices, records);
    // Whole lines are with the system once written, whatever happens to this process; flushing to
    // the disk as well guards against the system going down, and costs too much to do for every few
    // events.
    if (::GetTickCount64() - lastFlush_ >= kFlushMs) {
        disk_.Flush();
        lastFlush_ = ::GetTickCount64();
    }
    return unwritten;
}

}  // namespace tamo::journal
