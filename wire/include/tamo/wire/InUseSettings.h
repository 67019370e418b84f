#pragma once
// The journal's settings that the running monitor took at its start, for tamojournal to show beside
// what the registry holds now: a small named section that only the monitor holds open, so it is gone
// with the monitor. The text is JournalSettingsText's.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tamo/base/Handles.h"

namespace tamo {

constexpr std::uint32_t kInUseSettingsBytes = 4096;

// The same layout for 32- and 64-bit processes.
struct TInUseSettingsLayout {
    std::uint32_t TextBytes;  // written last; 0 while the text is not there yet
    std::uint32_t MonitorId;
    char Text[kInUseSettingsBytes];
};

// "Local\TamoWatch-<user SID>-<session id>-settings".
std::optional<std::string> InUseSettingsName(std::string& error);

struct TInUseSettings {
    std::uint32_t MonitorId = 0;
    std::string Text;
};
// What the running monitor published; nullopt when no monitor did.
std::optional<TInUseSettings> ReadInUseSettings();

// The monitor's side: makes the section and holds it as long as it lives.
class TInUseSettingsPublisher {
public:
    static std::optional<TInUseSettingsPublisher> Create(const std::string& text, std::string& error);
    TInUseSettingsPublisher(TInUseSettingsPublisher&&) = default;
    TInUseSettingsPublisher& operator=(TInUseSettingsPublisher&&) = default;

private:
    TInUseSettingsPublisher() = default;
    TUniqueKernelHandle section_;
    TMappedView view_;
};

}  // namespace tamo
