#include "tamo/base/ErrorText.h"

namespace tamo {

std::string Win32ErrorText(DWORD code) {
    char buffer[512] = {};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                    buffer, sizeof buffer, nullptr);
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' '))
        --length;
    std::string text = "Win32 error " + std::to_string(code);
    if (length > 0)
        text.append(": ").append(buffer, length);
    return text;
}

EOSError::EOSError(std::string_view what, DWORD code)
    : std::runtime_error(std::string(what) + ": " + Win32ErrorText(code)), code_(code) {}

void RaiseLastOSError(std::string_view what) {
    throw EOSError(what, ::GetLastError());
}

}  // namespace tamo
