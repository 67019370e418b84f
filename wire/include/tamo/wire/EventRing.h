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

enum TRingReplyState : std::uint32_t { rsFree = 0, rsWaiting = 1 };

// A reply slot as the client's threads share them out among themselves (in the ring, which the client
// writes). The answer itself never comes through here: see TRingAnswer.
struct TRingReply {
    std::atomic<std::uint32_t> State;
    std::uint32_t Unused[3];
};

// Where the broker writes the answer for reply slot i: a section of its own that the client can only
// map for reading. `Version` is odd while the broker writes; the answer counts only for the record at
// `Position` whose bytes are `Record`, so that nothing the client wrote into its ring after handing an
// event over can be answered in that event's name.
struct TRingAnswer {
    std::atomic<std::uint32_t> Version;
    std::uint32_t Position;
    std::uint32_t Status;  // a TBrokerStatus
    std::int32_t Reply;
    std::uint8_t Record[kEventRecordSize];
    std::uint8_t Padding[624 - 16 - kEventRecordSize];
};
static_assert(sizeof(TRingAnswer) == 624, "answers are whole cache lines");

// What the broker alone decides: whether reporting is on, whether the ring is let go, the answers.
struct TAnswerLayout {
    std::atomic<std::uint32_t> Disabled;  // 1: reporting is off
    std::atomic<std::uint32_t> Closed;    // 1: the monitor has let this ring go
    std::uint8_t Gap[56];
    TRingAnswer Answers[kRingReplySlots];
};

struct TRingHeader {
    std::uint32_t SlotCount;
    std::uint32_t ReplySlotCount;
    std::uint8_t Gap0[56];
    std::atomic<std::uint32_t> WritePosition;  // the next position a writer claims
    std::uint8_t Gap1[60];
    std::atomic<std::uint32_t> ReaderIdle;   // 1: the monitor's watcher sleeps; the next writer sets the data event
    std::atomic<std::uint32_t> RoomWaiters;  // writers waiting for a free slot
    std::uint8_t Gap2[56];
    TRingReply Replies[kRingReplySlots];
};

struct TRingLayout {
    TRingHeader Header;
    TRingSlot Slots[kRingSlots];
};

// Sets up a fresh ring: every slot free at its position, the reader idle. (A fresh answers section,
// all zeros, says reporting on, not closed, nothing answered.)
void InitializeRing(TRingLayout& ring);

// The handshake that turns a pipe connection into a ring. The client writes a hello instead of a
// record; the broker answers with the handles it has put into the client's process.
constexpr std::uint32_t kStreamHelloMagic = 0x4D525453;  // "STRM"
constexpr std::uint32_t kStreamVersion = 3;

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
    std::uint32_t Answers;        // TAnswerLayout, map-read only
    std::uint32_t ReplyEvents[kRingReplySlots];
};
#pragma pack(pop)

// Right after the welcome, and before any event, the client says where it comes from: how its probe came
// to be there, and its command line and folder as read by the probe (before any of the program's code
// ran, unless the probe came to a program already running). The broker writes the process's record
// from it and from what the system says of the client, then takes the ring's events.
constexpr std::uint32_t kStreamOriginMagic = 0x4749524F;  // "ORIG"
constexpr std::uint32_t kStreamOriginMaxText = 8192;
constexpr std::uint32_t kOriginAtStart = 0x1;  // read before any of the program's code ran

#pragma pack(push, 1)
struct TStreamOrigin {
    std::uint32_t Magic;
    std::uint32_t How;                // a TWatchedHow (tamo/ProcessRecord.h)
    std::uint32_t Flags;              // kOriginAtStart
    std::uint32_t CommandLineLength;  // UTF-8 bytes at the start of Text
    std::uint32_t FolderLength;       // UTF-8 bytes after them
    char Text[kStreamOriginMaxText];  // sent only as far as the two texts go
};
#pragma pack(pop)

constexpr std::uint32_t kStreamOriginHeader = 20;

// After the welcome the client writes on the pipe only to leave a notice for the journal (what its probe
// could not watch); the broker takes a few per process and ends the connection on anything else.
constexpr std::uint32_t kStreamNoticeMagic = 0x45544F4E;  // "NOTE"
constexpr std::uint32_t kStreamNoticeMaxText = 1024;

#pragma pack(push, 1)
struct TStreamNotice {
    std::uint32_t Magic;
    std::uint32_t Length;  // of Text, which is sent only that far
    char Text[kStreamNoticeMaxText];
};
#pragma pack(pop)

constexpr std::uint32_t kStreamNoticeHeader = 8;

static_assert(sizeof(TStreamHello) == 16, "the hello is 16 bytes");
static_assert(sizeof(TStreamWelcome) == 32 + 4 * kRingReplySlots, "the welcome is 96 bytes");

inline bool WaitsForAnswer(std::uint32_t waitMask, std::uint32_t eventCode) {
    return eventCode >= 32 || (waitMask & (std::uint32_t{1} << eventCode)) != 0;
}

}  // namespace tamo
