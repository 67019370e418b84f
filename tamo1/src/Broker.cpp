#include "Broker.h"

#include <cstring>
#include <iterator>

#include "ProcessFacts.h"
#include "tamo/base/OverlappedIo.h"
#include "tamo/base/Process.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/BrokerProtocol.h"
#include "tamo/wire/MonitorClose.h"

namespace tamo::broker {
namespace {

constexpr DWORD kPipeBufferSize = 4096;
constexpr DWORD kRetryCreateMs = 100;  // after CreateNamedPipe failed for want of resources
constexpr DWORD kStopWriteMs = 500;    // a reply still being written when the monitor stops
constexpr DWORD kPollRingMs = 1;       // how often a ring's session looks at it while events come
constexpr ULONGLONG kLingerMs = 50;    // ... and how long after the last one, before it sleeps
constexpr DWORD kLookAtRingMs = 50;    // a sleeping ring's session looks at it at least this often
constexpr ULONGLONG kStalledMs = 100;  // events unread this long: the relay is asked again
constexpr std::size_t kMaxNoticedProcesses = 4096;
constexpr int kMaxNoticesPerProcess = 4;
constexpr DWORD kOriginWaitMs = 5000;               // the client says where it comes from right after the welcome
constexpr std::size_t kMaxWatchedProcesses = 4096;  // beyond it, those that have ended are let go
constexpr int kMaxAncestors = 64;                   // how far up a close request's starters are looked at

// When that process started, 0 when it cannot be told: with its id, what tells it from a later process
// that has the same id.
ULONGLONG ProcessStartTime(DWORD processId) {
    const TUniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    return CreationTimeOf(process.Get()).value_or(0);
}

bool WriteReply(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, const TBrokerReply& reply) {
    unsigned char bytes[kBrokerReplySize];
    EncodeBrokerReply(reply, bytes);
    ::ResetEvent(overlapped.hEvent);
    DWORD written = 0;
    DWORD error = 0;
    const BOOL started = ::WriteFile(pipe, bytes, sizeof bytes, nullptr, &overlapped);
    return FinishIo(pipe, overlapped, started, stop, written, error, INFINITE, kStopWriteMs) == TIoResult::Done &&
           written == sizeof bytes;
}

}  // namespace

std::unique_ptr<TBroker> TBroker::Start(HWND window, std::uint32_t waitMask, std::unique_ptr<IDeliverySink> sink) {
    std::unique_ptr<TBroker> broker(new TBroker);
    broker->sink_ = std::move(sink);
    std::string error;
    const std::optional<std::string> name = BrokerPipeName(error);
    std::optional<TSid> user = UserSidOfCurrentProcess(error);
    if (!name || !user || !broker->security_.Make(error))  // this user and SYSTEM only
        return nullptr;
    broker->ownUser_ = std::move(*user);
    broker->waitMask_ = waitMask | (std::uint32_t{1} << ecCreateObject);
    broker->pipeName_ = *name;
    broker->window_ = window;
    broker->stopEvent_.Reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    broker->instanceFreed_.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    broker->threadsIdle_.Reset(::CreateEventA(nullptr, TRUE, TRUE, nullptr));
    if (!broker->stopEvent_ || !broker->instanceFreed_ || !broker->threadsIdle_)
        return nullptr;

    // Wine 8 does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE: look for a holder of the name first.
    if (::WaitNamedPipeA(broker->pipeName_.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return nullptr;
    if (!broker->CreateInstance(true))
        return nullptr;

    broker->relay_ = TDeliveryRelay::Create(window, broker->sink_.get());
    if (!broker->relay_)
        return nullptr;

    broker->ThreadStarted();
    try {
        broker->MakeSpareRing();
        broker->listener_ = std::thread([raw = broker.get()] { raw->Listen(); });
    } catch (...) {
        broker->ThreadEnded();
        return nullptr;
    }
    return broker;
}

TBroker::~TBroker() {
    Stop();
    // Sessions and the listener are joined by Stop; a failed Start never started them.
    if (listener_.joinable())
        listener_.detach();  // unreachable once Stop succeeded: kept only so that no std::terminate happens
}

bool TBroker::CreateInstance(bool first) {
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first)
        openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;  // the name must not be someone else's already
    TUniqueKernelHandle pipe(::CreateNamedPipeA(
        pipeName_.c_str(), openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, security_.Attributes()));
    if (!pipe)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    freeInstances_.push_back(pipe.Get());
    instances_.push_back(std::move(pipe));
    return true;
}

// An instance to listen on: a free one, else a new one while there are fewer than the bound. The
// instances are reused rather than closed, so the name stays ours from start to stop.
HANDLE TBroker::TakeInstance() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!freeInstances_.empty()) {
            const HANDLE pipe = freeInstances_.back();
            freeInstances_.pop_back();
            return pipe;
        }
        if (instances_.size() >= kBrokerMaxConnections)
            return nullptr;
    }
    if (!CreateInstance(false))
        return nullptr;
    return TakeInstance();
}

