#include "tamo/wire/MonitorPresence.h"

#include <string>

#include "tamo/base/Security.h"
#include "tamo/wire/BrokerPipeName.h"

namespace tamo {
namespace {

// Made by whichever of the user's processes comes first, this user and SYSTEM only.
TUniqueKernelHandle OpenSection(std::string& error) {
    const std::optional<TMonitorObjectNames> names = MonitorObjectNames(error);
    TOwnerOnlySecurity security;
    if (!names || !security.Make(error))
        return TUniqueKernelHandle();
    const std::string name = "Local\\" + names->Pipe + "-presence";
    return TUniqueKernelHandle(::CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                                    sizeof(LONG), name.c_str()));
}

}  // namespace

std::optional<TMonitorPresence> TMonitorPresence::Open() {
    std::string error;
    TMonitorPresence presence;
    presence.section_ = OpenSection(error);
    if (!presence.section_)
        return std::nullopt;
    presence.view_.Reset(::MapViewOfFile(presence.section_.Get(), FILE_MAP_READ, 0, 0, sizeof(LONG)));
    if (!presence.view_)
        return std::nullopt;
    presence.count_ = static_cast<const volatile LONG*>(presence.view_.Get());
    return presence;
}

bool AnnounceMonitorStart() {
    std::string error;
    const TUniqueKernelHandle section = OpenSection(error);
    if (!section)
        return false;
    const TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (!view)
        return false;
    ::InterlockedIncrement(static_cast<volatile LONG*>(view.Get()));
    return true;
}

}  // namespace tamo
