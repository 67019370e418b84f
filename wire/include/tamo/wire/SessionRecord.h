#pragma once
// The monitor's word to the probes of the user's session: a small named section that only the monitor
// holds open, so that it is gone the moment the monitor is (closed, crashed or killed). A probe that
// only follows a program opens it when that program starts another, and passes itself on only while
// the section is there and says that reporting is on.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tamo/WatchList.h"
#include "tamo/base/Handles.h"

namespace tamo {

constexpr std::uint32_t kSessionListBytes = 16384;

// The same layout for 32- and 64-bit processes.
struct TSessionLayout {
    std::uint32_t Size;       // sizeof(TSessionLayout)
    volatile LONG Reporting;  // 1 while the window takes reports
    std::uint32_t ListBytes;  // of List, as PackWatchList gives it
    std::uint32_t MonitorId;  // the monitor's process id
    char List[kSessionListBytes];
};

// "Local\TamoWatch-<user SID>-<session id>-session"; empty (with `error`) when the token cannot be read.
std::optional<std::string> SessionRecordName(std::string& error);

// What a probe learns from the section.
struct TSessionState {
    bool Reporting = false;
    std::uint32_t MonitorId = 0;
    TWatchList List;
    // The record names the monitor (MonitorProcessId) as its maker: only then is its word taken.
    bool FromMonitor = false;
};

// The section of that name as it is now; nullopt when there is none (no monitor) or it is not one.
std::optional<TSessionState> ReadSessionRecord(const std::string& name);

// The monitor's side: creates and holds the section.
class TSessionPublisher {
public:
    // Made with reporting off until SetReporting. Null, with `error`, when the section cannot be made;
    // `taken` is then set when a section of that name was there already, or another object holds the
    // name: a program other than this monitor made it.
    static std::optional<TSessionPublisher> Create(const TWatchList& list, std::string& error, bool& taken);
    TSessionPublisher(TSessionPublisher&&) = default;
    TSessionPublisher& operator=(TSessionPublisher&&) = default;
    void SetReporting(bool on);

private:
    TSessionPublisher() = default;
    TUniqueKernelHandle section_;
    TMappedView view_;
};

}  // namespace tamo
