#include "tamo/wire/BrokerPipeName.h"

#include "tamo/base/Handles.h"
#include "tamo/wire/MonitorIdentity.h"

#include "tamo/TextFormat.h"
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

namespace {

// The user's SID as text and the session of the calling process.
bool OwnUserAndSession(std::string& sidText, DWORD& sessionId, std::string& error) {
    const std::optional<TSid> user = UserSidOfCurrentProcess(error);
    if (!user)
        return false;
    const std::optional<std::string> text = SidText(*user, error);
    if (!text)
        return false;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId)) {
        error = "cannot read the session id: " + Win32ErrorText(::GetLastError());
        return false;
    }
    sidText = *text;
    return true;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

std::optional<std::string> BrokerPipeName(std::string& error) {
    std::string sidText;
    DWORD sessionId = 0;
    if (!OwnUserAndSession(sidText, sessionId, error))
        return std::nullopt;
    return BrokerPipeNameFor(sidText, sessionId);
}

TMonitorObjectNames MonitorObjectNamesFor(std::string_view userSidText, DWORD sessionId) {
    const std::string pipe = BrokerPipeNameFor(userSidText, sessionId);
    TMonitorObjectNames names;
    names.Pipe = pipe.substr(pipe.find_last_of('\\') + 1);
    names.Claim = names.Pipe + "-monitor";
    names.Session = names.Pipe + "-session";
    return names;
}

std::optional<TMonitorObjectNames> MonitorObjectNames(std::string& error) {
    std::string sidText;
    DWORD sessionId = 0;
    if (!OwnUserAndSession(sidText, sessionId, error))
        return std::nullopt;
    return MonitorObjectNamesFor(sidText, sessionId);
}

TMonitorObject MonitorObjectOf(std::string_view path, const TMonitorObjectNames& names) {
    while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    const std::string_view last = path.substr(start);
    if (last.empty())
        return TMonitorObject::None;
    if (EqualsIgnoringCase(last, names.Pipe))
        return TMonitorObject::Pipe;
    if (EqualsIgnoringCase(last, names.Claim))
        return TMonitorObject::Claim;
    if (EqualsIgnoringCase(last, names.Session))
        return TMonitorObject::Session;
    return TMonitorObject::None;
}

bool NamesMonitorObject(std::string_view path, const TMonitorObjectNames& names) {
    return MonitorObjectOf(path, names) != TMonitorObject::None;
}

std::optional<std::string> MonitorClaimName(std::string& error) {
    const std::optional<TMonitorObjectNames> names = MonitorObjectNames(error);
    if (!names)
        return std::nullopt;
    return "Local\\" + names->Claim;
}

DWORD MonitorClaimHolder() {
    std::string error;
    const std::optional<std::string> name = MonitorClaimName(error);
    if (!name)
        return 0;
    TUniqueKernelHandle section(::OpenFileMappingA(FILE_MAP_READ, FALSE, name->c_str()));
    if (!section)
        return 0;
    const TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, sizeof(TMonitorRecord)));
    if (!view)
        return 0;
    const LONG owner = static_cast<const TMonitorRecord*>(view.Get())->owner;
    return owner > 0 ? static_cast<DWORD>(owner) : 0;
}

}  // namespace tamo

namespace tamo {

DWORD MonitorProcessId() {
    const DWORD holder = MonitorClaimHolder();
    if (holder == 0)
        return 0;
    const TUniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, holder));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED ? holder : 0;  // it runs; we may only not wait on it
    return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT ? holder : 0;
}

}  // namespace tamo
