#pragma once
// Where the library's delivery meets its journal: the journal is made before the broker, given to it
// as its delivery sink, and stopped when the broker goes.
#include <memory>
#include <string>

#include "DeliverySink.h"

namespace tamo::journal {

// Reads this user's settings and starts the journal (and its forwarder) when it is on; null when it is
// off or cannot be kept. A setting that is wrong is said in the journal (or, with the journal off, in
// the debugger's output) and the monitor goes on. `inUse` gets the settings as they are used (the
// journal off when it could not be started), as JournalSettingsText gives them.
std::unique_ptr<broker::IDeliverySink> StartJournal(std::string& inUse);

// A line of the library's own: in `journal` (what StartJournal gave, or null) when one is kept, else in
// the debugger's output.
void Notice(broker::IDeliverySink* journal, const std::string& text);

}  // namespace tamo::journal
