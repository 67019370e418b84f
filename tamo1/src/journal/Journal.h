#pragma once
// The journal that the library keeps of the events it delivers: one JSON line per event, written on
// a thread of its own. Record never waits for the disk: it copies the record into a bounded queue;
// when the queue is full the event is counted instead, and the count is written into the journal as
// soon as there is room again.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeliverySink.h"
#include "JournalFiles.h"
#include "tamo/EventRecord.h"
#include "tamo/JournalSettings.h"
#include "tamo/ProcessBook.h"

namespace tamo::journal {

class TForwarder;

class TJournal final : public broker::IDeliverySink {
public:
    // Opens the folder and starts the writer (and the forwarder when a collector is set); `problems`
    // become the first lines. Null, with the reason in `problem`, when the folder cannot be used.
    // `own`: the monitor's own record, first in every file after its parent's (`ownParent`, when it
    // could be looked at); its key is on the journal's own lines at the collector.
    static std::unique_ptr<TJournal> Start(const TJournalSettings& settings, const std::vector<std::string>& problems,
                                           std::string& problem, const TProcessFacts* own = nullptr,
                                           const TProcessFacts* ownParent = nullptr);
    ~TJournal() override;
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    std::int64_t DeliveryStartMs() const override;
    // From the delivering thread: the record as delivered, its sender, when the delivery began and
    // what came back.
    void Record(const TEventRecord& record, std::uint32_t processId, const std::string& processKey,
                std::int64_t startedMs, bool answered, std::int32_t reply) override;
    void ProcessCame(const TProcessFacts& facts, TUniqueKernelHandle process, bool connects) override;
    void ProcessLeft(const std::string& processKey) override;
    // A line of the journal's own.
    void Notice(const std::string& text) override;
    void ProcessNotice(const std::string& processKey, const std::string& text) override;
    // Writes what is queued, stops the writer and the forwarder.
    void Stop();

    // When full, the queue counts and reports: the event is counted, and the count becomes a line of
    // its own as soon as there is room. The journal must never hold up the window's answer for the
    // disk, and a gap it admits is better than one nobody sees.
    static constexpr std::size_t kQueueLimit = 8192;
    static constexpr int kLingerMs = 5;
    // How often the writer looks whether a process that has no connection left has ended.
    static constexpr int kExitLookMs = 1000;

private:
    struct TEntry {
        TEventRecord Record;
        std::uint32_t ProcessId;
        std::int64_t StartedMs;
        std::int64_t AnsweredMs;
        bool Answered;
        std::int32_t Reply;
        std::string Notice;  // set for a line of the journal's own
        std::string ProcessKey;
        std::string Line;  // set for a line made already (a process's record or exit)
        std::string ParentKey;
        bool IsRecord = false;  // Line is the process's record
        bool IsExit = false;    // Line is its exit
    };

    // A process whose record was written and whose end is not (TProcessBook says when to look).
    struct TTracked {
        TUniqueKernelHandle Process;
        std::uint32_t ProcessId = 0;
    };

    explicit TJournal(const TJournalSettings& settings);
    void Run();
    std::string LineOf(const TEntry& entry) const;
    // Queues the exit records of the processes that have ended with no connection left.
    void QueueExits();

    TJournalFiles files_;
    std::unique_ptr<TForwarder> forwarder_;

    std::mutex mutex_;  // guards the members below
    std::condition_variable wake_;
    std::deque<TEntry> queue_;
    std::uint64_t lost_ = 0;
    bool stopping_ = false;
    bool writerIdle_ = false;  // the writer waits for work and must be woken
    TProcessBook book_;
    std::map<std::string, TTracked> tracked_;  // by key

    TFileRecords fileRecords_;  // the writer's alone
    std::thread writer_;
};

}  // namespace tamo::journal
