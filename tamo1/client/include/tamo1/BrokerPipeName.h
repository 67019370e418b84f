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

}  // namespace tamo
