#pragma once
// A watched program's way of handing events to the monitor: a pipe connection (the server's user
// checked before a byte is written, as for TBrokerClient) that the broker turns into a ring in shared
// memory. Putting a record into the ring costs no call into the system unless the ring is full or the
// monitor was asleep; only an event that the monitor wants to decide waits for its answer, and only
// the thread that put it waits.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/EventRing.h"

namespace tamo {

enum class TStreamResult {
    Queued,        // handed over; no answer is waited for
    Answered,      // the window answered; the reply is set
    ReportingOff,  // not handed over (or not delivered): reporting is off
    Gone,          // not handed over: the monitor let the ring go or ended; connect anew
    Withdrawn,     // handed over, but the window's answer never came (the monitor closed, ended, stopped
                   // reporting meanwhile, or the answer was not for this event): not to be taken as allowed
};

class TEventStream {
public:
    // Waits up to timeoutMs for the monitor's pipe, checks its user, asks for a ring and says where this
    // process comes from (`origin`'s Magic and lengths are set here; null: nothing known).
    static std::unique_ptr<TEventStream> Open(DWORD timeoutMs, std::string& error, TConnectStatus* status = nullptr,
                                              const TStreamOrigin* origin = nullptr);
    ~TEventStream() = default;
    TEventStream(const TEventStream&) = delete;
    TEventStream& operator=(const TEventStream&) = delete;

    // What the monitor said at the handshake: does an event of this code wait for its answer?
    bool Waits(std::uint32_t eventCode) const { return WaitsForAnswer(waitMask_, eventCode); }
    std::uint32_t WaitMask() const { return waitMask_; }
    // From any thread. Waits for room when the ring is full, and for the answer when `wait`.
    TStreamResult Put(const TEventRecord& record, bool wait, std::int32_t& reply);
    // Leaves `text` (cut at kStreamNoticeMaxText) for the monitor's journal, named as this process's.
    // The monitor keeps the first few of each process. From any thread, one at a time.
    bool SendNotice(const std::string& text);
    // Once true, stays true.
    bool Gone();

private:
    TEventStream() = default;
    bool MonitorEnded(DWORD waitMs);
    std::uint32_t ClaimReplySlot();
    bool WaitForRoom();
    TStreamResult AwaitReply(std::uint32_t slot, std::uint32_t position, const TEventRecord& record,
                             std::int32_t& reply);

    std::optional<TBrokerClient> connection_;  // kept open: the broker sees the end of this process by it
    SRWLOCK noticeLock_ = SRWLOCK_INIT;        // the connection does one transfer at a time
    TUniqueKernelHandle dataEvent_;
    TUniqueKernelHandle roomEvent_;
    TUniqueKernelHandle brokerProcess_;
    TUniqueKernelHandle replyEvents_[kRingReplySlots];
    // Mapped, their sections' handles closed at once: no other process can take this ring's handle
    // from ours and write into it in our name.
    TMappedView view_;
    TRingLayout* ring_ = nullptr;
    TMappedView answersView_;  // read only: the broker's answers
    const TAnswerLayout* answers_ = nullptr;
    std::uint32_t waitMask_ = 0;
    std::atomic<bool> gone_{false};
    std::atomic<ULONGLONG> nextCheck_{0};
};

}  // namespace tamo
