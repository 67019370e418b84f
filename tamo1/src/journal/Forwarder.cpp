#include "Forwarder.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <memory>

#include "JournalFiles.h"
#include "TlsClient.h"
#include "tamo/ProcessRecord.h"
#include "tamo/wire/TlsTrust.h"

namespace tamo::journal {
namespace {

// The monitor's own key, for the journal's own lines at the collector.
std::string OwnProcessKey() {
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return ProcessKey(::GetCurrentProcessId(), (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime);
}

constexpr DWORD kSendWaitMs = 1000;  // a send that waits for room looks at its progress this often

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

// One connection to the collector: the socket, the event its network events set, and what they said.
struct TForwarder::TConnection {
    TUniqueKernelHandle Event{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    TSocket Socket;  // closed before its event
    long Seen = 0;   // FD_ bits recorded and not yet taken
    int ConnectError = 0;
    int CloseError = 0;
    std::unique_ptr<TTlsClient> Tls;  // a tls:// collector's session, from the first handshake message on
    std::string Incoming;             // what the collector sent over TLS and is not taken yet
    bool Secured = false;             // the handshake is done: what comes now are records
};

TForwarder::TForwarder(std::string folder, TCollectorAddress collector, TForwardCursor start, TFileList files,
                       TNoticeSink notice)
    : folder_(std::move(folder)),
      collector_(std::move(collector)),
      files_(std::move(files)),
      notice_(std::move(notice)),
      hostName_(HostName()),
      processId_(::GetCurrentProcessId()),
      ownKey_(OwnProcessKey()),
      wake_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      stop_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    std::string why;
    security_.Make(why);  // without it, the folder's own security applies
    if (!start.File.empty())
        confirmed_ = start;
}

TForwarder::~TForwarder() {
    Stop();
}

void TForwarder::UseTls(std::string caFile, std::string clientThumbprint) {
    tls_ = true;
    caFile_ = std::move(caFile);
    clientThumbprint_ = std::move(clientThumbprint);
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
    const auto cursor = ParseForwardCursor(std::string_view(text, read));
    if (!cursor) {
        if (notice_)
            notice_(std::string("the forwarder's cursor \"") + kCursorFileName +
                    "\" cannot be read; forwarding goes on from the journal's end");
        return;
    }
    // It must point into what the journal wrote, or before it (to a file the count limit took away).
    const std::vector<TJournalStateFile> files = files_();
    const auto entry = std::find_if(files.begin(), files.end(),
                                    [&](const TJournalStateFile& written) { return written.Name == cursor->File; });
    const bool valid = entry != files.end() ? cursor->Offset <= entry->Length
                                            : !files.empty() && FileNameBefore(cursor->File, files.front().Name);
    if (valid) {
        confirmed_ = *cursor;
    } else if (notice_) {
        notice_(std::string("the forwarder's cursor \"") + kCursorFileName + "\" names " + cursor->File +
                ", which the journal did not write that far; forwarding goes on from the journal's end");
    }
}

void TForwarder::SaveCursor() {
    if (!confirmed_)
        return;
    // Written beside and moved over the old one, so the cursor is always one whole line.
    const std::string path = PathOf(folder_, kCursorFileName);
    const std::string temporary = path + ".new";
    const std::string text = FormatForwardCursor(*confirmed_);
    {
        TUniqueKernelHandle file(::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, security_.Attributes(),
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || !::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size())
            return;
        ::FlushFileBuffers(file.Get());
    }
    ::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool TForwarder::ReadLines(TForwardCursor& cursor, std::string& lines) {
    const std::vector<TJournalStateFile> files = files_();
    if (files.empty())
        return false;
    const auto position = [&] {
        return std::find_if(files.begin(), files.end(),
                            [&](const TJournalStateFile& file) { return file.Name == cursor.File; });
    };
    bool moved = false;
    if (cursor.File.empty() || position() == files.end()) {
        // Not begun yet, or the file was deleted (the count limit) before it was all sent.
        const auto next = std::find_if(files.begin(), files.end(), [&](const TJournalStateFile& file) {
            return cursor.File.empty() || FileNameBefore(cursor.File, file.Name);
        });
        if (next == files.end())
            return false;
        if (!cursor.File.empty() && notice_)
            notice_("the collector was away longer than the journal keeps its files: events from " + cursor.File +
                    " on were not forwarded");
        cursor = {next->Name, 0};
        moved = true;
    }
    std::string buffer;
    for (;;) {
        const auto file = position();
        const bool newest = file + 1 == files.end();
        // As far as the journal wrote it, which is always whole lines: bytes beyond that are not its.
        const std::uint64_t available = file->Length - std::min(file->Length, cursor.Offset);
        const std::size_t room = kBatchBytes - std::min(kBatchBytes, lines.size());
        if (room == 0)
            return true;
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(room, available));
        DWORD read = 0;
        if (wanted > 0) {
            TUniqueKernelHandle handle(::CreateFileA((folder_ + "\\" + cursor.File).c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!handle)
                return moved || !lines.empty();
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(cursor.Offset);
            buffer.resize(wanted);
            if (!::SetFilePointerEx(handle.Get(), at, nullptr, FILE_BEGIN) ||
                !::ReadFile(handle.Get(), buffer.data(), wanted, &read, nullptr))
                return moved || !lines.empty();
        }
        const std::size_t whole = WholeLinesLength(std::string_view(buffer.data(), read));
        lines.append(buffer.data(), whole);
        cursor.Offset += whole;
        if (wanted == room)
            return true;  // the batch is full
        if (newest || read < wanted)
            return moved || whole > 0 || !lines.empty();
        // A file with a newer one after it is complete: go on with the next.
        cursor = {(file + 1)->Name, 0};
        moved = true;
    }
}

bool TForwarder::Connect(TConnection& connection) {
    refusal_.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(collector_.Port);
    if (::getaddrinfo(collector_.Host.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    bool connected = false;
    for (addrinfo* address = found; address && !connected && !Stopping(); address = address->ai_next) {
        connection.Socket = TSocket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        connection.Seen = 0;
        ::ResetEvent(connection.Event.Get());
        // The event select also makes the socket non-blocking.
        if (!connection.Socket || !connection.Event ||
            ::WSAEventSelect(connection.Socket.Get(), connection.Event.Get(),
                             FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0)
            continue;
        if (::connect(connection.Socket.Get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 &&
            ::WSAGetLastError() != WSAEWOULDBLOCK)
            continue;
        connected = WaitFor(connection, FD_CONNECT, kConnectMs) && connection.ConnectError == 0;
    }
    ::freeaddrinfo(found);
    if (connected && tls_)
        connected = Secure(connection);
    if (!connected)
        connection.Socket.Reset();
    return connected;
}

bool TForwarder::Secure(TConnection& connection) {
    // The CA file and our certificate are looked at for each connection, so that a file put right
    // is used without a restart.
    std::string why;
    TUniqueCertStore caFile;
    if (!caFile_.empty() && !(caFile = LoadCaFile(caFile_, why))) {
        refusal_ = "was not trusted: " + why;
        return false;
    }
    TUniqueCertContext client;
    if (!clientThumbprint_.empty() && !(client = FindClientCertificate(clientThumbprint_, why))) {
        refusal_ = "cannot be used: " + why;
        return false;
    }
    connection.Tls = std::make_unique<TTlsClient>();
    std::string out;
    if (!connection.Tls->Begin(collector_.Host, client.Get(), out, why)) {
        refusal_ = "cannot be used: " + why;
        return false;
    }
    const ULONGLONG deadline = ::GetTickCount64() + kConnectMs;
    for (;;) {
        if (!out.empty() && !SendAll(connection, out))
            return false;
        out.clear();
        const TTlsClient::TStep step = connection.Tls->Handshake(connection.Incoming, out, why);
        if (step == TTlsClient::TStep::Done) {
            if (!out.empty() && !SendAll(connection, out))
                return false;
            break;
        }
        if (step == TTlsClient::TStep::Failed) {
            if (!out.empty())
                SendAll(connection, out);  // the alert that says why
            refusal_ = "cannot be used: " + why;
            return false;
        }
        if (!out.empty())
            continue;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline || !WaitFor(connection, FD_READ | FD_CLOSE, static_cast<DWORD>(deadline - now)) ||
            !Receive(connection))
            return false;  // silent or gone: as a collector that cannot be reached
    }
    connection.Secured = true;
    // Checked before a byte of the journal goes out; the session is then closed unused.
    if (const std::string problem = connection.Tls->CheckCollector(collector_.Host, caFile.Get()); !problem.empty()) {
        refusal_ = "was not trusted: " + problem;
        return false;
    }
    if (!refusalSaid_.empty() && notice_)
        notice_("the collector " + CollectorEndpointText(collector_) +
                " is trusted now; what waited in the journal is being sent");
    refusalSaid_.clear();
    return true;
}

bool TForwarder::Receive(TConnection& connection) {
    for (;;) {
        char scratch[16 * 1024];
        const int got = ::recv(connection.Socket.Get(), scratch, sizeof scratch, 0);
        if (got > 0) {
            connection.Incoming.append(scratch, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        connection.Seen &= ~FD_READ;
        return true;
    }
}

void TForwarder::SayRefused(const std::string& why) {
    if (why == refusalSaid_)
        return;
    refusalSaid_ = why;
    if (notice_)
        notice_("the collector " + CollectorEndpointText(collector_) + " " + why);
}

void TForwarder::Collect(TConnection& connection) {
    WSANETWORKEVENTS events{};
    if (::WSAEnumNetworkEvents(connection.Socket.Get(), connection.Event.Get(), &events) != 0)
        return;
    connection.Seen |= events.lNetworkEvents;
    if (events.lNetworkEvents & FD_CONNECT)
        connection.ConnectError = events.iErrorCode[FD_CONNECT_BIT];
    if (events.lNetworkEvents & FD_CLOSE)
        connection.CloseError = events.iErrorCode[FD_CLOSE_BIT];
}

bool TForwarder::WaitFor(TConnection& connection, long wanted, DWORD ms) {
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    for (;;) {
        Collect(connection);
        if (connection.Seen & wanted)
            return true;
        const ULONGLONG now = ::GetTickCount64();
        if (Stopping() || now >= deadline)
            return false;
        const HANDLE events[] = {stop_.Get(), connection.Event.Get()};
        ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(deadline - now));
    }
}

bool TForwarder::PeerClosed(TConnection& connection) {
    // A collector sends nothing; something to read means it has closed or reset the connection (what it
    // still had unread is then lost, and the batch has to go again).
    Collect(connection);
    if (!(connection.Seen & (FD_READ | FD_CLOSE)))
        return false;
    if (connection.Tls) {
        // Over TLS it may send session tickets; only its close, or a broken session, ends the batch.
        if (!Receive(connection))
            return true;
        if (connection.Secured && connection.Tls->Decrypt(connection.Incoming) != TTlsClient::TRead::Open)
            return true;
        return (connection.Seen & FD_CLOSE) != 0;
    }
    for (;;) {
        char scratch[256];
        const int got = ::recv(connection.Socket.Get(), scratch, sizeof scratch, 0);
        if (got > 0)
            continue;
        if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK)
            return true;
        connection.Seen &= ~FD_READ;
        return (connection.Seen & FD_CLOSE) != 0;
    }
}

bool TForwarder::SendAll(TConnection& connection, const std::string& bytes) {
    std::size_t sent = 0;
    ULONGLONG lastProgress = ::GetTickCount64();
    while (sent < bytes.size()) {
        if (Stopping() || PeerClosed(connection))
            return false;
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 64 * 1024));
        const int done = ::send(connection.Socket.Get(), bytes.data() + sent, chunk, 0);
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
            lastProgress = ::GetTickCount64();
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        // A slow collector: wait for room (the event says so once a send has had to wait). One that
        // takes nothing for long is taken for gone (a host that vanished from the network never resets
        // the connection) and is connected to again.
        connection.Seen &= ~FD_WRITE;
        if (::GetTickCount64() - lastProgress >= kStalledMs)
            return false;
        WaitFor(connection, FD_WRITE | FD_READ | FD_CLOSE, kSendWaitMs);
    }
    return true;
}

bool TForwarder::AwaitPeerClose(TConnection& connection) {
    const ULONGLONG deadline = ::GetTickCount64() + kConfirmMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline || !WaitFor(connection, FD_READ | FD_CLOSE, static_cast<DWORD>(deadline - now)))
            return false;
        char scratch[256];
        const int got = ::recv(connection.Socket.Get(), scratch, sizeof scratch, 0);
        if (got > 0)
            continue;
        if (got < 0) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                return false;  // reset: something it had not read was thrown away
            connection.Seen &= ~FD_READ;
            if ((connection.Seen & FD_CLOSE) && connection.CloseError != 0)
                return false;
            continue;
        }
        // Closed after our end of stream. A reset that follows at once says our last bytes came after it
        // had already closed.
        ::WaitForSingleObject(stop_.Get(), 20);
        Collect(connection);
        if ((connection.Seen & FD_CLOSE) && connection.CloseError != 0)
            return false;
        int error = 0;
        int size = sizeof error;
        if (::getsockopt(connection.Socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
            return false;
        return error == 0;
    }
}

TForwarder::TBatch TForwarder::SendBatch() {
    if (!confirmed_) {
        // The journal was empty when the forwarder started: it begins with the oldest file, and saves
        // so before the first batch, or a stop before that batch is confirmed would leave no cursor
        // and the next start would begin at the journal's end, past the batch.
        const std::vector<TJournalStateFile> files = files_();
        if (files.empty())
            return TBatch::Nothing;
        confirmed_ = TForwardCursor{files.front().Name, 0};
        SaveCursor();
    }
    TForwardCursor cursor = *confirmed_;
    std::string lines;
    if (!ReadLines(cursor, lines))
        return TBatch::Nothing;
    if (lines.empty()) {
        confirmed_ = cursor;
        SaveCursor();
        return TBatch::Nothing;
    }
    TConnection connection;
    if (!Connect(connection)) {
        if (!refusal_.empty()) {
            SayRefused(refusal_);
        } else if (!collectorAwaySaid_ && notice_) {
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
            if (const auto message = SyslogMessageOfJournalLine(line, hostName_, processId_, ownKey_))
                frames += OctetCountedFrame(FormatSyslogMessage(*message));
        }
        if (connection.Tls) {
            std::string records;
            if (!connection.Tls->Encrypt(frames, records))
                return Stopping() ? TBatch::Stopped : TBatch::Failed;
            frames = std::move(records);
        }
        if (!SendAll(connection, frames))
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
    if (connection.Tls) {
        const std::string close = connection.Tls->Shutdown();
        if (!close.empty() && !SendAll(connection, close))
            return Stopping() ? TBatch::Stopped : TBatch::Failed;
    }
    ::shutdown(connection.Socket.Get(), SD_SEND);
    if (!AwaitPeerClose(connection))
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
