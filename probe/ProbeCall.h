#pragma once
// One call of a hooked function as the probe sees it: the per-thread guard that keeps the probe's own
// calls (and the calls that the real function makes inside) out of the reports, and the question put
// to the monitor.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "MonitorProcess.h"
#include "tamo/base/Text.h"
#include "tamo/wire/ProbeStart.h"

namespace tamo::probe {

// Sets up what every hook needs: the guard's thread slot, the program's name and id, the settings.
// Called once, before the first hook is installed. False when the guard cannot be had.
bool PrepareProbe(const TProbeStartBlock& block);
// Takes the settings of a probe that is to watch in full and connects to the monitor. Called before
// the watching hooks are installed, after PrepareProbe.
bool ConnectReporting(const TProbeStartBlock& block);
// Leaves a line for the monitor's journal when the probe reports to one; nothing otherwise.
void TellMonitor(const std::string& text);

TProbeState ProbeState();
void SetProbeState(TProbeState state);
// The name of the session's record (SessionRecord.h), empty when the token could not be read.
const std::string& SessionName();

// The settings that the children of this process get.
const TProbeStartBlock& ProbeSettings();

class TProbeCall {
public:
    // Enters the guard and keeps the caller's last error.
    TProbeCall();
    ~TProbeCall();
    TProbeCall(const TProbeCall&) = delete;
    TProbeCall& operator=(const TProbeCall&) = delete;

    // True for a call of the watched program itself, false inside the probe or inside another hooked call.
    bool Watched() const { return outermost_; }

    // Reports the action; waits for the answer only when the monitor asked to decide this kind of event.
    // True when it may go on; the caller's last error is then as it was on entry. `target` is built only
    // for a watched call.
    template <typename TTargetOf>
    bool Allows(std::uint32_t eventCode, std::uint32_t accessKind, TTargetOf targetOf) {
        if (!outermost_) {
            ::SetLastError(savedError_);
            return true;
        }
        bool allowed = false;
        try {
            allowed = Ask(eventCode, accessKind, targetOf());
        } catch (...) {
            allowed = AllowsUnanswered();  // no report could be built: as if no monitor were there
        }
        ::SetLastError(savedError_);
        return allowed;
    }

    // The same, even inside another hooked call: for what the real call turned out to do beside what
    // was asked about at its entry (a class that COM resolves to another one).
    template <typename TTargetOf>
    bool AllowsInside(std::uint32_t eventCode, std::uint32_t accessKind, TTargetOf targetOf) {
        if (IsThisProcessTheMonitor())
            return true;
        bool allowed = false;
        try {
            allowed = Ask(eventCode, accessKind, targetOf());
        } catch (...) {
            allowed = AllowsUnanswered();
        }
        ::SetLastError(savedError_);
        return allowed;
    }

private:
    static bool Ask(std::uint32_t eventCode, std::uint32_t accessKind, const std::string& target);
    static bool AllowsUnanswered();

    DWORD savedError_;
    bool outermost_;
};

// A NUL-ended text of the program's; null gives an empty text.
inline std::string Text(const char* text) {
    return text ? text : "";
}

}  // namespace tamo::probe
