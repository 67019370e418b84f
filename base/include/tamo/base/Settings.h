#pragma once
// The user's settings as the registry holds them (HKEY_CURRENT_USER\Software\TamoWatch): the one place
// that reads them, for the library at its start and for tamojournal.
#include <string>
#include <vector>

#include "tamo/JournalSettings.h"
#include "tamo/WatchList.h"

namespace tamo {

// The `Watch` setting; bad values are named in `problems`.
TWatchList ReadWatchSetting(std::vector<std::string>& problems);

}  // namespace tamo

namespace tamo::journal {

// The journal's settings; a missing key means every default. The folder comes back filled in (the
// default under %LOCALAPPDATA% when none is set).
TJournalSettings ReadJournalSettings(std::vector<std::string>& problems);

}  // namespace tamo::journal
