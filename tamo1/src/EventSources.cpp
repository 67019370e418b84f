#include "EventSources.h"

#include <cstring>

#include "tamo/base/ErrorText.h"

#include "tamo/wire/BrokerProtocol.h"

namespace tamo::broker {
namespace {

constexpr std::uint32_t kSlotMask = kRingSlots - 1;
constexpr std::uint32_t kFreedPerRoomSignal = kRingSlots / 8;  // writers waiting for room are woken in bunches

// A duplicate of `handle` in `client`, with only `access`; 0 when that fails.
std::uint32_t GiveTo(HANDLE client, HANDLE handle, DWORD access) {
    HANDLE there = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, client, &there, access, FALSE, 0))
        return 0;
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(there));
}

}  // namespace

TRecordSource::TRecordSource(std::uint32_t processId)
    : TEventSource(processId), answered_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

void TRecordSource::Submit(const TEventRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    ::ResetEvent(answered_.Get());
    status_ = bsShuttingDown;
    reply_ = 0;
    taken_ = false;
    if (closed_) {
        ::SetEvent(answered_.Get());
        return;
    }
    pending_ = record;
}

void TRecordSource::Await(HANDLE stop, std::uint32_t& status, std::int32_t& reply) {
    const HANDLE events[] = {answered_.Get(), stop};
    ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    std::lock_guard<std::mutex> lock(mutex_);
    status = status_;
    reply = reply_;
    if (status == bsShuttingDown)
        reply = 0;
}

void TRecordSource::End() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    pending_.reset();
}

bool TRecordSource::Front(TQueuedEvent& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_ || taken_)
        return false;
    out.Record = *pending_;
    out.ReplySlot = 0;  // this client waits for every reply
    out.Position = 0;
    return true;
}

void TRecordSource::Pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = true;
}

void TRecordSource::Answer(const TQueuedEvent&, std::uint32_t status, std::int32_t reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_)
        return;  // the client has gone meanwhile
    status_ = status;
    reply_ = reply;
    pending_.reset();
    ::SetEvent(answered_.Get());
}

bool TRecordSource::Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !pending_ || taken_;
}

bool TRecordSource::Finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

void TRecordSource::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (pending_) {
        status_ = bsShuttingDown;
        reply_ = 0;
        pending_.reset();
    }
    ::SetEvent(answered_.Get());
}

std::unique_ptr<TRingParts> TRingParts::Make(std::string& error) {
    auto parts = std::make_unique<TRingParts>();
    // Unnamed: only the handles given out reach it.
    parts->Section.Reset(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TRingLayout), nullptr));
    parts->AnswersSection.Reset(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TAnswerLayout), nullptr));
    parts->DataEvent.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    parts->RoomEvent.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    bool created = parts->Section && parts->AnswersSection && parts->DataEvent && parts->RoomEvent;
    for (TUniqueKernelHandle& event : parts->ReplyEvents) {
        event.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
        created = created && event;
    }
    if (created) {
        parts->View = TMappedView(
            ::MapViewOfFile(parts->Section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(TRingLayout)));
        parts->AnswersView = TMappedView(
            ::MapViewOfFile(parts->AnswersSection.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(TAnswerLayout)));
    }
    if (!parts->View || !parts->AnswersView) {
        error = "cannot create a ring: " + Win32ErrorText(::GetLastError());
        return nullptr;
    }
    InitializeRing(*static_cast<TRingLayout*>(parts->View.Get()));
    return parts;
}

