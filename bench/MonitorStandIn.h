#pragma once
// What a benchmark that attaches probes needs of a running monitor, without a window: this process
// holds the monitor's claim (the probes and the other machine's tamorun take the record's word only
// from the claim's holder) and publishes the session's record with reporting on, as TamoWatch does.
#include <optional>

#include "tamo/WatchList.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/SessionRecord.h"

namespace bench {

struct TMonitorStandIn {
    tamo::TUniqueKernelHandle Claim;
    tamo::TMappedView ClaimView;
    std::optional<tamo::TSessionPublisher> Record;
};

// False, with the reason on standard error after `program`'s name, when the claim is held already
// (a monitor runs) or the record cannot be published.
bool StandInForMonitor(const char* program, const tamo::TWatchList& list, TMonitorStandIn& standIn);

}  // namespace bench
