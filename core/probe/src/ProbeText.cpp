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

// Only what could break a line or act on a terminal: paths and keys are reported as the program used
// them, backslashes included.
bool NeedsEscape(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    return c < 0x20 || c == 0x7F;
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

namespace {

// Writes the end of VisibleText(text) that fits `fieldSize` bytes with its NUL into `field`, with no
// allocation: each event of the probe passes here. The length written, without the NUL.
std::size_t WriteVisibleEnd(char* field, std::size_t fieldSize, std::string_view text) {
    if (fieldSize == 0)
        return 0;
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
    static const char kHex[] = "0123456789ABCDEF";
    std::size_t length = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!NeedsEscape(text, i)) {
            field[length++] = text[i];
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        field[length++] = '\\';
        field[length++] = 'x';
        field[length++] = kHex[c >> 4];
        field[length++] = kHex[c & 0xF];
    }
    field[length] = '\0';
    return length;
}

}  // namespace

std::string VisibleTextEnd(std::string_view text, std::size_t fieldSize) {
    if (fieldSize == 0)
        return {};
    std::string out(fieldSize, '\0');
    out.resize(WriteVisibleEnd(out.data(), fieldSize, text));
    return out;
}

TEventRecord MakeProbeRecord(std::uint32_t eventCode, std::uint32_t accessKind, std::string_view subject,
                             std::uint32_t processId, std::string_view target) {
    char context[16];
    std::size_t digits = 0;
    do {
        context[sizeof context - 1 - digits++] = static_cast<char>('0' + processId % 10);
        processId /= 10;
    } while (processId != 0);
    TEventRecord record{};
    record.EventWord = (eventCode & kEventCodeMask) | (accessKind & kAccessKindMask);
    WriteVisibleEnd(record.Subject, sizeof record.Subject, subject);
    WriteVisibleEnd(record.Context, sizeof record.Context, std::string_view(context + sizeof context - digits, digits));
    WriteVisibleEnd(record.Target, sizeof record.Target, target);
    return record;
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
