#pragma once
// The ring in shared memory through which a watched program hands its events to the monitor
// (docs/broker.md). The broker creates it for one client and gives the client handles to it; the
// client's threads write records with no call into the system, the broker's delivery reads them on
// the window's thread. Everything in it is written by the client too, so the broker copies a record
// out before it looks at it and never follows anything the ring says.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "tamo/EventRecord.h"

namespace tamo {

// When full, the ring blocks: a writer waits for a free slot. Nothing may be lost on this path, since
// every event is a question the monitor may have to answer, and the watched program's thread is the
// one that should slow down when the monitor cannot keep up.
constexpr std::uint32_t kRingSlots = 1024;  // a power of two: positions wrap around 2^32
constexpr std::uint32_t kRingReplySlots = 16;
constexpr std::uint32_t kRingNoReply = 0xFFFFFFFF;

// A slot is free for the writer at position p when its sequence is p, and holds a published record
// for the reader when it is p + 1 (a bounded queue of many writers and one reader).
struct TRingSlot {
    std::atomic<std::uint32_t> Sequence;
    std::uint32_t ReplySlot;  // kRingNoReply, or the reply slot that the writing thread waits on
    std::uint8_t Record[kEventRecordSize];
    std::uint8_t Padding[640 - 8 - kEventRecordSize];
};
static_assert(sizeof(TRingSlot) == 640, "slots are whole cache lines");

enum TRingReplyState : std::uint32_t { rsFree = 0, rsWaiting = 1, rsAnswered = 2 };

// Where one waiting thread finds its answer: the broker writes Status and Reply, then the state, then
// sets the slot's event.
struct TRingReply {
    std::atomic<std::uint32_t> State;
    std::uint32_t Status;  // a TBrokerStatus
    std::int32_t Reply;
    std::uint32_t Unused;
};

struct TRingHeader {
    std::uint32_t SlotCount;
    std::uint32_t ReplySlotCount;
    std::uint8_t Gap0[56];
    std::atomic<std::uint32_t> WritePosition;  // the next position a writer claims
    std::uint8_t Gap1[60];
    std::atomic<std::uint32_t> ReaderIdle;   // 1: the monitor's watcher sleeps; the next writer sets the data event
    std::atomic<std::uint32_t> RoomWaiters;  // writers waiting for a free slot
    std::atomic<std::uint32_t> Closed;       // 1: the monitor has let this ring go
    std::atomic<std::uint32_t> Enabled;      // 0: reporting is off
    std::uint8_t Gap2[48];
    TRingReply Replies[kRingReplySlots];
};

struct TRingLayout {
    TRingHeader Header;
    TRingSlot Slots[kRingSlots];
};

// Sets up a fresh ring: every slot free at its position, the reader idle, reporting on.
void InitializeRing(TRingLayout& ring);

// The handshake that turns a pipe connection into a ring. The client writes a hello instead of a
// record; the broker answers with the handles it has put into the client's process.
constexpr std::uint32_t kStreamHelloMagic = 0x4D525453;  // "STRM"
constexpr std::uint32_t kStreamVersion = 1;

#pragma pack(push, 1)
struct TStreamHello {
    std::uint32_t Magic;
    std::uint32_t Version;
    std::uint32_t Reserved[2];
};

struct TStreamWelcome {
    std::uint32_t Magic;
    std::uint32_t Version;
    // Bit n set: events of code n (below 32) wait for the window's answer. Codes from 32 on always wait.
    std::uint32_t WaitMask;
    std::uint32_t Section;        // the ring, TRingLayout
    std::uint32_t DataEvent;      // set by a writer that finds the reader idle
    std::uint32_t RoomEvent;      // set by the reader when writers wait for room
    std::uint32_t BrokerProcess;  // synchronize only: signalled when the monitor's process ends
    std::uint32_t ReplyEvents[kRingReplySlots];
};
#pragma pack(pop)

static_assert(sizeof(TStreamHello) == 16, "the hello is 16 bytes");
static_assert(sizeof(TStreamWelcome) == 28 + 4 * kRingReplySlots, "the welcome is 92 bytes");

inline bool WaitsForAnswer(std::uint32_t waitMask, std::uint32_t eventCode) {
    return eventCode >= 32 || (waitMask & (std::uint32_t{1} << eventCode)) != 0;
}

}  // namespace tamo
