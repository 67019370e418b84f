#include "tamo1/BrokerPipeName.h"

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

}  // namespace tamo