void TBroker::ReturnInstance(HANDLE pipe) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        freeInstances_.push_back(pipe);
    }
    ::SetEvent(instanceFreed_.Get());
}

void TBroker::DiscardInstance(HANDLE pipe) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = instances_.begin(); it != instances_.end(); ++it)
            if (it->Get() == pipe) {
                instances_.erase(it);  // closes it
                break;
            }
    }
    ::SetEvent(instanceFreed_.Get());  // below the bound again
}

bool TBroker::CountClient(DWORD processId) {
    std::lock_guard<std::mutex> lock(mutex_);
    int& count = clientsOf_[processId];
    if (count >= static_cast<int>(kBrokerMaxClientsPerProcess))
        return false;
    ++count;
    return true;
}

void TBroker::UncountClient(DWORD processId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clientsOf_.find(processId);
    if (it != clientsOf_.end() && --it->second <= 0)
        clientsOf_.erase(it);
}

void TBroker::ThreadStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (liveThreads_++ == 0)
        ::ResetEvent(threadsIdle_.Get());
}

// The very last thing a broker thread does: after it nothing of it reaches the window or the pipes.
void TBroker::ThreadEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--liveThreads_ == 0)
        ::SetEvent(threadsIdle_.Get());
}

void TBroker::ReapFinishedSessions() {
    std::list<std::unique_ptr<TSession>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            auto next = std::next(it);
            if ((*it)->Finished)
                finished.splice(finished.end(), sessions_, it);
            it = next;
        }
    }
    for (auto& session : finished) session->Thread.join();  // already past its last step
}

bool TBroker::AwaitClient(HANDLE pipe, OVERLAPPED& overlapped) {
    ::ResetEvent(overlapped.hEvent);
    if (::ConnectNamedPipe(pipe, &overlapped))
        return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED)  // the client came between CreateNamedPipe and here
        return true;
    DWORD transferred = 0;
    return FinishIo(pipe, overlapped, FALSE, stopEvent_.Get(), transferred, error) == TIoResult::Done;
}

TBroker::TSession* TBroker::StartSession() {
    auto session = std::make_unique<TSession>();
    session->Go.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!session->Go)
        return nullptr;
    TSession& started = *session;
    ThreadStarted();
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.push_back(std::move(session));
        started.Thread = std::thread([this, &started] { RunSession(started); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sessions_.remove_if([&](const std::unique_ptr<TSession>& s) { return s.get() == &started; });
        }
        ThreadEnded();  // the thread that never started
        return nullptr;
    }
    return &started;
}

void TBroker::RunSession(TSession& session) {
    ::WaitForSingleObject(session.Go.Get(), INFINITE);
    if (!session.Pipe) {
        session.Finished = true;
        ThreadEnded();
        return;
    }
    Serve(session);
}

