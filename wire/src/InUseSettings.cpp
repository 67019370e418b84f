#include "tamo/wire/InUseSettings.h"

#include <cstring>
#include <utility>

#include "MonitorSection.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerPipeName.h"

namespace tamo {

std::optional<std::string> InUseSettingsName(std::string& error) {
    const std::optional<std::string> pipe = BrokerPipeName(error);
    if (!pipe)
        return std::nullopt;
    return "Local\\" + pipe->substr(pipe->find_last_of('\\') + 1) + "-settings";
}

std::optional<TInUseSettings> ReadInUseSettings() {
    std::string error;
    const std::optional<std::string> name = InUseSettingsName(error);
    if (!name)
        return std::nullopt;
    const TSectionView opened = OpenMonitorSection(*name, sizeof(TInUseSettingsLayout));
    if (!opened.View)
        return std::nullopt;
    const auto* layout = static_cast<const TInUseSettingsLayout*>(opened.View.Get());
    const std::uint32_t bytes = layout->TextBytes;
    ::MemoryBarrier();
    if (bytes == 0 || bytes > kInUseSettingsBytes)
        return std::nullopt;
    return TInUseSettings{layout->MonitorId, std::string(layout->Text, bytes)};
}

std::optional<TInUseSettingsPublisher> TInUseSettingsPublisher::Create(const std::string& text, std::string& error) {
    const std::optional<std::string> name = InUseSettingsName(error);
    TOwnerOnlySecurity security;
    if (!name || !security.Make(error))
        return std::nullopt;
    if (text.empty() || text.size() > kInUseSettingsBytes) {
        error = "the settings in use do not fit " + std::to_string(kInUseSettingsBytes) + " bytes";
        return std::nullopt;
    }
    bool taken = false;
    TSectionView made = CreateMonitorSection(*name, sizeof(TInUseSettingsLayout), security.Attributes(), error, taken);
    if (!made.View)
        return std::nullopt;
    TInUseSettingsPublisher publisher;
    publisher.section_ = std::move(made.Section);
    publisher.view_ = std::move(made.View);
    auto* layout = static_cast<TInUseSettingsLayout*>(publisher.view_.Get());
    std::memcpy(layout->Text, text.data(), text.size());
    layout->MonitorId = ::GetCurrentProcessId();
    ::MemoryBarrier();
    layout->TextBytes = static_cast<std::uint32_t>(text.size());  // last: never seen half written
    return publisher;
}

}  // namespace tamo
