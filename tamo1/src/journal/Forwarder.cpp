#include "Forwarder.h"

#include <ws2tcpip.h>

#include <algorithm>

#include "JournalFiles.h"

namespace tamo::journal {
namespace {

constexpr DWORD kSliceMs = 50;  // waits on the socket look at the stop event this often

// The one owner of a socket.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(SOCKET socket) : socket_(socket) {}
    ~TSocket() { Reset(); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    TSocket(TSocket&& other) noexcept : socket_(other.Release()) {}
    TSocket& operator=(TSocket&& other) noexcept {
        if (this != &other) {
            Reset();
            socket_ = other.Release();
        }
        return *this;
    }
    SOCKET Get() const { return socket_; }
    explicit operator bool() const { return socket_ != INVALID_SOCKET; }
    SOCKET Release() { return std::exchange(socket_, INVALID_SOCKET); }
    void Reset() {
        if (socket_ != INVALID_SOCKET)
            ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// Whether `socket` becomes readable (or writable) within `ms`.
bool WaitSocket(SOCKET socket, bool forWrite, DWORD ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval timeout{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
    return ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &timeout) > 0;
}

std::string HostName() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (::GetComputerNameExA(ComputerNameDnsHostname, name, &size) && size > 0)
        return name;
    size = sizeof name;
    if (::GetComputerNameA(name, &size))
        return name;
    return {};
}

std::string PathOf(const std::string& folder, const char* name) {
    return folder + "\\" + name;
}

bool FileNameBefore(const std::string& a, const std::string& b) {
    const auto x = ParseJournalFileName(a);
    const auto y = ParseJournalFileName(b);
    if (!x || !y)
        return a < b;
    return x->Date != y->Date ? x->Date < y->Date : x->Sequence < y->Sequence;
}

}  // namespace

TForwarder::TForwarder(std::string folder, TCollectorAddress collector, TForwardCursor start, TNoticeSink notice)
    : folder_(std::move(folder)),
      collector_(std::move(collector)),
      notice_(std::move(notice)),
      hostName_(HostName()),
      processId_(::GetCurrentProcessId()),
      wake_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      stop_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (!start.File.empty())
        confirmed_ = start;
}

TForwarder::~TForwarder() {
    Stop();
}

void TForwarder::Start() {
    LoadCursor();
    SaveCursor();
    thread_ = std::thread([this] { Run(); });
}

void TForwarder::Stop() {
    if (!thread_.joinable())
        return;
    // First a chance to send what the journal has and have it confirmed, so that a monitor that
    // stops does not send it again at its next start; then a firm stop.
    finishing_ = true;
    Notify();
    const ULONGLONG deadline = ::GetTickCount64() + kFinishMs;
    while (!finished_ && ::GetTickCount64() < deadline) ::Sleep(10);
    ::SetEvent(stop_.Get());
    thread_.join();
}

void TForwarder::LoadCursor() {
    TUniqueKernelHandle file(::CreateFileA(PathOf(folder_, kCursorFileName).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    char text[512];
    DWORD read = 0;
    if (!::ReadFile(file.Get(), text, sizeof text, &read, nullptr))
        return;
    if (const auto cursor = ParseForwardCursor(std::string_view(text, read)))
        confirmed_ = *cursor;
    else if (notice_)
        notice_(std::string("the forwarder's cursor \"") + kCursorFileName +
                "\" cannot be read; forwarding goes on from the journal's end");
}

void TForwarder::SaveCursor() {
    if (!confirmed_)
        return;
    // Written beside and moved over the old one, so the cursor is always one whole line.
    const std::string path = PathOf(folder_, kCursorFileName);
    const std::string temporary = path + ".new";
    const std::string text = FormatForwardCursor(*confirmed_);
    {
        TUniqueKernelHandle file(
            ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || !::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size())
            return;
        ::FlushFileBuffers(file.Get());
    }
    ::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool TForwarder::ReadLines(TForwardCursor& cursor, std::string& lines) {
    const std::vector<std::string> files = ListJournalFiles(folder_);
    if (files.empty())
        return false;
    bool moved = false;
    if (cursor.File.empty() || std::find(files.begin(), files.end(), cursor.File) == files.end()) {
        // Not begun yet, or the file was deleted (the count limit) before it was all sent.
        const auto next = std::find_if(files.begin(), files.end(), [&](const std::string& name) {
            return cursor.File.empty() || FileNameBefore(cursor.File, name);
        });
        if (next == files.end())
            return false;
        if (!cursor.File.empty() && notice_)
            notice_("the collector was away longer than the journal keeps its files: events from " + cursor.File +
                    " on were not forwarded");
        cursor = {*next, 0};
        moved = true;
    }
    std::string buffer;
    for (;;) {
        const bool newest = cursor.File == files.back();
        TUniqueKernelHandle file(::CreateFileA((folder_ + "\\" + cursor.File).c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return moved || !lines.empty();
        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(cursor.Offset);
        const std::size_t room = kBatchBytes - std::min(kBatchBytes, lines.size());
        if (room == 0)
            return true;
        buffer.resize(room);
        DWORD read = 0;
        if (!::SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN) ||
            !::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(room), &read, nullptr))
            return moved || !lines.empty();
        const std::size_t whole = WholeLinesLength(std::string_view(buffer.data(), read));
        lines.append(buffer.data(), whole);
        cursor.Offset += whole;
        if (read == room)
            return true;  // the batch is full
        if (newest)
            return moved || whole > 0 || !lines.empty();
        // A file with a newer one after it is complete (a bit of a line a failed write left at its end
        // is passed over): go on with the next.
        const auto next = std::find(files.begin(), files.end(), cursor.File) + 1;
        cursor = {*next, 0};
        moved = true;
    }
}

SOCKET TForwarder::Connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(collector_.Port);
    if (::getaddrinfo(collector_.Host.c_str(), port.c_str(), &hints, &found) != 0)
        return INVALID_SOCKET;
    TSocket connected;
    for (addrinfo* address = found; address && !connected; address = address->ai_next) {
        TSocket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (!socket)
            continue;
        u_long nonBlocking = 1;
        ::ioctlsocket(socket.Get(), FIONBIO, &nonBlocking);
        if (::connect(socket.Get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 &&
            ::WSAGetLastError() != WSAEWOULDBLOCK)
            continue;
        bool writable = false;
        for (DWORD waited = 0; waited < kConnectMs && !Stopping(); waited += kSliceMs)
            if ((writable = WaitSocket(socket.Get(), true, kSliceMs)))
                break;
        int error = 0;
        int size = sizeof error;
        if (writable && ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
            error == 0)
            connected = std::move(socket);
    }
    ::freeaddrinfo(found);
    return connected.Release();
}

bool TForwarder::PeerClosed(SOCKET socket) {
    // A collector sends nothing; a readable socket means it has closed or reset the connection (what it
    // still had unread is then lost, and the batch has to go again).
    while (WaitSocket(socket, false, 0)) {
        char scratch[256];
        const int got = ::recv(socket, scratch, sizeof scratch, 0);
        if (got <= 0)
            return true;
    }
    return false;
}

bool TForwarder::SendAll(SOCKET socket, const std::string& bytes) {
    std::size_t sent = 0;
    ULONGLONG lastProgress = ::GetTickCount64();
    while (sent < bytes.size()) {
        if (Stopping() || PeerClosed(socket))
            return false;
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 64 * 1024));
        const int done = ::send(socket, bytes.data() + sent, chunk, 0);
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
            lastProgress = ::GetTickCount64();
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        // A slow collector: wait for room. One that takes nothing for long is taken for gone (a host
        // that vanished from the network never resets the connection) and is connected to again.
        if (::GetTickCount64() - lastProgress >= kStalledMs)
            return false;
        WaitSocket(socket, true, kSliceMs);
    }
    return true;
}

bool TForwarder::AwaitPeerClose(SOCKET socket) {
    for (DWORD waited = 0; waited < kConfirmMs && !Stopping(); waited += kSliceMs) {
        if (!WaitSocket(socket, false, kSliceMs))
            continue;
        char scratch[256];
        const int got = ::recv(socket, scratch, sizeof scratch, 0);
        if (got > 0)
            continue;
        if (got < 0)
            return false;  // reset: something it had not read was thrown away
        // Closed after our end of stream. A reset that follows at once says our last bytes came after it
        // had already closed.
        ::Sleep(20);
        int error = 0;
        int size = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
            return false;
        return error == 0;
    }
    return false;
}

TForwarder::TBatch TForwarder::SendBatch() {
    TForwardCursor cursor = confirmed_.value_or(TForwardCursor{});
    std::string lines;
    if (!ReadLines(cursor, lines))
        return TBatch::Nothing;
    if (lines.empty()) {
        confirmed_ = cursor;
        SaveCursor();
        return TBatch::Nothing;
    }
    TSocket socket(Connect());
    if (!socket) {
        if (!collectorAwaySaid_ && notice_) {
            collectorAwaySaid_ = true;
            notice_("the collector " + collector_.Host + ":" + std::to_string(collector_.Port) +
                    " cannot be reached; events wait in the journal until it can");
        }
        return Stopping() ? TBatch::Stopped : TBatch::Failed;
    }
    const ULONGLONG started = ::GetTickCount64();
    std::size_t total = 0;
    for (;;) {
        std::string frames;
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = lines.find('\n', at);
            const std::string_view line(lines.data() + at, end - at);
            at = end + 1;
            if (const auto message = SyslogMessageOfJournalLine(line, hostName_, processId_))
                frames += OctetCountedFrame(FormatSyslogMessage(*message));
        }
        if (!SendAll(socket.Get(), frames))
            return Stopping() ? TBatch::Stopped : TBatch::Failed;
        total += lines.size();
        lines.clear();
        // Keep the connection for what follows at once, up to the batch's bounds.
        if (total >= kBatchBytes || ::GetTickCount64() - started >= kBatchMs)
            break;
        // A pause between reads, so a steady stream of events is sent in few large pieces.
        ::WaitForSingleObject(stop_.Get(), kGatherMs);
        if (!ReadLines(cursor, lines) || lines.empty())
            break;
    }
    ::shutdown(socket.Get(), SD_SEND);
    if (!AwaitPeerClose(socket.Get()))
        return Stopping() ? TBatch::Stopped : TBatch::Failed;
    confirmed_ = cursor;
    SaveCursor();
    if (collectorAwaySaid_ && notice_) {
        collectorAwaySaid_ = false;
        notice_("the collector " + collector_.Host + ":" + std::to_string(collector_.Port) +
                " is back; what waited in the journal is being sent");
    }
    return TBatch::Confirmed;
}

void TForwarder::Run() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        finished_ = true;
        return;
    }
    DWORD retryMs = kRetryMinMs;
    for (;;) {
        const TBatch result = SendBatch();
        if (result == TBatch::Stopped || Stopping())
            break;
        if (result == TBatch::Confirmed) {
            retryMs = kRetryMinMs;
            continue;
        }
        if (finishing_)
            break;  // caught up, or the collector is away: the rest waits for the next start
        if (result == TBatch::Nothing) {
            const HANDLE events[] = {stop_.Get(), wake_.Get()};
            ::WaitForMultipleObjects(2, events, FALSE, 1000);
            continue;
        }
        ::WaitForSingleObject(stop_.Get(), retryMs);  // the collector is away or refused the batch
        retryMs = std::min(retryMs * 2, kRetryMaxMs);
    }
    finished_ = true;
    ::WSACleanup();
}

}  // namespace tamo::journal
