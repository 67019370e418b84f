#include "DeliveryRelay.h"

#include <ntsecapi.h>

#include <algorithm>

#include "tamo/wire/BrokerProtocol.h"

namespace tamo::broker {
namespace {

// Both private: from outside they carry nothing the relay follows, and without the secret nothing at all.
constexpr UINT kWakeMessage = WM_APP + 0x5A1;
constexpr UINT kProbeMessage = WM_APP + 0x5A2;
constexpr UINT_PTR kResumeTimer = 0x7A0;
constexpr UINT kResumeMs = 1;
constexpr int kTurnPerSource = 64;  // events taken from one source before the next one's turn
constexpr char kRelayClassName[] = "TamoWatchBrokerRelay";

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

bool RegisterRelayClass(HINSTANCE module, WNDPROC procedure) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kRelayClassName;
    if (::RegisterClassExA(&windowClass))
        return true;
    return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;  // a second install in the same process
}

template <typename T>
T RandomValue() {
    T value{};
    if (!::RtlGenRandom(&value, sizeof value))
        value = static_cast<T>(::GetTickCount64() * 2654435761u ^ ::GetCurrentThreadId());
    return value;
}

}  // namespace

TDeliveryRelay::TDeliveryRelay(HWND target, IDeliverySink* sink)
    : target_(target), sink_(sink), threadId_(::GetCurrentThreadId()) {
    secretW_ = RandomValue<WPARAM>();
    secretL_ = RandomValue<LPARAM>();
}

std::unique_ptr<TDeliveryRelay> TDeliveryRelay::Create(HWND target, IDeliverySink* sink) {
    const HINSTANCE module = ThisModule();
    if (!RegisterRelayClass(module, &TDeliveryRelay::Procedure))
        return nullptr;
    std::unique_ptr<TDeliveryRelay> relay(new TDeliveryRelay(target, sink));
    // WM_NCCREATE binds the window to the relay.
    const HWND window =
        ::CreateWindowExA(0, kRelayClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, relay.get());
    if (!window || window != relay->window_)
        return nullptr;
    return relay;
}

TDeliveryRelay::~TDeliveryRelay() {
    Destroy();
    if (const HWND window = window_)
        TBinding::Unbind(window);  // not destroyed from another thread: its messages find no relay
}

void TDeliveryRelay::Destroy() {
    const HWND window = window_;
    if (window && ::GetCurrentThreadId() == threadId_) {
        destroying_ = true;
        ::DestroyWindow(window);
        // WM_NCDESTROY has unbound it, unless Destroy ran inside a message sent from another thread:
        // the binding refuses every destruction message then, so no handle value reused later finds us.
        TBinding::Unbind(window);
        window_ = nullptr;
    }
}

void TDeliveryRelay::AddSource(const std::shared_ptr<TEventSource>& source) {
    source->SetEnabled(enabled_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sources_.push_back(source);
    }
    if (shuttingDown_)
        source->Close();
}

void TDeliveryRelay::RemoveSource(const TEventSource* source) {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto kept = std::remove_if(sources_.begin(), sources_.end(),
                                         [&](const std::shared_ptr<TEventSource>& s) { return s.get() == source; });
        if (kept != sources_.end())
            key = source->ProcessKey();
        sources_.erase(kept, sources_.end());
    }
    if (sink_ && !key.empty()) {
        try {
            sink_->ProcessLeft(key);
        } catch (...) {
        }
    }
}

void TDeliveryRelay::Wake(bool again) {
    if (wakePending_.exchange(true) && !again)
        return;
    // Sent rather than posted: handled in every loop of the thread, a box's included, ahead of what is
    // posted; and SendNotifyMessage does not wait for it.
    if (const HWND window = window_)
        ::SendNotifyMessageA(window, kWakeMessage, secretW_, secretL_);
}

void TDeliveryRelay::SetEnabled(bool enabled) {
    enabled_ = enabled;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& source : sources_) source->SetEnabled(enabled);
}

void TDeliveryRelay::BeginShutdown() {
    shuttingDown_ = true;
    std::vector<std::shared_ptr<TEventSource>> sources;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sources = sources_;
    }
    for (const auto& source : sources) source->Close();
}