void TBroker::Listen() {
    TUniqueKernelHandle connected(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    TSession* next = nullptr;
    bool served = false;
    while (connected && ::WaitForSingleObject(stopEvent_.Get(), 0) == WAIT_TIMEOUT) {
        ReapFinishedSessions();
        const HANDLE pipe = TakeInstance();
        if (!pipe) {
            // At the bound (or out of resources): wait for a session to end. Meanwhile clients see
            // the pipe busy and wait in WaitNamedPipe for their own timeout.
            const HANDLE events[] = {stopEvent_.Get(), instanceFreed_.Get()};
            ::WaitForMultipleObjects(2, events, FALSE, kRetryCreateMs);
            continue;
        }
        // The thread for the next client is started while none is waiting, from the second client on.
        if (!next && served)
            next = StartSession();
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.Get();
        ULONG clientId = 0;
        if (!AwaitClient(pipe, overlapped) || !::GetNamedPipeClientProcessId(pipe, &clientId) ||
            !CountClient(clientId)) {
            // A process that holds its share already gets nothing more: it cannot crowd out the others.
            ::DisconnectNamedPipe(pipe);
            ReturnInstance(pipe);
            continue;
        }
        if (!next)
            next = StartSession();
        if (!next) {
            // No thread for this client: let it go and carry on with the others.
            UncountClient(clientId);
            ::DisconnectNamedPipe(pipe);
            ReturnInstance(pipe);
            continue;
        }
        next->Pipe = pipe;
        next->ClientId = clientId;
        ::SetEvent(next->Go.Get());
        next = nullptr;
        served = true;
    }
    if (next)
        ::SetEvent(next->Go.Get());  // with no pipe: it ends
    ThreadEnded();
}

void TBroker::Serve(TSession& session) {
    const HANDLE pipe = session.Pipe;
    const HANDLE stop = stopEvent_.Get();
    TUniqueKernelHandle ioDone(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioDone.Get();
    auto source = std::make_shared<TRecordSource>(session.ClientId);
    auto record = std::make_unique<TEventRecord>();
    bool discard = false;
    bool first = true;
    bool registered = false;

    while (ioDone && source->Valid()) {
        ::ResetEvent(overlapped.hEvent);
        DWORD read = 0;
        DWORD error = 0;
        const BOOL started = ::ReadFile(pipe, record.get(), sizeof *record, nullptr, &overlapped);
        const TIoResult result = FinishIo(pipe, overlapped, started, stop, read, error);
        if (result == TIoResult::Stopped)
            break;
        if (first && result == TIoResult::Done && read == sizeof(TStreamHello)) {
            TStreamHello hello;
            std::memcpy(&hello, record.get(), sizeof hello);
            if (hello.Magic == kStreamHelloMagic && hello.Version == kStreamVersion) {
                discard = !ServeStream(pipe, overlapped);
                break;
            }
            if (IsCloseRequest(record.get(), read)) {
                // One answer and the end of the connection.
                WriteReply(pipe, overlapped, stop, {AnswerCloseRequest(pipe), 0});
                discard = true;
                break;
            }
        }
        first = false;
        const bool wholeRecord = result == TIoResult::Done && read == sizeof *record;
        if (!wholeRecord) {
            // ERROR_MORE_DATA: longer than a record; Done with fewer bytes: shorter. Anything else
            // (the client went away) ends the session without a word.
            if (error == ERROR_MORE_DATA || result == TIoResult::Done) {
                // Disconnecting would discard the error frame before the client read it; closing our
                // end keeps it readable, and the client then sees the pipe broken.
                WriteReply(pipe, overlapped, stop, {bsMalformed, 0});
                discard = true;
            }
            break;
        }

        std::uint32_t status = bsShuttingDown;
        std::int32_t reply = 0;
        // The relay's flags rather than the stop event: Stop raises them first, and reading them costs
        // no call into the system for every record.
        if (relay_->ShuttingDown()) {
            status = bsShuttingDown;
        } else if (!relay_->Enabled()) {
            status = bsReportingOff;  // answered at once, the window is not bothered
        } else {
            if (!registered) {
                if (sink_)
                    source->SetProcessKey(IntroduceProcess(*sink_, session.ClientId, nullptr));
                relay_->AddSource(source);
                registered = true;
            }
            source->Submit(*record);
            relay_->Wake();
            source->Await(stop, status, reply);  // as long as the user takes at a prompt
        }
        if (!WriteReply(pipe, overlapped, stop, {status, reply}))
            break;  // the client left while its event was with the window
    }
    source->End();
    if (registered)
        relay_->RemoveSource(source.get());

    if (discard) {
        DiscardInstance(pipe);
    } else {
        ::DisconnectNamedPipe(pipe);
        ReturnInstance(pipe);
    }
    UncountClient(session.ClientId);
    session.Finished = true;
    ::SetEvent(instanceFreed_.Get());  // the listener reaps finished sessions when it wakes
    ThreadEnded();
}

bool TBroker::ClientIsOurUser(HANDLE pipe, DWORD& processId) const {
    ULONG clientId = 0;
    if (!::GetNamedPipeClientProcessId(pipe, &clientId))
        return false;
    std::string error;
    const std::optional<TSid> user = UserSidOfProcess(clientId, error);
    processId = clientId;
    return user && IsSameUser(ownUser_, *user);
}

void TBroker::NoteWatched(DWORD processId) {
    const ULONGLONG started = ProcessStartTime(processId);
    std::lock_guard<std::mutex> lock(mutex_);
    if (watched_.size() >= kMaxWatchedProcesses) {
        for (auto it = watched_.begin(); it != watched_.end();)
            it = ProcessStartTime(it->first) == it->second ? std::next(it) : watched_.erase(it);
    }
    watched_.emplace(processId, started);
}

bool TBroker::IsWatchedOrStartedByWatched(DWORD processId) {
    DWORD id = processId;
    TUniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    std::optional<std::uint64_t> created = CreationTimeOf(process.Get());
    if (!created)
        return true;  // the asker itself cannot be told: not obeyed
    for (int depth = 0; depth <= kMaxAncestors; ++depth) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (watched_.count({id, *created}))
                return true;
        }
        const std::optional<DWORD> parent = ParentIdOf(process.Get());
        if (!parent || *parent == 0 || *parent == id)
            return false;
        // A starter gone ends the line; one made after this process is a later process under its old id.
        TUniqueKernelHandle next(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *parent));
        const std::optional<std::uint64_t> parentCreated = CreationTimeOf(next.Get());
        if (!parentCreated || *parentCreated > *created)
            return false;
        id = *parent;
        process = std::move(next);
        created = parentCreated;
    }
    return false;
}

