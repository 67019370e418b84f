#pragma once
// One monitor per user and session. The claim is a small named section, created before the broker's
// pipe: creating a named object is atomic on Windows and under Wine alike, where a pipe's first
// instance is not. The section holds the claimant's process id (taken with a compare-exchange), and
// its window once the broker listens, so that a monitor started later can hand over to it.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tamo/base/Handles.h"
#include "tamo/wire/MonitorIdentity.h"

namespace tamo::monitor {

class TMonitorClaim {
public:
    // Claims the monitor's place for `window`. When another monitor of this user already runs, its
    // window is brought to the front; when something else holds the place, or the claim fails, the
    // user is told so in a box. In both cases `window` is asked to close (WM_CLOSE), so that it never
    // poses as a monitor, and Held() is false.
    static std::unique_ptr<TMonitorClaim> Take(HWND window);
    // Gives the place up; a monitor that stood aside brings the other one to the front once more, now
    // that its own window has gone.
    ~TMonitorClaim();
    TMonitorClaim(const TMonitorClaim&) = delete;
    TMonitorClaim& operator=(const TMonitorClaim&) = delete;

    bool Held() const { return held_; }
    // The broker listens: monitors started from now on hand over to this one.
    void Publish();
    // The broker could not start although the place is ours (most likely another program holds the
    // pipe's name): tells the user, gives the place up and asks the window to close.
    void GiveUp();
    // The same when `reason` stands in the monitor's way: the user is told it.
    void GiveUp(const std::string& reason);

private:
    explicit TMonitorClaim(HWND window) : window_(window) {}
    enum class TWaitResult { Claimed, OtherMonitor, NotAMonitor };
    TWaitResult ClaimOrFindMonitor(DWORD& holder, HWND& holderWindow);
    void Release();
    void Refuse(const std::string& text);

    HWND window_;                  // borrowed: the program's main window
    HWND otherMonitor_ = nullptr;  // the window of the monitor that this one stood aside for
    TMonitorRecord* Record() const { return static_cast<TMonitorRecord*>(view_.Get()); }

    TUniqueKernelHandle section_;
    TMappedView view_;  // of section_
    bool held_ = false;
};

}  // namespace tamo::monitor
