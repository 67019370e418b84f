#pragma once
// Text between the forms the program meets: UTF-16 (the system's wide calls, the kernel's names), the
// system's code page (the record's texts, the probe's names) and UTF-8 (the journal's lines).
#include <cstddef>
#include <string>
#include <string_view>

namespace tamo {

// `length` UTF-16 units in the system's code page; what it cannot hold becomes its default character.
// Null gives an empty text.
std::string Narrow(const wchar_t* text, std::size_t length);
// The same for a NUL-ended text.
std::string Narrow(const wchar_t* text);

// A text in the system's code page as UTF-16.
std::wstring Widen(std::string_view text);

// UTF-16 as UTF-8.
std::string Utf8OfWide(std::wstring_view text);

// A text in the system's code page as UTF-8; one the code page cannot read comes back as it is.
std::string Utf8OfCodePageText(std::string_view text);

}  // namespace tamo
