#include "tamo/wire/EventRing.h"

namespace tamo {

void InitializeRing(TRingLayout& ring) {
    ring.Header.SlotCount = kRingSlots;
    ring.Header.ReplySlotCount = kRingReplySlots;
    ring.Header.WritePosition.store(0);
    ring.Header.ReaderIdle.store(1);
    ring.Header.RoomWaiters.store(0);
    for (TRingReply& reply : ring.Header.Replies) reply.State.store(rsFree);
    for (std::uint32_t i = 0; i < kRingSlots; ++i) {
        ring.Slots[i].ReplySlot = kRingNoReply;
        ring.Slots[i].Sequence.store(i);
    }
}

}  // namespace tamo
