#include "tamo/wire/SessionRecord.h"

#include <cstring>
#include <utility>

#include "MonitorSection.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/MonitorIdentity.h"

namespace tamo {

std::optional<std::string> SessionRecordName(std::string& error) {
    const std::optional<TMonitorObjectNames> names = MonitorObjectNames(error);
    if (!names)
        return std::nullopt;
    return "Local\\" + names->Session;
}

std::optional<TSessionState> ReadSessionRecord(const std::string& name) {
    const TSectionView opened = OpenMonitorSection(name, sizeof(TSessionLayout));
    if (!opened.View)
        return std::nullopt;
    const auto* layout = static_cast<const TSessionLayout*>(opened.View.Get());
    if (layout->Size != sizeof(TSessionLayout))
        return std::nullopt;
    TSessionState state;
    state.Reporting = layout->Reporting != 0;
    state.MonitorId = layout->MonitorId;
    const std::uint32_t bytes = layout->ListBytes < kSessionListBytes ? layout->ListBytes : kSessionListBytes;
    state.List = UnpackWatchList(std::string_view(layout->List, bytes));
    state.FromMonitor = state.MonitorId != 0 && state.MonitorId == MonitorProcessId();
    return state;
}

std::optional<TSessionPublisher> TSessionPublisher::Create(const TWatchList& list, std::string& error, bool& taken) {
    taken = false;
    const std::optional<std::string> name = SessionRecordName(error);
    TOwnerOnlySecurity security;
    if (!name || !security.Make(error))
        return std::nullopt;
    std::string packed = PackWatchList(list);
    if (packed.size() > kSessionListBytes) {
        error = "the list of watched programs is longer than " + std::to_string(kSessionListBytes) + " bytes";
        return std::nullopt;
    }
    TSectionView made = CreateMonitorSection(*name, sizeof(TSessionLayout), security.Attributes(), error, taken);
    if (!made.View)
        return std::nullopt;
    TSessionPublisher publisher;
    publisher.section_ = std::move(made.Section);
    publisher.view_ = std::move(made.View);
    auto* layout = static_cast<TSessionLayout*>(publisher.view_.Get());
    std::memcpy(layout->List, packed.data(), packed.size());
    layout->ListBytes = static_cast<std::uint32_t>(packed.size());
    layout->MonitorId = ::GetCurrentProcessId();
    layout->Reporting = 0;
    ::MemoryBarrier();
    layout->Size = sizeof(TSessionLayout);  // last: a reader never sees it half written
    return publisher;
}

void TSessionPublisher::SetReporting(bool on) {
    if (view_)
        ::InterlockedExchange(&static_cast<TSessionLayout*>(view_.Get())->Reporting, on ? 1 : 0);
}

}  // namespace tamo
