#pragma once
// The notification record that TAMO1.DLL sends, and what a notification carries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamo {

#pragma pack(push, 1)
struct TEventRecord {
    std::uint8_t Leading[16];  // never read by the window
    char Subject[297];
    char Context[13];
    std::uint32_t EventWord;  // event code in bits 0-11, access kind in bits 12-19
    char Target[261];
};
#pragma pack(pop)

static_assert(offsetof(TEventRecord, Subject) == 16, "Subject at offset 16");
static_assert(offsetof(TEventRecord, Context) == 313, "Context at offset 313");
static_assert(offsetof(TEventRecord, EventWord) == 326, "EventWord at offset 326");
static_assert(offsetof(TEventRecord, Target) == 330, "Target at offset 330");
static_assert(sizeof(TEventRecord) == 591, "the record is 591 bytes");

constexpr std::uint32_t kEventRecordSize = sizeof(TEventRecord);

enum TEventCode : std::uint32_t {
    ecQCheckProcess = 1,
    ecExecute = 10,
    ecCreateObject = 11,
    ecFile = 13,
    ecRegKey = 14,
    ecRegValue = 15,
};

constexpr std::uint32_t kEventCodeMask = 0xFFF;
constexpr std::uint32_t kAccessKindMask = 0xFF000;

enum TAccessKind : std::uint32_t {
    akReadOpen = 0x1000,
    akWriteCreate = 0x2000,
    akEnum = 0x4000,
    akDelete = 0x8000,
};

// The reply to a notification.
constexpr std::int32_t kReplyNoObjection = 0;
constexpr std::int32_t kReplyRefused = 1;

// What arrives in a WM_COPYDATA, without the window system.
struct TCopyData {
    std::uintptr_t dwData;
    std::uint32_t cbData;
    const void* lpData;
};

// The texts of a record, each ending at its first NUL, at the end of its field, or at the end of the
// bytes the sender gave, whichever comes first.
struct TEventView {
    std::string_view Subject;
    std::string_view Context;
    std::uint32_t EventWord;
    std::string_view Target;
};

// The record is outside input: nothing past its fields or past `size` bytes is read. A payload that is
// null or ends before EventWord is complete gives nothing.
std::optional<TEventView> DecodeEventRecord(const void* data, std::uint32_t size);

// Fills a record for a sender; texts longer than their fields are cut to fit with a NUL.
TEventRecord MakeEventRecord(std::uint32_t eventWord, std::string_view subject, std::string_view context,
                             std::string_view target);

}  // namespace tamo
