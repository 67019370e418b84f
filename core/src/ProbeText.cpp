#include "tamo/ProbeText.h"

#include <string>

namespace tamo {

std::string_view KeepTextEnd(std::string_view text, std::size_t fieldSize) {
    if (fieldSize == 0)
        return {};
    const std::size_t room = fieldSize - 1;
    return text.size() <= room ? text : text.substr(text.size() - room);
}

TEventRecord MakeProbeRecord(std::uint32_t eventCode, std::uint32_t accessKind, std::string_view subject,
                             std::uint32_t processId, std::string_view target) {
    const std::string context = std::to_string(processId);
    return MakeEventRecord((eventCode & kEventCodeMask) | (accessKind & kAccessKindMask),
                           KeepTextEnd(subject, sizeof(TEventRecord::Subject)),
                           KeepTextEnd(context, sizeof(TEventRecord::Context)),
                           KeepTextEnd(target, sizeof(TEventRecord::Target)));
}

std::string ClassIdText(const std::uint8_t (&guid)[16]) {
    static const char kHex[] = "0123456789ABCDEF";
    // Memory order of the bytes as they are printed: the first three groups are little-endian numbers.
    static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        const std::uint8_t byte = guid[kOrder[i]];
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    text += '}';
    return text;
}

}  // namespace tamo
