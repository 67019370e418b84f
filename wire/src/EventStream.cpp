#include "tamo/wire/EventStream.h"

#include <algorithm>
#include <cstring>

#include "tamo/base/ErrorText.h"

namespace tamo {
namespace {

constexpr ULONGLONG kCheckEveryMs = 50;  // how often a writer looks whether the monitor still runs
constexpr DWORD kRoomPollMs = 20;        // a writer waiting for room looks again at least this often
constexpr DWORD kWelcomeWaitMs = 10000;

HANDLE HandleOf(std::uint32_t value) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

void SetStatus(TConnectStatus* status, TConnectStatus value) {
    if (status)
        *status = value;
}

// One message, read with a bound: a server that never answers does not hold the program up.
bool ReadWelcome(TBrokerClient& connection, TStreamWelcome& welcome, std::string& error) {
    unsigned char buffer[sizeof(TStreamWelcome) + 1] = {};
    DWORD read = 0;
    DWORD code = 0;
    if (!connection.Read(buffer, sizeof buffer, read, kWelcomeWaitMs, code) && code != ERROR_MORE_DATA) {
        error = code == WAIT_TIMEOUT ? "the monitor did not answer the handshake"
                                     : "the monitor closed the connection: " + Win32ErrorText(code);
        return false;
    }
    if (code == ERROR_MORE_DATA || read != sizeof welcome) {
        error = "the monitor does not offer a ring (" + std::string(code == ERROR_MORE_DATA ? "more than " : "") +
                std::to_string(read) + " bytes)";
        return false;
    }
    std::memcpy(&welcome, buffer, sizeof welcome);
    if (welcome.Magic != kStreamHelloMagic || welcome.Version != kStreamVersion) {
        error = "the monitor's handshake is not one this program knows";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<TEventStream> TEventStream::Open(DWORD timeoutMs, std::string& error, TConnectStatus* status,
                                                 const TStreamOrigin* origin) {
    std::optional<TBrokerClient> connection = TBrokerClient::Connect(timeoutMs, error, status);
    if (!connection)
        return nullptr;
    const TStreamHello hello{kStreamHelloMagic, kStreamVersion, {0, 0}};
    TStreamWelcome welcome{};
    DWORD code = 0;
    if (!connection->Write(&hello, sizeof hello, code)) {
        error = "cannot send the handshake: " + Win32ErrorText(code);
        SetStatus(status, TConnectStatus::Failed);
        return nullptr;
    }
    if (!ReadWelcome(*connection, welcome, error)) {
        SetStatus(status, TConnectStatus::Failed);
        return nullptr;
    }

    std::unique_ptr<TEventStream> stream(new TEventStream);
    // The handles are ours now, whatever happens next.
    TUniqueKernelHandle section(HandleOf(welcome.Section));
    TUniqueKernelHandle answers(HandleOf(welcome.Answers));
    stream->dataEvent_.Reset(HandleOf(welcome.DataEvent));
    stream->roomEvent_.Reset(HandleOf(welcome.RoomEvent));
    stream->brokerProcess_.Reset(HandleOf(welcome.BrokerProcess));
    bool complete = section && answers && stream->dataEvent_ && stream->roomEvent_ && stream->brokerProcess_;
    for (std::uint32_t i = 0; i < kRingReplySlots; ++i) {
        stream->replyEvents_[i].Reset(HandleOf(welcome.ReplyEvents[i]));
        complete = complete && stream->replyEvents_[i];
    }
    if (complete) {
        stream->view_ =
            TMappedView(::MapViewOfFile(section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(TRingLayout)));
        stream->answersView_ = TMappedView(::MapViewOfFile(answers.Get(), FILE_MAP_READ, 0, 0, sizeof(TAnswerLayout)));
    }
    section.Reset();
    answers.Reset();
    if (!stream->view_ || !stream->answersView_) {
        error = "cannot map the monitor's ring: " + Win32ErrorText(::GetLastError());
        SetStatus(status, TConnectStatus::Failed);
        return nullptr;
    }
    stream->ring_ = static_cast<TRingLayout*>(stream->view_.Get());
    stream->answers_ = static_cast<const TAnswerLayout*>(stream->answersView_.Get());
    if (stream->ring_->Header.SlotCount != kRingSlots || stream->ring_->Header.ReplySlotCount != kRingReplySlots) {
        error = "the monitor's ring is not of this program's size";
        SetStatus(status, TConnectStatus::Failed);
        return nullptr;
    }
    // Before any event: the monitor writes this process's record from it first.
    auto said = std::make_unique<TStreamOrigin>();
    if (origin)
        *said = *origin;
    said->Magic = kStreamOriginMagic;
    said->CommandLineLength = std::min(said->CommandLineLength, kStreamOriginMaxText);
    said->FolderLength = std::min(said->FolderLength, kStreamOriginMaxText - said->CommandLineLength);
    if (!origin)
        said->How = said->Flags = said->CommandLineLength = said->FolderLength = 0;
    if (!connection->Write(said.get(), kStreamOriginHeader + said->CommandLineLength + said->FolderLength, code)) {
        error = "cannot say where this process comes from: " + Win32ErrorText(code);
        SetStatus(status, TConnectStatus::Failed);
        return nullptr;
    }
    stream->waitMask_ = welcome.WaitMask;
    stream->connection_ = std::move(connection);
    SetStatus(status, TConnectStatus::Connected);
    return stream;
}

bool TEventStream::SendNotice(const std::string& text) {
    if (!connection_)
        return false;
    TStreamNotice notice{};
    notice.Magic = kStreamNoticeMagic;
    notice.Length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kStreamNoticeMaxText));
    std::memcpy(notice.Text, text.data(), notice.Length);
    DWORD code = 0;
    const TSrwLock oneAtATime(noticeLock_, TLockMode::Exclusive);
    return connection_->Write(&notice, kStreamNoticeHeader + notice.Length, code);
}

bool TEventStream::MonitorEnded(DWORD waitMs) {
    if (answers_->Closed.load() != 0 || ::WaitForSingleObject(brokerProcess_.Get(), waitMs) == WAIT_OBJECT_0)
        gone_ = true;
    return gone_;
}

bool TEventStream::Gone() {
    if (gone_)
        return true;
    if (answers_->Closed.load() != 0) {
        gone_ = true;
        return true;
    }
    // A monitor that was killed sets nothing: look at its process now and then. GetTickCount64 reads
    // shared memory, so the common case stays without a system call.
    const ULONGLONG now = ::GetTickCount64();
    if (now >= nextCheck_.load()) {
        nextCheck_ = now + kCheckEveryMs;
        return MonitorEnded(0);
    }
    return false;
}

std::uint32_t TEventStream::ClaimReplySlot() {
    for (;;) {
        for (std::uint32_t i = 0; i < kRingReplySlots; ++i) {
            std::uint32_t expected = rsFree;
            if (ring_->Header.Replies[i].State.compare_exchange_strong(expected, rsWaiting))
                return i;
        }
        // More threads waiting for answers than slots: the rest wait for one of them to be answered.
        if (MonitorEnded(1))
            return kRingNoReply;
    }
}

bool TEventStream::WaitForRoom() {
    TRingHeader& header = ring_->Header;
    header.RoomWaiters.fetch_add(1);
    const HANDLE events[] = {roomEvent_.Get(), brokerProcess_.Get()};
    const DWORD wait = ::WaitForMultipleObjects(2, events, FALSE, kRoomPollMs);
    header.RoomWaiters.fetch_sub(1);
    if (wait == WAIT_OBJECT_0 + 1)
        gone_ = true;
    return !Gone();
}

TStreamResult TEventStream::AwaitReply(std::uint32_t slot, std::uint32_t position, const TEventRecord& record,
                                       std::int32_t& reply) {
    const TRingAnswer& answer = answers_->Answers[slot];
    const HANDLE events[] = {replyEvents_[slot].Get(), brokerProcess_.Get()};
    TStreamResult result = TStreamResult::Withdrawn;
    for (;;) {
        const std::uint32_t version = answer.Version.load(std::memory_order_acquire);
        if ((version & 1) == 0 && version != 0) {
            const std::uint32_t answered = answer.Position;
            const std::uint32_t status = answer.Status;
            const std::int32_t value = answer.Reply;
            const bool sameRecord = std::memcmp(answer.Record, &record, sizeof record) == 0;
            std::atomic_thread_fence(std::memory_order_acquire);
            if (answer.Version.load(std::memory_order_relaxed) != version)
                continue;  // the broker wrote meanwhile: read it again
            if (answered == position) {
                if (sameRecord && status == bsDelivered) {
                    reply = value;
                    result = TStreamResult::Answered;
                }
                // Anything else: the window did not answer this event (reporting off, shutting down, or
                // what the broker answered is not what this thread handed over).
                if (status != bsDelivered && status != bsReportingOff)
                    gone_ = true;
                break;
            }
            // An answer in this slot for a later event than ours: ours can no longer come here.
            if (static_cast<std::int32_t>(answered - position) > 0)
                break;
        }
        if (answers_->Closed.load() != 0) {
            gone_ = true;
            return TStreamResult::Withdrawn;  // the slot stays taken: the monitor may still write to it
        }
        // No bound: the user may take long at a prompt. The monitor's end is seen at once.
        if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            gone_ = true;
            return TStreamResult::Withdrawn;
        }
    }
    ring_->Header.Replies[slot].State.store(rsFree);
    return result;
}

TStreamResult TEventStream::Put(const TEventRecord& record, bool wait, std::int32_t& reply) {
    reply = 0;
    if (Gone())
        return TStreamResult::Gone;
    TRingHeader& header = ring_->Header;
    if (answers_->Disabled.load() != 0)
        return TStreamResult::ReportingOff;
    const std::uint32_t replySlot = wait ? ClaimReplySlot() : kRingNoReply;
    if (wait && replySlot == kRingNoReply)
        return TStreamResult::Gone;

    std::uint32_t position = header.WritePosition.load();
    TRingSlot* slot = nullptr;
    for (;;) {
        slot = &ring_->Slots[position & (kRingSlots - 1)];
        const auto lead = static_cast<std::int32_t>(slot->Sequence.load() - position);
        if (lead == 0) {
            if (header.WritePosition.compare_exchange_weak(position, position + 1))
                break;
        } else if (lead < 0) {
            // Full: the slot still holds a record a lap behind. Nothing is dropped; wait for the reader.
            if (!WaitForRoom()) {
                if (wait)
                    header.Replies[replySlot].State.store(rsFree);
                return TStreamResult::Gone;
            }
            position = header.WritePosition.load();
        } else {
            position = header.WritePosition.load();  // another writer took it
        }
    }
    std::memcpy(slot->Record, &record, sizeof record);
    slot->ReplySlot = replySlot;
    slot->Sequence.store(position + 1);  // published; sequentially consistent, before ReaderIdle is read
    // The monitor's watcher looks at the ring by itself while events keep coming; only one that sleeps
    // is woken, and an event that waits wakes it at once rather than at its next look.
    const bool asleep = header.ReaderIdle.load() != 0 && header.ReaderIdle.exchange(0) != 0;
    if (asleep || wait)
        ::SetEvent(dataEvent_.Get());
    if (!wait)
        return TStreamResult::Queued;
    return AwaitReply(replySlot, position, record, reply);
}

}  // namespace tamo
