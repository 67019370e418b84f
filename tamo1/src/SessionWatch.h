#pragma once
// Watching the user's session: when the monitor starts, every running program of this user's session
// that can be opened gets the probe (in full when the `Watch` setting names it, following otherwise),
// and the probes learn from the session's record whether to pass themselves on.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DeliverySink.h"
#include "tamo/WatchList.h"
#include "tamo/wire/SessionRecord.h"

namespace tamo::monitor {

class TSessionWatch {
public:
    // Publishes the session's record, reporting off until Begin. Null when the setting turns session
    // watching off or the record cannot be made; `journal` (borrowed, null when none is kept; it must
    // outlive this) is told either way, and of every process that was not reached. When another program
    // holds the record's name, `squat` tells the user who: the monitor must not start blind then.
    static std::unique_ptr<TSessionWatch> Start(broker::IDeliverySink* journal, std::string& squat);
    // The broker listens: reporting on, and the running programs are attached on a thread of its own.
    void Begin();
    // Withdraws the record (following probes stop passing themselves on), ends the attaching.
    ~TSessionWatch();
    TSessionWatch(const TSessionWatch&) = delete;
    TSessionWatch& operator=(const TSessionWatch&) = delete;

    void SetReporting(bool on) { publisher_.SetReporting(on); }

private:
    TSessionWatch(TSessionPublisher publisher, TWatchList list, broker::IDeliverySink* journal);
    void Attach();
    void Notice(const std::string& text) const;
    void SetHelper(HANDLE helper);

    TSessionPublisher publisher_;
    TWatchList list_;
    broker::IDeliverySink* journal_;
    std::atomic<bool> stopping_{false};
    std::mutex helperMutex_;   // guards helper_
    HANDLE helper_ = nullptr;  // borrowed: the other machine's tamorun while it attaches
    std::thread attacher_;
};

}  // namespace tamo::monitor
