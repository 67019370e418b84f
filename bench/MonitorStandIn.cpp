#include "MonitorStandIn.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "tamo/wire/MonitorIdentity.h"

namespace bench {

bool StandInForMonitor(const char* program, const tamo::TWatchList& list, TMonitorStandIn& standIn) {
    std::string error;
    const std::optional<std::string> claimName = tamo::MonitorClaimName(error);
    standIn.Claim =
        tamo::TUniqueKernelHandle(claimName ? ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                                   sizeof(tamo::TMonitorRecord), claimName->c_str())
                                            : nullptr);
    standIn.ClaimView =
        tamo::TMappedView(standIn.Claim ? ::MapViewOfFile(standIn.Claim.Get(), FILE_MAP_WRITE, 0, 0, 0) : nullptr);
    auto* claim = static_cast<tamo::TMonitorRecord*>(standIn.ClaimView.Get());
    if (!claim || claim->owner != 0) {
        std::fprintf(stderr, "%s: cannot hold the monitor's claim (is a monitor running?)\n", program);
        return false;
    }
    claim->owner = static_cast<LONG>(::GetCurrentProcessId());
    bool taken = false;
    standIn.Record = tamo::TSessionPublisher::Create(list, error, taken);
    if (!standIn.Record) {
        std::fprintf(stderr, "%s: %s (is a monitor running?)\n", program, error.c_str());
        return false;
    }
    standIn.Record->SetReporting(true);
    return true;
}

}  // namespace bench
