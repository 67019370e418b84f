#pragma once
// Where a delivered event goes besides the window: the journal. The broker is given one at its start
// and owns it; the relay tells it of every event the window got, with the answer it gave.
#include <cstdint>
#include <string>

#include "tamo/EventRecord.h"
#include "tamo/ProcessRecord.h"
#include "tamo/base/Handles.h"

namespace tamo::broker {

class IDeliverySink {
public:
    virtual ~IDeliverySink() = default;

    // The time to give Record as the start of a delivery.
    virtual std::int64_t DeliveryStartMs() const = 0;
    // On the relay's thread, after the window has answered: the record as delivered, its sender and
    // the sender's key (empty: not known), when the delivery began and what came back. Never waits for a
    // disk or a network.
    virtual void Record(const TEventRecord& record, std::uint32_t processId, const std::string& processKey,
                        std::int64_t startedMs, bool answered, std::int32_t reply) = 0;
    // On a broker thread, before any event of it is recorded: a process the monitor hears from
    // (`connects`: a connection of its, which ProcessLeft ends), or the parent of one. Its record is
    // written once per key; `process` (SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION) tells its end.
    virtual void ProcessCame(const TProcessFacts& facts, TUniqueKernelHandle process, bool connects) = 0;
    // A line of the process `processKey`'s own (what its probe could not watch); from any thread.
    virtual void ProcessNotice(const std::string& processKey, const std::string& text) { Notice(text); }
    // A connection of the process `processKey` has ended and all it handed over was recorded.
    virtual void ProcessLeft(const std::string& processKey) = 0;
    // A line of the monitor's own (what could not be watched, a setting that is wrong); from any thread.
    virtual void Notice(const std::string& text) = 0;
};

}  // namespace tamo::broker
