#pragma once
// Asking the running monitor to close, as its window's Close button closes it, through its own pipe:
// found wherever its window is (any desktop of the session), and answered by the monitor itself, which
// closes only for a program that it does not watch (docs/broker.md).
#include <windows.h>

#include <cstdint>
#include <string>

namespace tamo {

// The first and only message of such a connection: uint32 magic "CLOS", uint32 version, 8 zero bytes.
constexpr std::uint32_t kCloseRequestMagic = 0x534F4C43;  // "CLOS"
constexpr std::uint32_t kCloseRequestVersion = 1;
constexpr DWORD kCloseRequestSize = 16;

void EncodeCloseRequest(unsigned char (&bytes)[kCloseRequestSize]);
// Whether the first `size` bytes of a connection are a close request.
bool IsCloseRequest(const void* bytes, DWORD size);

enum class TCloseOutcome {
    NoMonitor,    // none runs for this user and session: nothing to close
    Closed,       // it was asked and its process has ended
    Refused,      // it does not close for the asking program: a program that it watches, or started by one
    DidNotClose,  // it was asked, and still runs at the bound (a journal still being written, a hung window)
    Unreachable,  // it runs but could not be asked (busy, not the claim's holder, a broken connection)
};

struct TCloseResult {
    TCloseOutcome Outcome = TCloseOutcome::Unreachable;
    DWORD MonitorId = 0;  // the monitor's process, 0 when none was found
    std::string Error;    // why, for Unreachable
};

// Asks this user's monitor of this session to close and waits up to `waitMs` for its process to end.
TCloseResult AskMonitorToClose(DWORD waitMs);

// One line for a person: what happened, and what to do when it did not close.
std::string DescribeCloseResult(const TCloseResult& result);

}  // namespace tamo