std::shared_ptr<TRingSource> TRingSource::Create(HANDLE client, std::uint32_t processId, std::uint32_t waitMask,
                                                 std::unique_ptr<TRingParts> parts, TStreamWelcome& welcome,
                                                 std::string& error) {
    if (!parts) {
        error = "no ring to give";
        return nullptr;
    }
    std::shared_ptr<TRingSource> source(new TRingSource(processId));
    source->section_ = std::move(parts->Section);
    source->answersSection_ = std::move(parts->AnswersSection);
    source->dataEvent_ = std::move(parts->DataEvent);
    source->roomEvent_ = std::move(parts->RoomEvent);
    for (std::uint32_t i = 0; i < kRingReplySlots; ++i) source->replyEvents_[i] = std::move(parts->ReplyEvents[i]);
    source->view_ = std::move(parts->View);
    source->answersView_ = std::move(parts->AnswersView);
    source->ring_ = static_cast<TRingLayout*>(source->view_.Get());
    source->answers_ = static_cast<TAnswerLayout*>(source->answersView_.Get());  // zeroed by the system

    constexpr DWORD kEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
    welcome = {};
    welcome.Magic = kStreamHelloMagic;
    welcome.Version = kStreamVersion;
    welcome.WaitMask = waitMask;
    welcome.Section = GiveTo(client, source->section_.Get(), FILE_MAP_READ | FILE_MAP_WRITE);
    welcome.DataEvent = GiveTo(client, source->dataEvent_.Get(), kEventAccess);
    welcome.RoomEvent = GiveTo(client, source->roomEvent_.Get(), kEventAccess);
    welcome.BrokerProcess = GiveTo(client, ::GetCurrentProcess(), SYNCHRONIZE);
    welcome.Answers = GiveTo(client, source->answersSection_.Get(), FILE_MAP_READ);
    bool given = welcome.Section && welcome.DataEvent && welcome.RoomEvent && welcome.BrokerProcess && welcome.Answers;
    for (std::uint32_t i = 0; i < kRingReplySlots; ++i) {
        welcome.ReplyEvents[i] = GiveTo(client, source->replyEvents_[i].Get(), kEventAccess);
        given = given && welcome.ReplyEvents[i];
    }
    if (!given) {
        error = "cannot hand the ring to the client: " + Win32ErrorText(::GetLastError());
        return nullptr;  // what was given stays with the client, which is told nothing and closes it
    }
    return source;
}

bool TRingSource::Published(std::uint32_t position) const {
    return ring_->Slots[position & kSlotMask].Sequence.load(std::memory_order_acquire) == position + 1;
}

bool TRingSource::Front(TQueuedEvent& out) {
    if (finished_)
        return false;
    if (!Published(readPosition_)) {
        if (!clientGone_)
            return false;
        // The client has ended. A slot that one of its threads claimed but never filled is passed over;
        // what it published after that is still delivered.
        std::uint32_t next = 1;
        while (next < kRingSlots && !Published(readPosition_ + next)) ++next;
        if (next == kRingSlots) {
            finished_ = true;
            return false;
        }
        readPosition_ += next;
    }
    const TRingSlot& slot = ring_->Slots[readPosition_.load() & kSlotMask];
    std::memcpy(&out.Record, slot.Record, sizeof out.Record);
    const std::uint32_t replySlot = slot.ReplySlot;
    out.ReplySlot = replySlot < kRingReplySlots ? replySlot : kRingNoReply;
    out.Position = readPosition_;
    return true;
}

void TRingSource::LetWritersIn() {
    freedSinceRoom_ = 0;
    ::SetEvent(roomEvent_.Get());
}

void TRingSource::Pop() {
    const std::uint32_t position = readPosition_;
    ring_->Slots[position & kSlotMask].Sequence.store(position + kRingSlots, std::memory_order_release);
    readPosition_ = position + 1;
    if (ring_->Header.RoomWaiters.load() != 0 && ++freedSinceRoom_ >= kFreedPerRoomSignal)
        LetWritersIn();
}

void TRingSource::Answer(const TQueuedEvent& event, std::uint32_t status, std::int32_t reply) {
    if (event.ReplySlot >= kRingReplySlots)
        return;
    TRingAnswer& answer = answers_->Answers[event.ReplySlot];
    const std::uint32_t version = answer.Version.load(std::memory_order_relaxed);
    answer.Version.store(version | 1, std::memory_order_relaxed);  // odd: being written
    std::atomic_thread_fence(std::memory_order_release);
    answer.Position = event.Position;
    answer.Status = status;
    answer.Reply = reply;
    std::memcpy(answer.Record, &event.Record, sizeof answer.Record);
    answer.Version.store((version | 1) + 1, std::memory_order_release);
    ::SetEvent(replyEvents_[event.ReplySlot].Get());
}

bool TRingSource::Idle() {
    if (finished_)
        return true;
    if (ring_->Header.RoomWaiters.load() != 0)
        LetWritersIn();
    // New events wake the relay through the ring's watcher (the session's thread).
    return !Published(readPosition_) && !clientGone_;
}

void TRingSource::SetEnabled(bool enabled) {
    answers_->Disabled.store(enabled ? 0 : 1);
}

void TRingSource::Close() {
    answers_->Closed.store(1);
    ::SetEvent(roomEvent_.Get());
    for (TUniqueKernelHandle& event : replyEvents_) ::SetEvent(event.Get());
}

}  // namespace tamo::broker
