#include "ProbeCall.h"

#include <atomic>
#include <memory>
#include <vector>

#include "MonitorProcess.h"
#include "tamo/ProbeText.h"
#include "tamo/base/Lock.h"
#include "tamo1/EventStream.h"
#include "tamo1/SessionRecord.h"

// Read from outside by `tamorun --status` (ReadProcessMemory at the exported address).
extern "C" {
volatile LONG TamoProbeState = 0;
}

namespace tamo::probe {
namespace {

// How long an event waits for a free pipe instance before it counts as unwatched. A missing pipe is
// not waited for: with no monitor every event would be held up.
constexpr DWORD kBusyTimeoutMs = 500;

DWORD gGuardSlot = TLS_OUT_OF_INDEXES;
TProbeStartBlock gSettings{};
std::string gSubject;
DWORD gProcessId = 0;
std::string gSessionName;

// One stream for the whole process, shared by its threads without a lock. A stream that the monitor let
// go is retired, never freed: another thread may still be inside it.
CRITICAL_SECTION gConnectionLock;
std::atomic<TEventStream*> gStream{nullptr};
// How the last attempt to connect ended: a monitor that runs but cannot be reached is not "no monitor".
std::atomic<TConnectStatus> gLastConnect{TConnectStatus::NoMonitor};
// What the monitor said it decides, from the last stream; until one is had, what every monitor decides.
std::atomic<std::uint32_t> gWaitMask{std::uint32_t{1} << ecCreateObject};
std::vector<std::unique_ptr<TEventStream>>* gStreams = nullptr;  // every stream this process had

void NoteUnwatched() {
    if (gSettings.UnwatchedEvent)
        ::SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(gSettings.UnwatchedEvent)));
}

// The current stream, connecting when there is none (or the one there is has gone).
TEventStream* CurrentStream() {
    TEventStream* stream = gStream.load();
    if (stream && !stream->Gone())
        return stream;
    TCriticalSectionLock lock(gConnectionLock);
    stream = gStream.load();
    if (stream && !stream->Gone())
        return stream;
    gStream = nullptr;
    std::string error;
    TConnectStatus status = TConnectStatus::Failed;
    std::unique_ptr<TEventStream> opened = TEventStream::Open(0, error, &status);
    if (!opened && status == TConnectStatus::Busy)
        opened = TEventStream::Open(kBusyTimeoutMs, error, &status);
    gLastConnect = opened ? TConnectStatus::Connected : status;
    if (!opened)
        return nullptr;
    if (!gStreams)
        gStreams = new std::vector<std::unique_ptr<TEventStream>>;
    gWaitMask = opened->WaitMask();
    gStreams->push_back(std::move(opened));
    gStream = gStreams->back().get();
    return gStream.load();
}

// Unwatched: no monitor runs (or it has reporting off), and the program's own rule applies.
// Lost: a question that a monitor should have answered got no answer from the window.
enum class TAnswer { Allowed, Refused, Unwatched, Lost };

// Without a stream: no pipe at all is no monitor; a pipe that could not be used (busy, a server that
// is not the monitor, a failed handshake) is a monitor that cannot be asked, and what it would decide
// is not let through.
TAnswer NotConnected(std::uint32_t eventCode) {
    if (!MonitorUnreachable(gLastConnect.load()))
        return TAnswer::Unwatched;
    return WaitsForAnswer(gWaitMask.load(), eventCode) ? TAnswer::Lost : TAnswer::Unwatched;
}

// Hands the record over, connecting anew once when the old stream has gone before it took the record.
TAnswer Report(const TEventRecord& record, std::uint32_t eventCode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        TEventStream* stream = CurrentStream();
        if (!stream)
            return NotConnected(eventCode);
        std::int32_t reply = 0;
        const bool waits = stream->Waits(eventCode);
        switch (stream->Put(record, waits, reply)) {
            case TStreamResult::Queued: return TAnswer::Allowed;
            case TStreamResult::Answered: return reply == kReplyRefused ? TAnswer::Refused : TAnswer::Allowed;
            case TStreamResult::ReportingOff: return TAnswer::Unwatched;
            case TStreamResult::Withdrawn: return TAnswer::Lost;  // it may have reached the window: not sent twice
            case TStreamResult::Gone: break;
        }
    }
    return NotConnected(eventCode);
}

}  // namespace

bool PrepareProbe(const TProbeStartBlock& block) {
    gSettings = block;
    gProcessId = ::GetCurrentProcessId();
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    gSubject = Narrow(path, length);
    std::string error;
    gSessionName = SessionRecordName(error).value_or(std::string());
    ::InitializeCriticalSection(&gConnectionLock);
    gGuardSlot = ::TlsAlloc();
    return gGuardSlot != TLS_OUT_OF_INDEXES;
}

bool ConnectReporting(const TProbeStartBlock& block) {
    gSettings = block;
    gSettings.Flags &= ~kFollowOnly;
    // Connected now, before any hook is in and before the program runs: otherwise the program's first
    // threads would take turns connecting, one of them maybe inside a module's start-up code, which
    // holds the loader's lock that connecting may need.
    CurrentStream();
    return gGuardSlot != TLS_OUT_OF_INDEXES;
}

TProbeState ProbeState() {
    return static_cast<TProbeState>(TamoProbeState);
}

void SetProbeState(TProbeState state) {
    ::InterlockedExchange(&TamoProbeState, static_cast<LONG>(state));
}

const std::string& SessionName() {
    return gSessionName;
}

const TProbeStartBlock& ProbeSettings() {
    return gSettings;
}

TProbeCall::TProbeCall() : SavedError_(::GetLastError()) {
    Outermost_ = ::TlsGetValue(gGuardSlot) == nullptr;  // TlsGetValue clears the last error
    if (Outermost_) {
        ::TlsSetValue(gGuardSlot, reinterpret_cast<void*>(1));
        // In the monitor itself the probe stands aside once it holds the claim: a question would wait
        // on its own broker.
        if (IsThisProcessTheMonitor()) {
            ::TlsSetValue(gGuardSlot, nullptr);
            Outermost_ = false;
        }
    }
    ::SetLastError(SavedError_);
}

TProbeCall::~TProbeCall() {
    if (Outermost_)
        ::TlsSetValue(gGuardSlot, nullptr);  // leaves the last error alone
}

bool TProbeCall::Ask(std::uint32_t eventCode, std::uint32_t accessKind, const std::string& target) {
    const TEventRecord record = MakeProbeRecord(eventCode, accessKind, gSubject, gProcessId, target);
    switch (Report(record, eventCode)) {
        case TAnswer::Allowed: return true;
        case TAnswer::Refused: return false;
        case TAnswer::Lost: return false;  // in every mode, --deny-unwatched or not
        case TAnswer::Unwatched: break;
    }
    return AllowsUnanswered();
}

bool TProbeCall::AllowsUnanswered() {
    NoteUnwatched();
    return (gSettings.Flags & kDenyUnwatched) == 0;
}

}  // namespace tamo::probe
