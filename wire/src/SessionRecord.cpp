#include "tamo/wire/SessionRecord.h"

#include <cstring>

#include "tamo/base/ErrorText.h"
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
    const TUniqueKernelHandle section(::OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
    if (!section)
        return std::nullopt;
    const TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, sizeof(TSessionLayout)));
    if (!view)
        return std::nullopt;
    const auto* layout = static_cast<const TSessionLayout*>(view.Get());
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
    TSessionPublisher publisher;
    publisher.section_.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                                  sizeof(TSessionLayout), name->c_str()));
    if (!publisher.section_) {
        const DWORD code = ::GetLastError();
        // An object of another kind under the name, or one that this user may not open.
        taken = code == ERROR_INVALID_HANDLE || code == ERROR_ACCESS_DENIED;
        error = "cannot create " + *name + ": " + Win32ErrorText(code);
        return std::nullopt;
    }
    // Only a monitor makes it, and there is one monitor per user and session: one found already there
    // is another program's.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        taken = true;
        error = "another program holds " + *name;
        return std::nullopt;
    }
    publisher.view_ = TMappedView(::MapViewOfFile(publisher.section_.Get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!publisher.view_) {
        error = "cannot map " + *name + ": " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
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