bool TDeliveryRelay::OwnSecret(WPARAM wParam, LPARAM lParam) const {
    return wParam == secretW_ && lParam == secretL_;
}

// Whether the window system still calls window procedures at this depth: a send to ourselves, at the
// very depth of the send to the window, answered only by our own procedure. Wine gives up at a fixed
// recursion depth and then returns 0 without calling anything.
bool TDeliveryRelay::WindowProceduresRunHere() {
    probeAnswered_ = false;
    ::SendMessageA(window_, kProbeMessage, secretW_, secretL_);
    return probeAnswered_;
}

void TDeliveryRelay::AnswerSentMessages() {
    // Messages sent from other threads and processes (a WM_NULL that asks whether the program is alive)
    // are answered between deliveries; posted messages stay queued.
    MSG message;
    ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

void TDeliveryRelay::ScheduleResume() {
    // Until the timer fires, wake-ups are not needed: the batch goes on from there.
    wakePending_ = true;
    resumeScheduled_ = true;
    ::SetTimer(window_, kResumeTimer, kResumeMs, nullptr);
}

// One event from `source`, when one is there and may go now. `blocked` when the next one must wait
// for a box to close.
bool TDeliveryRelay::DeliverFrom(TEventSource& source, TQueuedEvent& event, bool& blocked) {
    if (shuttingDown_ || !source.Front(event))
        return false;
    if (!enabled_ || !::IsWindow(target_)) {
        // Reporting is off or the window has gone: a question still waiting here is nobody's to answer.
        // Neither status is an answer, and a waiting program takes either as a refusal.
        source.Pop();
        if (event.Waits()) {
            source.Answer(event, enabled_ ? bsShuttingDown : bsReportingOff, 0);
            RecordUnanswered(source, event);
        }
        return true;
    }
    // One open question per process: a process whose question the window is still handling below (at
    // its prompt) asks its next one in turn, so that its questions never use up the nesting that the
    // other processes' events need. Its events that wait for nothing still go.
    const bool asksAlready = event.Waits() && std::find(processesAsking_.begin(), processesAsking_.end(),
                                                        source.ProcessId()) != processesAsking_.end();
    if (asksAlready || activeDepth_ >= kMaxNesting || !WindowProceduresRunHere()) {
        blocked = true;  // it stays first in its source and goes once a box below has been closed
        return false;
    }
    source.Pop();
    if (event.Waits())
        ExpectWakes();  // the window may open its prompt now, and deliveries go on inside it
    COPYDATASTRUCT copyData{0, sizeof event.Record, &event.Record};
    const std::int64_t startedMs = sink_ ? sink_->DeliveryStartMs() : 0;
    ++activeDepth_;
    if (event.Waits())
        processesAsking_.push_back(source.ProcessId());
    const LRESULT reply = ::SendMessageA(target_, WM_COPYDATA, reinterpret_cast<WPARAM>(window_.load()),
                                         reinterpret_cast<LPARAM>(&copyData));
    if (event.Waits())
        processesAsking_.pop_back();
    --activeDepth_;
    const bool answered = !QuestionCutShort(event.Record);
    // A box that the closing ended returned what it returns then, which nobody chose: refused.
    const std::int32_t given = answered ? static_cast<std::int32_t>(reply) : kReplyRefused;
    if (event.Waits())
        source.Answer(event, bsDelivered, given);
    if (sink_) {
        try {
            sink_->Record(event.Record, source.ProcessId(), source.ProcessKey(), startedMs, answered, given);
        } catch (...) {
            // No memory for one entry: the delivery goes on without it.
        }
    }
    return true;
}

void TDeliveryRelay::RecordUnanswered(const TEventSource& source, const TQueuedEvent& event) {
    if (!sink_ || (event.Record.EventWord & kEventCodeMask) != ecCreateObject)
        return;
    try {
        sink_->Record(event.Record, source.ProcessId(), source.ProcessKey(), sink_->DeliveryStartMs(), false,
                      kReplyRefused);
    } catch (...) {
        // No memory for one entry: the shutdown goes on without it.
    }
}

// A box that the monitor's closing ended (its quit posted, its window gone) returns as if the user
// had said yes: that reply is nobody's answer. Asked after object creations only, the one question.
bool TDeliveryRelay::QuestionCutShort(const TEventRecord& record) const {
    if ((record.EventWord & kEventCodeMask) != ecCreateObject)
        return false;
    if (shuttingDown_ || !::IsWindow(target_))
        return true;
    MSG quit;
    return ::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE | PM_QS_POSTMESSAGE) != FALSE;
}