std::uint32_t TBroker::AnswerCloseRequest(HANDLE pipe) {
    if (relay_->ShuttingDown())
        return bsShuttingDown;
    DWORD clientId = 0;
    if (!ClientIsOurUser(pipe, clientId) || IsWatchedOrStartedByWatched(clientId))
        return bsCloseRefused;
    return ::PostMessageA(window_, WM_CLOSE, 0, 0) ? bsDelivered : bsShuttingDown;
}

bool TBroker::ServeStream(HANDLE pipe, OVERLAPPED& overlapped) {
    const HANDLE stop = stopEvent_.Get();
    // The ring goes only to a process of our own user, whose handle table we then write into.
    DWORD clientId = 0;
    TUniqueKernelHandle client;
    if (ClientIsOurUser(pipe, clientId))
        client.Reset(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, clientId));
    TStreamWelcome welcome{};
    std::string error;
    const std::shared_ptr<TRingSource> ring =
        client ? TRingSource::Create(client.Get(), clientId, waitMask_, TakeRingParts(error), welcome, error) : nullptr;
    if (!ring || relay_->ShuttingDown()) {
        WriteReply(pipe, overlapped, stop, {bsMalformed, 0});
        return false;
    }
    ::ResetEvent(overlapped.hEvent);
    DWORD written = 0;
    DWORD ioError = 0;
    BOOL started = ::WriteFile(pipe, &welcome, sizeof welcome, nullptr, &overlapped);
    if (FinishIo(pipe, overlapped, started, stop, written, ioError, INFINITE, kStopWriteMs) != TIoResult::Done ||
        written != sizeof welcome) {
        ring->Close();  // never given to the relay: nothing of it is delivered
        return true;
    }
    MakeSpareRing();  // once the client has its welcome: the next one gets its ring at once

    // Where it comes from, before any of its events: its record is written first.
    auto origin = std::make_unique<TStreamOrigin>();
    ::ResetEvent(overlapped.hEvent);
    DWORD size = 0;
    started = ::ReadFile(pipe, origin.get(), sizeof *origin, nullptr, &overlapped);
    if (FinishIo(pipe, overlapped, started, stop, size, ioError, kOriginWaitMs) != TIoResult::Done ||
        size < kStreamOriginHeader || origin->Magic != kStreamOriginMagic ||
        origin->CommandLineLength > kStreamOriginMaxText ||
        origin->FolderLength > kStreamOriginMaxText - origin->CommandLineLength ||
        size != kStreamOriginHeader + origin->CommandLineLength + origin->FolderLength) {
        ring->Close();  // its events are not taken: the client finds the ring gone
        return true;
    }
    NoteWatched(clientId);
    if (sink_)
        ring->SetProcessKey(IntroduceProcess(*sink_, clientId, origin.get()));
    origin.reset();
    relay_->AddSource(ring);
    relay_->Wake();

    // From here the pipe only tells when the client has gone, or brings its notice: a read that completes
    // with anything else ends the session. Meanwhile each wake-up of the ring is passed on to the relay.
    auto incoming = std::make_unique<TStreamNotice>();
    const auto readNext = [&] {
        ::ResetEvent(overlapped.hEvent);
        const BOOL read = ::ReadFile(pipe, incoming.get(), sizeof *incoming, nullptr, &overlapped);
        return read || ::GetLastError() == ERROR_IO_PENDING;
    };
    bool pending = readNext();
    const HANDLE events[] = {ring->DataEvent(), overlapped.hEvent, stop};
    // While the client writes, this thread looks at its ring every millisecond, so that the writers need
    // no call into the system; after kLingerMs without a new event it sleeps, and the next writer wakes
    // it. It wakes the relay whenever the ring holds events that the relay is not taking.
    bool asleep = true;  // as a fresh ring says
    ULONGLONG lastActivity = ::GetTickCount64();
    std::uint32_t lastWrite = ring->WritePosition();
    std::uint32_t lastRead = ring->ReadPosition();
    ULONGLONG stalledSince = lastActivity;
    while (pending) {
        const ULONGLONG now = ::GetTickCount64();
        if (!asleep && now - lastActivity >= kLingerMs) {
            ring->SetWatcherAsleep(true);
            asleep = ring->WritePosition() == lastWrite;  // sequentially consistent: a writer sees one or the other
            if (!asleep)
                ring->SetWatcherAsleep(false);
        }
        const DWORD wait = ::WaitForMultipleObjects(3, events, FALSE, asleep ? kLookAtRingMs : kPollRingMs);
        if (wait == WAIT_OBJECT_0 + 1) {
            DWORD size = 0;
            pending = false;
            if (!::GetOverlappedResult(pipe, &overlapped, &size, FALSE) ||
                !TakeNotice(*incoming, size, clientId, ring->ProcessKey()))
                break;
            pending = readNext();
            continue;
        }
        if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT)
            break;
        const std::uint32_t write = ring->WritePosition();
        const std::uint32_t read = ring->ReadPosition();
        if (wait == WAIT_OBJECT_0 || write != lastWrite) {
            lastActivity = ::GetTickCount64();
            if (asleep) {
                asleep = false;
                ring->SetWatcherAsleep(false);
            }
        }
        // Woken by a writer (it found this thread asleep, or its event waits for the answer), or events
        // are there and the relay has taken none since the last look (it is idle, or away in a box).
        // Events that have not moved for kStalledMs ask again, whatever the relay thinks it was asked:
        // a wake-up that went astray must not hold the ring up for good.
        const bool stalled = ring->Unread() && read == lastRead;
        if (!stalled)
            stalledSince = ::GetTickCount64();
        if (wait == WAIT_OBJECT_0 || stalled)
            relay_->Wake(stalled && ::GetTickCount64() - stalledSince >= kStalledMs);
        lastWrite = write;
        lastRead = read;
    }
    if (pending && ::WaitForSingleObject(overlapped.hEvent, 0) != WAIT_OBJECT_0) {
        ::CancelIo(pipe);
        DWORD transferred = 0;
        ::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
    }
    ring->ClientGone();
    relay_->Wake();
    return true;
}

