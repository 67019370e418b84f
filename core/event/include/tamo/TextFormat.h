#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace tamo {

// Replaces each "%s" of `format`, left to right, by the next argument. Only the format's own "%s" are
// placeholders: a "%" inside an argument is copied as it is, and nothing is cut or escaped.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

// `c` with an ASCII capital made small; every other byte as it is, whatever the locale.
char LowerAscii(char c);
// `text` with its ASCII capitals made small.
std::string LoweredAscii(std::string_view text);
// Whether the two texts are the same but for the letter case of ASCII letters; every other byte,
// those of UTF-8 included, must be the same.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Whether `text` starts with `prefix`, ASCII letters in any case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// A UTF-8 text as a reader's output shows it, so that no text can start a line of its own or act on a
// terminal: a control character (below 0x20, 0x7F, U+0080 to U+009F) and each byte that is not part of
// valid UTF-8 become "\xNN", two upper-case hex digits per byte; everything else, backslashes
// included, stays as it is.
void AppendPrintableUtf8(std::string& out, std::string_view text);
std::string PrintableUtf8(std::string_view text);

}  // namespace tamo
