#include "ProbeCall.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "MonitorProcess.h"
#include "ProgramMemory.h"
#include "tamo/ProbeText.h"
#include "tamo/ProcessRecord.h"
#include "tamo/base/Lock.h"
#include "tamo/wire/EventStream.h"
#include "tamo/wire/MonitorPresence.h"
#include "tamo/wire/SessionRecord.h"

// Read from outside by `tamorun --status` (ReadProcessMemory at the exported address).
extern "C" {
volatile LONG TamoProbeState = 0;
}

namespace tamo::probe {
namespace {

// How long an event waits for a free pipe instance before it counts as unwatched. A missing pipe is
// not waited for: with no monitor every event would be held up.
constexpr DWORD kBusyTimeoutMs = 500;

DWORD g_guardSlot = TLS_OUT_OF_INDEXES;
TProbeStartBlock g_settings{};
std::string g_subject;
DWORD g_processId = 0;
std::string g_sessionName;
// The command line and folder as the probe first found them: in a program it was given before the
// program ran, what its parent gave, which the program cannot change once it runs.
std::string g_startCommandLine;
std::string g_startFolder;
bool g_readAtStart = false;

// One stream for the whole process, shared by its threads without a lock. A stream that the monitor let
// go is retired, never freed: another thread may still be inside it.
CRITICAL_SECTION g_connectionLock;
std::atomic<TEventStream*> g_stream{nullptr};
// How the last attempt to connect ended: a monitor that runs but cannot be reached is not "no monitor".
std::atomic<TConnectStatus> g_lastConnect{TConnectStatus::NoMonitor};
// What the monitor said it decides, from the last stream; until one is had, what every monitor decides.
std::atomic<std::uint32_t> g_waitMask{std::uint32_t{1} << ecCreateObject};
std::vector<std::unique_ptr<TEventStream>>* g_streams = nullptr;  // every stream this process had

// With no monitor, an event does not try to connect (the pipe's name from the token, a failed open:
// a few round trips to the system each) until a monitor has announced its start since the last try, or
// kForcedRetryMs have passed (the count is anyone's of the user to write).
constexpr ULONGLONG kForcedRetryMs = 1000;
TMonitorPresence* g_presence = nullptr;  // null: every event tries, as without it
std::atomic<LONG> g_startsAtFailure{0};
std::atomic<ULONGLONG> g_nextForcedTry{0};

// True when the last try found no monitor and none can have come since.
bool StillNoMonitor() {
    return g_presence && g_lastConnect.load() == TConnectStatus::NoMonitor &&
           g_presence->Starts() == g_startsAtFailure.load() && ::GetTickCount64() < g_nextForcedTry.load();
}

TRunRecord* g_runRecord = nullptr;  // tamorun's, mapped while reporting; null when none was given

void NoteUnwatched() {
    if (g_runRecord)
        ::InterlockedExchange(&g_runRecord->Unwatched, 1);
}

void NoteRefused(const std::string& classId) {
    if (!g_runRecord)
        return;
    ::InterlockedIncrement(&g_runRecord->Refused);
    const LONG size = static_cast<LONG>(classId.size() + 1);
    const LONG at = ::InterlockedExchangeAdd(&g_runRecord->NamesBytes, size);
    if (at >= 0 && at + size <= static_cast<LONG>(kRunRecordNamesBytes))
        std::memcpy(g_runRecord->Names + at, classId.c_str(), static_cast<std::size_t>(size));
}

TWatchedHow HowWatched(std::uint32_t flags) {
    if (flags & kAttached)
        return TWatchedHow::Attached;
    switch (flags & kHowMask) {
        case kByTamorun: return TWatchedHow::Tamorun;
        case kByWatchEntry: return TWatchedHow::WatchEntry;
        case kByWatchedParent: return TWatchedHow::WatchedParent;
        default: return (flags & kFollowOnly) ? TWatchedHow::Followed : TWatchedHow::Unknown;
    }
}

// What the monitor is told first on every connection.
std::unique_ptr<TStreamOrigin> Origin() {
    auto origin = std::make_unique<TStreamOrigin>();
    origin->How = static_cast<std::uint32_t>(HowWatched(g_settings.Flags));
    origin->Flags = g_readAtStart ? kOriginAtStart : 0;
    origin->CommandLineLength =
        static_cast<std::uint32_t>(std::min<std::size_t>(g_startCommandLine.size(), kStreamOriginMaxText));
    std::memcpy(origin->Text, g_startCommandLine.data(), origin->CommandLineLength);
    origin->FolderLength = static_cast<std::uint32_t>(
        std::min<std::size_t>(g_startFolder.size(), kStreamOriginMaxText - origin->CommandLineLength));
    std::memcpy(origin->Text + origin->CommandLineLength, g_startFolder.data(), origin->FolderLength);
    return origin;
}

// The current stream, connecting when there is none (or the one there is has gone).
TEventStream* CurrentStream() {
    TEventStream* stream = g_stream.load();
    if (stream && !stream->Gone())
        return stream;
    if (StillNoMonitor())
        return nullptr;
    TCriticalSectionLock lock(g_connectionLock);
    stream = g_stream.load();
    if (stream && !stream->Gone())
        return stream;
    if (StillNoMonitor())
        return nullptr;  // another thread has just tried
    g_stream = nullptr;
    // Read before the try: a monitor that announces itself after it is then tried at the next event.
    const LONG starts = g_presence ? g_presence->Starts() : 0;
    std::string error;
    TConnectStatus status = TConnectStatus::Failed;
    const std::unique_ptr<TStreamOrigin> origin = Origin();
    std::unique_ptr<TEventStream> opened = TEventStream::Open(0, error, &status, origin.get());
    if (!opened && status == TConnectStatus::Busy)
        opened = TEventStream::Open(kBusyTimeoutMs, error, &status, origin.get());
    if (!opened && status == TConnectStatus::NoMonitor) {
        g_startsAtFailure = starts;
        g_nextForcedTry = ::GetTickCount64() + kForcedRetryMs;
    }
    g_lastConnect = opened ? TConnectStatus::Connected : status;
    if (!opened)
        return nullptr;
    if (!g_streams)
        g_streams = new std::vector<std::unique_ptr<TEventStream>>;
    g_waitMask = opened->WaitMask();
    g_streams->push_back(std::move(opened));
    g_stream = g_streams->back().get();
    return g_stream.load();
}

// Unwatched: no monitor runs (or it has reporting off), and the program's own rule applies.
// Lost: a question that a monitor should have answered got no answer from the window.
enum class TAnswer { Allowed, Refused, Unwatched, Lost };

// Without a stream: no pipe at all is no monitor; a pipe that could not be used (busy, a server that
// is not the monitor, a failed handshake) is a monitor that cannot be asked, and what it would decide
// is not let through.
TAnswer NotConnected(std::uint32_t eventCode) {
    if (!MonitorUnreachable(g_lastConnect.load()))
        return TAnswer::Unwatched;
    return WaitsForAnswer(g_waitMask.load(), eventCode) ? TAnswer::Lost : TAnswer::Unwatched;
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
    g_settings = block;
    g_processId = ::GetCurrentProcessId();
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    g_subject = Narrow(path, length);
    // Straight from the process's parameters: the copy kernel32 keeps is the program's to change.
    const RTL_USER_PROCESS_PARAMETERS* parameters = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
    if (parameters && parameters->CommandLine.Buffer)
        g_startCommandLine =
            Utf8OfWide(std::wstring_view(parameters->CommandLine.Buffer, parameters->CommandLine.Length / 2));
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD folderLength = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
    if (folderLength > 0 && folderLength <= MAX_PATH)
        g_startFolder = Utf8OfWide(std::wstring_view(folder, folderLength));
    g_readAtStart = (block.Flags & kAttached) == 0;
    std::string error;
    g_sessionName = SessionRecordName(error).value_or(std::string());
    ::InitializeCriticalSection(&g_connectionLock);
    g_guardSlot = ::TlsAlloc();
    PrepareArgumentReads();  // without it the arguments are read as before, directly
    return g_guardSlot != TLS_OUT_OF_INDEXES;
}

bool ConnectReporting(const TProbeStartBlock& block) {
    g_settings = block;
    g_settings.Flags &= ~kFollowOnly;
    if (g_settings.RunSection)
        g_runRecord = static_cast<TRunRecord*>(
            ::MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(g_settings.RunSection)),
                            FILE_MAP_WRITE, 0, 0, sizeof(TRunRecord)));
    if (std::optional<TMonitorPresence> presence = TMonitorPresence::Open())
        g_presence = new TMonitorPresence(std::move(*presence));  // kept to the process's end
    // Connected now, before any hook is in and before the program runs: otherwise the program's first
    // threads would take turns connecting, one of them maybe inside a module's start-up code, which
    // holds the loader's lock that connecting may need.
    CurrentStream();
    return g_guardSlot != TLS_OUT_OF_INDEXES;
}