void TDeliveryRelay::ExpectWakes() {
    wakePending_ = false;
}

void TDeliveryRelay::RemoveFinished(const std::vector<std::shared_ptr<TEventSource>>& sources) {
    for (const auto& source : sources)
        if (source->Finished())
            RemoveSource(source.get());
}

void TDeliveryRelay::RunBatch() {
    if (batchDepth_ == activeDepth_ || !window_)
        return;  // a batch at this depth is running and takes what came
    const int outerBatch = batchDepth_;
    batchDepth_ = activeDepth_;
    const ULONGLONG start = ::GetTickCount64();
    ULONGLONG answeredSends = start;
    std::vector<std::shared_ptr<TEventSource>> sources;
    TQueuedEvent event;
    for (bool more = true; more;) {
        wakePending_ = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sources = sources_;
        }
        bool progress = false;
        bool blocked = false;
        for (const auto& source : sources) {
            for (int n = 0; n < kTurnPerSource && DeliverFrom(*source, event, blocked); ++n) {
                progress = true;
                const ULONGLONG now = ::GetTickCount64();
                if (now - start >= kSliceMs) {
                    ScheduleResume();
                    batchDepth_ = outerBatch;
                    return;
                }
                if (now - answeredSends >= kAnswerSendsMs) {
                    AnswerSentMessages();
                    answeredSends = now;
                }
            }
        }
        if (shuttingDown_)
            break;
        if (progress)
            continue;
        // Nothing went: every source is told that the next event must wake us, unless one came meanwhile.
        // A source that waits for a box to close is not asked: the batch below goes on when it closes.
        more = false;
        if (blocked)
            break;
        for (const auto& source : sources)
            if (!source->Idle())
                more = true;
        RemoveFinished(sources);
    }
    batchDepth_ = outerBatch;
}

// Once the window is made, its creation and destruction messages count only while Destroy runs:
// any other is forged, sent or posted (a box's loop dispatches what another program posted), and
// must neither bind nor unbind the relay.
LRESULT CALLBACK TDeliveryRelay::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (TBinding::IsLifecycleMessage(message)) {
        const TDeliveryRelay* relay = TBinding::ObjectOf(window);
        if (relay && !relay->destroying_)
            return 0;
    }
    return TBinding::Procedure(window, message, wParam, lParam);
}

LRESULT TDeliveryRelay::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kWakeMessage: return OnWake(wParam, lParam), 0;
        case kProbeMessage: return OnProbe(wParam, lParam), 0;
        case WM_TIMER: return OnTimer(wParam), 0;
        case WM_CLOSE: return 0;  // the relay ends only by Destroy
        case WM_NCCREATE: return ::DefWindowProcA(window_, message, wParam, lParam);
        case WM_CREATE:
        case WM_DESTROY:
        case WM_NCDESTROY: return 0;
        default: break;
    }
    if (message >= WM_USER)
        return 0;  // private messages of others: nothing here knows what they carry
    return ::DefWindowProcA(window_, message, wParam, lParam);
}

void TDeliveryRelay::OnWake(WPARAM wParam, LPARAM lParam) {
    if (OwnSecret(wParam, lParam))
        RunBatch();
}

void TDeliveryRelay::OnProbe(WPARAM wParam, LPARAM lParam) {
    if (OwnSecret(wParam, lParam))
        probeAnswered_ = true;
}

void TDeliveryRelay::OnTimer(UINT_PTR id) {
    if (id != kResumeTimer || !resumeScheduled_)
        return;
    ::KillTimer(window_, kResumeTimer);
    resumeScheduled_ = false;
    RunBatch();
}

}  // namespace tamo::broker
