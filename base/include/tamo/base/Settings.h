#pragma once
// The journal's settings as this user has them in the registry.
#include <string>
#include <vector>

#include "tamo/JournalSettings.h"

namespace tamo::journal {

// Reads HKEY_CURRENT_USER\Software\TamoWatch; a missing key means every default. The folder comes
// back filled in (the default under %LOCALAPPDATA% when none is set).
TJournalSettings ReadJournalSettings(std::vector<std::string>& problems);

}  // namespace tamo::journal
