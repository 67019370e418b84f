#pragma once
// How a client tells the monitor's broker from any other server of the pipe's name: the monitor's
// place is a named section that a monitor claims before it creates the pipe, holding its process id.
// A server of the pipe whose process is not the claim's holder is not the monitor.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tamo/wire/BrokerPipeName.h"

namespace tamo {

// The claim's layout, the same for 32- and 64-bit monitors.
struct TMonitorRecord {
    volatile LONG owner;  // process id of the monitor, 0 when free
    volatile LONG state;  // TClaimState
    std::uint64_t window;
};

enum class TClaimState : LONG { Starting = 0, Listening = 1 };

// The process that holds this user's monitor claim, 0 when none does (or it cannot be read).
DWORD MonitorClaimHolder();

// The monitor, for every decision about who it is: the claim's holder while that process runs (the one
// whose pipe a client accepts), 0 when there is none. Never told by a module's or a program's name.
DWORD MonitorProcessId();

}  // namespace tamo