void TellMonitor(const std::string& text) {
    if (TEventStream* stream = g_stream.load(); stream && !stream->Gone())
        stream->SendNotice(text);
}

TProbeState ProbeState() {
    return static_cast<TProbeState>(TamoProbeState);
}

void SetProbeState(TProbeState state) {
    ::InterlockedExchange(&TamoProbeState, static_cast<LONG>(state));
}

const std::string& SessionName() {
    return g_sessionName;
}

const TProbeStartBlock& ProbeSettings() {
    return g_settings;
}

TProbeCall::TProbeCall() : savedError_(::GetLastError()) {
    outermost_ = ::TlsGetValue(g_guardSlot) == nullptr;  // TlsGetValue clears the last error
    if (outermost_) {
        ::TlsSetValue(g_guardSlot, reinterpret_cast<void*>(1));
        // In the monitor itself the probe stands aside once it holds the claim: a question would wait
        // on its own broker.
        if (IsThisProcessTheMonitor()) {
            ::TlsSetValue(g_guardSlot, nullptr);
            outermost_ = false;
        }
    }
    ::SetLastError(savedError_);
}

TProbeCall::~TProbeCall() {
    if (outermost_)
        ::TlsSetValue(g_guardSlot, nullptr);  // leaves the last error alone
}

bool TProbeCall::Ask(std::uint32_t eventCode, std::uint32_t accessKind, const std::string& target) {
    const TEventRecord record = MakeProbeRecord(eventCode, accessKind, g_subject, g_processId, target);
    switch (Report(record, eventCode)) {
        case TAnswer::Allowed: return true;
        case TAnswer::Refused:
            if (eventCode == ecCreateObject)
                NoteRefused(target);
            return false;
        case TAnswer::Lost: return false;  // in every mode, --deny-unwatched or not
        case TAnswer::Unwatched: break;
    }
    return AllowsUnanswered();
}

bool TProbeCall::AllowsUnanswered() {
    NoteUnwatched();
    return (g_settings.Flags & kDenyUnwatched) == 0;
}

}  // namespace tamo::probe
