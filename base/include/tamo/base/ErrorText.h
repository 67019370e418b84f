#pragma once
// The text of a Win32 error code, and the error that the platform layer raises when a call fails.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tamo {

// "Win32 error N: text" for messages.
std::string Win32ErrorText(DWORD code);

// A Win32 call failed: `what` was being done, `code` says why.
class EOSError : public std::runtime_error {
public:
    EOSError(std::string_view what, DWORD code);
    DWORD Code() const { return code_; }

private:
    DWORD code_;
};

// Raises EOSError with GetLastError's code.
[[noreturn]] void RaiseLastOSError(std::string_view what);

}  // namespace tamo
