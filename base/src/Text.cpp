#include "tamo/base/Text.h"

#include <windows.h>

#include <cwchar>

namespace tamo {
namespace {

std::string Encode(UINT codePage, std::wstring_view text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string encoded(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), length, encoded.data(), size, nullptr, nullptr);
    return encoded;
}

}  // namespace

std::string Narrow(const wchar_t* text, std::size_t length) {
    return text ? Encode(CP_ACP, std::wstring_view(text, length)) : std::string();
}

std::string Narrow(const wchar_t* text) {
    return text ? Narrow(text, std::wcslen(text)) : std::string();
}

std::wstring Widen(std::string_view text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::string Utf8OfWide(std::wstring_view text) {
    return Encode(CP_UTF8, text);
}

std::string Utf8OfCodePageText(std::string_view text) {
    if (text.empty())
        return {};
    const std::wstring wide = Widen(text);
    if (wide.empty())
        return std::string(text);  // JsonString replaces whatever is not UTF-8
    return Utf8OfWide(wide);
}

}  // namespace tamo
