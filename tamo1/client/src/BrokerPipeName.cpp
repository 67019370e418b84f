#include "tamo1/BrokerPipeName.h"

#include "tamo/base/Handles.h"
#include "tamo1/MonitorIdentity.h"

#include "tamo/base/ErrorText.h"
#include "tamo/base/Security.h"

namespace tamo {

std::string BrokerPipeNameFor(std::string_view userSidText, DWORD sessionId) {
    std::string name = "\\\\.\\pipe\\TamoWatch-";
    name.append(userSidText);
    name += '-';
    name += std::to_string(sessionId);
    return name;
}

std::optional<std::string> BrokerPipeName(std::string& error) {
    const std::optional<TSid> user = UserSidOfCurrentProcess(error);
    if (!user)
        return std::nullopt;
    const std::optional<std::string> text = SidText(*user, error);
    if (!text)
        return std::nullopt;
    DWORD sessionId = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId)) {
        error = "cannot read the session id: " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    return BrokerPipeNameFor(*text, sessionId);
}

std::optional<std::string> MonitorClaimName(std::string& error) {
    const std::optional<std::string> pipe = BrokerPipeName(error);
    if (!pipe)
        return std::nullopt;
    return "Local\\" + pipe->substr(pipe->find_last_of('\\') + 1) + "-monitor";
}

DWORD MonitorClaimHolder() {
    std::string error;
    const std::optional<std::string> name = MonitorClaimName(error);
    if (!name)
        return 0;
    TUniqueKernelHandle section(::OpenFileMappingA(FILE_MAP_READ, FALSE, name->c_str()));
    if (!section)
        return 0;
    const void* view = ::MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, sizeof(TMonitorRecord));
    if (!view)
        return 0;
    const LONG owner = static_cast<const TMonitorRecord*>(view)->owner;
    ::UnmapViewOfFile(view);
    return owner > 0 ? static_cast<DWORD>(owner) : 0;
}

}  // namespace tamo
