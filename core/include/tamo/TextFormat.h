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

}  // namespace tamo