std::unique_ptr<TRingParts> TBroker::TakeRingParts(std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spareRing_)
            return std::move(spareRing_);
    }
    return TRingParts::Make(error);
}

void TBroker::MakeSpareRing() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spareRing_)
            return;
    }
    std::string error;
    std::unique_ptr<TRingParts> made = TRingParts::Make(error);  // none when the system is short: made on demand
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spareRing_)
        spareRing_ = std::move(made);
}

bool TBroker::TakeNotice(const TStreamNotice& notice, DWORD size, DWORD processId, const std::string& processKey) {
    if (size < kStreamNoticeHeader || notice.Magic != kStreamNoticeMagic || notice.Length > kStreamNoticeMaxText ||
        size != kStreamNoticeHeader + notice.Length)
        return false;
    const auto key = std::make_pair(processId, ProcessStartTime(processId));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (noticed_.size() >= kMaxNoticedProcesses && noticed_.count(key) == 0)
            return true;
        int& taken = noticed_[key];
        if (taken >= kMaxNoticesPerProcess)
            return true;
        ++taken;
    }
    // The program's own words: kept to one line of printable text.
    std::string text(notice.Text, notice.Length);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    if (sink_)
        sink_->ProcessNotice(processKey, DescribeProcess(processId) + ": " + text);
    return true;
}

