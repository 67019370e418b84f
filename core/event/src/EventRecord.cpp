#include "tamo/EventRecord.h"

#include <algorithm>
#include <cstring>

namespace tamo {
namespace {

std::string_view BoundedText(const char* base, std::size_t fieldOffset, std::size_t fieldSize, std::size_t given) {
    if (given <= fieldOffset)
        return {};
    const std::size_t available = std::min(fieldSize, given - fieldOffset);
    const char* start = base + fieldOffset;
    const void* nul = std::memchr(start, '\0', available);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : available;
    return {start, length};
}

void CopyText(char* field, std::size_t fieldSize, std::string_view text) {
    const std::size_t length = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

std::optional<TEventView> DecodeEventRecord(const void* data, std::uint32_t size) {
    constexpr std::size_t kEventWordEnd = offsetof(TEventRecord, EventWord) + sizeof(std::uint32_t);
    if (data == nullptr || size < kEventWordEnd)
        return std::nullopt;
    const char* bytes = static_cast<const char*>(data);
    const std::size_t given = std::min<std::size_t>(size, kEventRecordSize);

    TEventView view{};
    const auto* word = reinterpret_cast<const unsigned char*>(bytes + offsetof(TEventRecord, EventWord));
    view.EventWord = std::uint32_t{word[0]} | std::uint32_t{word[1]} << 8 | std::uint32_t{word[2]} << 16 |
                     std::uint32_t{word[3]} << 24;  // little-endian on the wire, whatever the host
    view.Subject = BoundedText(bytes, offsetof(TEventRecord, Subject), sizeof(TEventRecord::Subject), given);
    view.Context = BoundedText(bytes, offsetof(TEventRecord, Context), sizeof(TEventRecord::Context), given);
    view.Target = BoundedText(bytes, offsetof(TEventRecord, Target), sizeof(TEventRecord::Target), given);
    return view;
}

TEventRecord MakeEventRecord(std::uint32_t eventWord, std::string_view subject, std::string_view context,
                             std::string_view target) {
    TEventRecord record{};
    CopyText(record.Subject, sizeof record.Subject, subject);
    CopyText(record.Context, sizeof record.Context, context);
    record.EventWord = eventWord;
    CopyText(record.Target, sizeof record.Target, target);
    return record;
}

}  // namespace tamo
