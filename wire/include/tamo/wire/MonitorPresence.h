#pragma once
// Whether a monitor may have come since a watched program last found none, without asking the system:
// a small named section of this user's session that every probe and monitor opens (or creates), whose
// count the monitor raises once its pipe is there. A probe that found no monitor tries again only when
// the count has moved (or a while has passed: anyone of the user may write the count).
#include <windows.h>

#include <cstdint>
#include <optional>

#include "tamo/base/Handles.h"

namespace tamo {

class TMonitorPresence {
public:
    // Null when the section cannot be had (its name taken by another kind of object, no access): a
    // probe then tries to connect at every event, as without it.
    static std::optional<TMonitorPresence> Open();
    TMonitorPresence(TMonitorPresence&&) = default;
    TMonitorPresence& operator=(TMonitorPresence&&) = default;

    // How often a monitor has started in this session since the section was made.
    LONG Starts() const { return *count_; }

private:
    TMonitorPresence() = default;
    TUniqueKernelHandle section_;
    TMappedView view_;
    const volatile LONG* count_ = nullptr;
};

// The monitor's side, once its pipe takes connections: raises the count. False when the section cannot be
// had; probes then find the monitor at their next forced try.
bool AnnounceMonitorStart();

}  // namespace tamo