void TBroker::WaitPumpingSentMessages(HANDLE event) const {
    for (;;) {
        // Handles the messages sent to this thread (the relay's deliveries among them); posted
        // messages stay queued for the program's own loop. First, because a send that is already
        // queued does not count as new input and would not wake the wait below.
        MSG message;
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        const DWORD wait = ::MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_FAILED)
            return;
    }
}

bool TBroker::Stop() {
    if (stopped_)
        return true;
    if (!relay_ || !listener_.joinable()) {  // Start failed before any thread ran
        stopped_ = true;
        return true;
    }
    if (::GetCurrentThreadId() != relay_->ThreadId() || relay_->Busy())
        return false;
    relay_->BeginShutdown();
    ::SetEvent(stopEvent_.Get());
    WaitPumpingSentMessages(threadsIdle_.Get());

    // Every broker thread has taken its last step; join them and close the pipe.
    if (listener_.joinable())
        listener_.join();
    std::list<std::unique_ptr<TSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions.swap(sessions_);
    }
    for (auto& session : sessions)
        if (session->Thread.joinable())
            session->Thread.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        freeInstances_.clear();
        instances_.clear();
    }
    relay_->Destroy();
    sink_.reset();  // writes what is queued, then stops
    stopped_ = true;
    return true;
}

}  // namespace tamo::broker
