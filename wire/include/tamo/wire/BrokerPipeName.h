#pragma once
// Where the monitor's broker listens.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tamo {

// "\\.\pipe\TamoWatch-<user SID>-<session id>": one name per user and session, so that a user's
// monitor is found only by that user's programs in that session.
std::string BrokerPipeNameFor(std::string_view userSidText, DWORD sessionId);
// The name for the calling process; empty (and `error` set) when its token cannot be read.
std::optional<std::string> BrokerPipeName(std::string& error);
// "Local\TamoWatch-<user SID>-<session id>-monitor": the monitor's claim, beside the pipe's name, in
// the session's own namespace. Its section holds the monitor's process id first (TMonitorRecord).
std::optional<std::string> MonitorClaimName(std::string& error);

// The last parts of the names that only the monitor may create: its pipe's, its claim's and its
// session record's.
struct TMonitorObjectNames {
    std::string Pipe;     // "TamoWatch-<user SID>-<session id>"
    std::string Claim;    // "TamoWatch-<user SID>-<session id>-monitor"
    std::string Session;  // "TamoWatch-<user SID>-<session id>-session"
};
TMonitorObjectNames MonitorObjectNamesFor(std::string_view userSidText, DWORD sessionId);
// The names for the calling process; empty (and `error` set) when its token cannot be read.
std::optional<TMonitorObjectNames> MonitorObjectNames(std::string& error);

// Which of them `path` names.
enum class TMonitorObject { None, Pipe, Claim, Session };
TMonitorObject MonitorObjectOf(std::string_view path, const TMonitorObjectNames& names);

// Whether `path` names the monitor's pipe, claim or session record, in any form a program may give it: a Win32 name
// ("\\.\pipe\...", "Local\...", "Global\..."), a kernel name ("\Device\NamedPipe\...",
// "\Sessions\1\BaseNamedObjects\...") or a name relative to an open directory. Its last part is
// compared, without regard to case and to separators at its end: a program that creates such an
// object by any way of writing its name is squatting on the monitor's place.
bool NamesMonitorObject(std::string_view path, const TMonitorObjectNames& names);

}  // namespace tamo
