#include "ProbeCall.h"

#include <atomic>
#include <memory>
#include <vector>

#include "tamo/ProbeText.h"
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

class TLock {
public:
    explicit TLock(CRITICAL_SECTION& section) : Section_(section) { ::EnterCriticalSection(&Section_); }
    ~TLock() { ::LeaveCriticalSection(&Section_); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    CRITICAL_SECTION& Section_;
};

// One stream for the whole process, shared by its threads without a lock. A stream that the monitor let
// go is retired, never freed: another thread may still be inside it.
CRITICAL_SECTION gConnectionLock;
std::atomic<TEventStream*> gStream{nullptr};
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
    TLock lock(gConnectionLock);
    stream = gStream.load();
    if (stream && !stream->Gone())
        return stream;
    gStream = nullptr;
    std::string error;
    TConnectStatus status = TConnectStatus::Failed;
    std::unique_ptr<TEventStream> opened = TEventStream::Open(0, error, &status);
    if (!opened && status == TConnectStatus::Busy)
        opened = TEventStream::Open(kBusyTimeoutMs, error);
    if (!opened)
        return nullptr;
    if (!gStreams)
        gStreams = new std::vector<std::unique_ptr<TEventStream>>;
    gStreams->push_back(std::move(opened));
    gStream = gStreams->back().get();
    return gStream.load();
}

enum class TAnswer { Allowed, Refused, Unanswered };

// Hands the record over, connecting anew once when the old stream has gone.
TAnswer Report(const TEventRecord& record, std::uint32_t eventCode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        TEventStream* stream = CurrentStream();
        if (!stream)
            return TAnswer::Unanswered;
        std::int32_t reply = 0;
        switch (stream->Put(record, stream->Waits(eventCode), reply)) {
            case TStreamResult::Queued: return TAnswer::Allowed;
            case TStreamResult::Answered: return reply == kReplyRefused ? TAnswer::Refused : TAnswer::Allowed;
            case TStreamResult::ReportingOff: return TAnswer::Unanswered;
            case TStreamResult::Gone:
                if (stream->Waits(eventCode))
                    return TAnswer::Unanswered;  // it may have reached the window: not sent twice
                break;
        }
    }
    return TAnswer::Unanswered;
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
    if (Outermost_)
        ::TlsSetValue(gGuardSlot, reinterpret_cast<void*>(1));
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
        case TAnswer::Unanswered: break;
    }
    return AllowsUnanswered();
}

bool TProbeCall::AllowsUnanswered() {
    NoteUnwatched();
    return (gSettings.Flags & kDenyUnwatched) == 0;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    if (!text || length == 0)
        return {};
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string Narrow(const wchar_t* text) {
    return text ? Narrow(text, wcslen(text)) : std::string();
}

std::string FullPath(const char* name) {
    if (!name || !*name)
        return Text(name);
    char buffer[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(name, MAX_PATH, buffer, nullptr);
    if (length == 0)
        return name;
    if (length < MAX_PATH)
        return std::string(buffer, length);
    std::string longer(length, '\0');
    const DWORD written = ::GetFullPathNameA(name, length, longer.data(), nullptr);
    longer.resize(written < length ? written : 0);
    return longer.empty() ? std::string(name) : longer;
}

std::string FullPath(const wchar_t* name) {
    if (!name || !*name)
        return Narrow(name);
    wchar_t buffer[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(name, MAX_PATH, buffer, nullptr);
    if (length == 0)
        return Narrow(name);
    if (length < MAX_PATH)
        return Narrow(buffer, length);
    std::wstring longer(length, L'\0');
    const DWORD written = ::GetFullPathNameW(name, length, longer.data(), nullptr);
    return written > 0 && written < length ? Narrow(longer.data(), written) : Narrow(name);
}

}  // namespace tamo::probe
