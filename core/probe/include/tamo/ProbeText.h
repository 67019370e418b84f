#pragma once
// Texts that the probe puts into the records it sends: control characters shown visibly, shortened to
// their fields, class ids as the registry names them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tamo/EventRecord.h"

namespace tamo {

// The end of `text` that fits a field of `fieldSize` bytes with its NUL. Paths lose their start, not
// the file name that tells them apart.
std::string_view KeepTextEnd(std::string_view text, std::size_t fieldSize);

// A text of the watched program as the log may show it: a byte below 0x20 or 0x7F becomes "\xNN"
// (two upper-case hex digits) and every other byte stays as it is, backslashes included, so a text
// without control characters is reported byte for byte. No line break survives.
std::string VisibleText(std::string_view text);

// The end of VisibleText(text) that fits a field of `fieldSize` bytes with its NUL, never cutting an
// escape in two.
std::string VisibleTextEnd(std::string_view text, std::size_t fieldSize);

// A record as the probe sends it: Subject the watched program, Context its process id in decimal,
// every text made visible and shortened at its start to fit its field.
TEventRecord MakeProbeRecord(std::uint32_t eventCode, std::uint32_t accessKind, std::string_view subject,
                             std::uint32_t processId, std::string_view target);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case, as key names under HKEY_CLASSES_ROOT\CLSID)
// from a GUID's 16 bytes as they lie in memory: Data1 to Data3 little-endian, then Data4.
std::string ClassIdText(const std::uint8_t (&guid)[16]);

}  // namespace tamo
