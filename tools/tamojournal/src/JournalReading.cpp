#include "JournalReading.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "tamo/JournalFormat.h"
#include "tamo/JournalWriter.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/JournalListing.h"

namespace tamo::journal {
namespace {

constexpr DWORD kReadChunk = 1 << 20;
constexpr std::size_t kFlushBytes = 1 << 20;

std::string PathOf(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    while (text.size() < (1u << 24) && ::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    return text;
}

}  // namespace

// The journal's own files, as its state lists them: oldest first, each but the one being written read
// only as far as the journal wrote it; a journal-like file it did not write is left out. Without a
// state (a journal from before it kept one), every journal-like file of the folder.
std::vector<TJournalReading::TFile> TJournalReading::JournalFiles(const std::string& folder) {
    std::vector<TFile> files;
    const std::optional<std::string> text = ReadSmallFile(PathOf(folder, kJournalStateFileName));
    const std::optional<TJournalState> state = text ? ParseJournalState(*text) : std::nullopt;
    if (text && !state && !stateReported_) {
        std::fprintf(stderr,
                     "tamojournal: %s cannot be read as the journal's list of its files; reading every "
                     "journal file of the folder\n",
                     PathOf(folder, kJournalStateFileName).c_str());
        stateReported_ = true;
    }
    if (!state) {
        for (std::string& name : FindJournalFiles(PathOf(folder, "tamowatch-*.jsonl")))
            files.push_back({std::move(name), std::nullopt});
        return files;
    }
    for (std::size_t i = 0; i < state->Files.size(); ++i)
        files.push_back({state->Files[i].Name, i + 1 < state->Files.size()
                                                   ? std::optional<std::uint64_t>(state->Files[i].Length)
                                                   : std::nullopt});
    for (const std::string& name : state->Foreign)
        if (foreignReported_.insert(name).second)
            std::fprintf(stderr, "tamojournal: %s in the journal's folder was not written by the journal; left out\n",
                         name.c_str());
    return files;
}

namespace {

// Whether file name `a` comes before `b` in the journal's order.
bool Before(const std::string& a, const std::string& b) {
    const auto x = ParseJournalFileName(a);
    const auto y = ParseJournalFileName(b);
    return x && y && (x->Date < y->Date || (x->Date == y->Date && x->Sequence < y->Sequence));
}

std::uint64_t SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

TJournalReading::TJournalReading(TJournalPrinter& printer) : printer_(printer) {}

bool TJournalReading::ReadFrom(const std::string& path, std::uint64_t& offset, bool reportMissing,
                               std::optional<std::uint64_t> limit) {
    // Shared for writing and deleting: the library writes the newest file, and deletes the oldest ones
    // when there are too many, while they are read.
    TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (!reportMissing && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return true;
        std::fprintf(stderr, "tamojournal: cannot read %s: %s\n", path.c_str(), Win32ErrorText(error).c_str());
        return false;
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN))
        return false;
    std::string buffer(kReadChunk, '\0');
    splitter_.Clear();
    std::uint64_t taken = offset;
    for (;;) {
        DWORD want = kReadChunk;
        if (limit) {
            if (taken >= *limit)
                break;
            want = static_cast<DWORD>(std::min<std::uint64_t>(want, *limit - taken));
        }
        DWORD read = 0;
        if (!::ReadFile(file.Get(), buffer.data(), want, &read, nullptr)) {
            std::fprintf(stderr, "tamojournal: cannot read %s: %s\n", path.c_str(),
                         Win32ErrorText(::GetLastError()).c_str());
            return false;
        }
        if (read == 0)
            break;
        splitter_.Feed(std::string_view(buffer.data(), read),
                       [&](std::string_view line) { printer_.Take(line, out_); });
        taken += read;
        if (out_.size() >= kFlushBytes && !Flush())
            return true;
    }
    // A line still being written is read again, whole, next time.
    offset = taken - splitter_.Pending();
    splitter_.Clear();
    return true;
}

void TJournalReading::ReportFile(const std::string& path) {
    for (const std::string& notice : printer_.TakeNotices())
        std::fprintf(stderr, "tamojournal: the journal says at %s\n", notice.c_str());
    const std::uint64_t unreadable = printer_.Unreadable() - unreadableBefore_;
    unreadableBefore_ = printer_.Unreadable();
    if (unreadable > 0)
        std::fprintf(stderr, "tamojournal: %s: %llu lines that are no journal lines were left out\n", path.c_str(),
                     static_cast<unsigned long long>(unreadable));
}

bool TJournalReading::Flush() {
    if (outputClosed_)
        return false;
    if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size())
        outputClosed_ = true;
    out_.clear();
    if (std::fflush(stdout) != 0)
        outputClosed_ = true;
    return !outputClosed_;
}

bool TJournalReading::ReadFiles(const std::vector<std::string>& paths) {
    bool ok = true;
    for (const std::string& path : paths) {
        std::uint64_t offset = 0;
        ok = ReadFrom(path, offset, true) && ok;
        ReportFile(path);
        if (!Flush())
            return ok;
    }
    printer_.EndTail(out_);
    Flush();
    return ok;
}

bool TJournalReading::ReadFolder(const std::string& folder) {
    if (!IsFolder(folder)) {
        std::fprintf(stderr,
                     "tamojournal: there is no journal folder %s ('tamojournal settings' shows the journal's)\n",
                     folder.c_str());
        return false;
    }
    for (const TFile& file : JournalFiles(folder)) {
        const std::string path = PathOf(folder, file.Name);
        std::uint64_t offset = 0;
        if (!ReadFrom(path, offset, false, file.Limit))  // a file deleted since the listing is no error
            return false;
        ReportFile(path);
        if (!Flush())
            return true;
    }
    printer_.EndTail(out_);
    Flush();
    return true;
}

bool TJournalReading::Follow(const std::string& folder, bool fromStart, DWORD pollMs) {
    if (!IsFolder(folder)) {
        std::fprintf(stderr,
                     "tamojournal: there is no journal folder %s ('tamojournal settings' shows the journal's)\n",
                     folder.c_str());
        return false;
    }
    // Where reading goes on: a file and the offset of its first line not yet read. The library writes
    // whole lines, so a file's size is where its next line will start.
    std::optional<std::string> current;
    std::uint64_t offset = 0;
    if (!fromStart) {
        const std::vector<TFile> files = JournalFiles(folder);
        if (!files.empty()) {
            current = files.back().Name;
            offset = SizeOf(PathOf(folder, *current));
        }
    }
    if (current)
        std::fprintf(stderr, "tamojournal: following the journal in %s from the end of %s (Ctrl+C ends)\n",
                     folder.c_str(), current->c_str());
    else
        std::fprintf(stderr, "tamojournal: following the journal in %s (Ctrl+C ends)\n", folder.c_str());
    std::fflush(stderr);
    for (;;) {
        // The file being read comes first in the list while it is there (read to its end), then the
        // newer ones from their start; one deleted meanwhile is simply gone.
        for (const TFile& file : JournalFiles(folder)) {
            if (current && Before(file.Name, *current))
                continue;
            if (!current || file.Name != *current) {
                current = file.Name;
                offset = 0;
            }
            if (!ReadFrom(PathOf(folder, file.Name), offset, false, file.Limit))
                return false;
        }
        if (current)
            ReportFile(PathOf(folder, *current));
        printer_.EndTail(out_);  // the tail of what was there at the start; each later event as it comes
        if (!Flush())
            return true;  // nobody reads any more
        ::Sleep(pollMs);
    }
}

}  // namespace tamo::journal
