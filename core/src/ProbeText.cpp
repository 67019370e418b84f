#include "tamo/ProbeText.h"

#include <string>

namespace tamo {

std::string_view KeepTextEnd(std::string_view text, std::size_t fieldSize) {
    if (fieldSize == 0)
        return {};
    const std::size_t room = fieldSize - 1;
    return text.size() <= room ? text : text.substr(text.size() - room);
}

namespace {

constexpr std::size_t kEscapeSize = 4;  // "\xNN"

bool NeedsEscape(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F)
        return true;
    // A literal backslash before an x would read as the start of an escape.
    return c == '\\' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
}

void AppendVisible(std::string& out, std::string_view text, std::size_t from) {
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!NeedsEscape(text, i)) {
            out += text[i];
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
}

}  // namespace

std::string VisibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendVisible(out, text, 0);
    return out;
}

std::string VisibleTextEnd(std::string_view text, std::size_t fieldSize) {
    if (fieldSize == 0)
        return {};
    // Whole characters from the end while their visible forms fit, so no escape loses its start.
    std::size_t room = fieldSize - 1;
    std::size_t from = text.size();
    while (from > 0) {
        const std::size_t size = NeedsEscape(text, from - 1) ? kEscapeSize : 1;
        if (size > room)
            break;
        room -= size;
        --from;
    }
    std::string out;
    AppendVisible(out, text, from);
    return out;
}

TEventRecord MakeProbeRecord(std::uint32_t eventCode, std::uint32_t accessKind, std::string_view subject,
                             std::uint32_t processId, std::string_view target) {
    const std::string context = std::to_string(processId);
    return MakeEventRecord((eventCode & kEventCodeMask) | (accessKind & kAccessKindMask),
                           VisibleTextEnd(subject, sizeof(TEventRecord::Subject)),
                           VisibleTextEnd(context, sizeof(TEventRecord::Context)),
                           VisibleTextEnd(target, sizeof(TEventRecord::Target)));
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
