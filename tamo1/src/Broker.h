#pragma once
// The monitor's broker: a named pipe for this user's local programs, one thread that accepts
// connections and one per connected client. Each record a client sends goes to the window through
// the delivery relay; the window's answer goes back to that client alone.
#include <windows.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeliveryRelay.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerProtocol.h"
#include "tamo/wire/EventRing.h"

namespace tamo::broker {

class TBroker {
public:
    // On the thread that owns (or pumps for) `window`. Null when the pipe name is taken or
    // anything else fails; nothing is left running then.
    // `waitMask`: bit n asks that watched programs wait for the window's answer to events of code n;
    // object creation always waits.
    // `sink` (may be null) is told of every delivery; the broker owns it and lets it go once stopped.
    static std::unique_ptr<TBroker> Start(HWND window, std::uint32_t waitMask, std::unique_ptr<IDeliverySink> sink);
    ~TBroker();
    TBroker(const TBroker&) = delete;
    TBroker& operator=(const TBroker&) = delete;

    void SetEnabled(bool enabled) { relay_->SetEnabled(enabled); }
    // Stops accepting, releases every client and waits for every broker thread, delivering the
    // messages sent to this thread meanwhile. False (and nothing stopped) when called from another
    // thread than Start's, or from inside a delivery's handling, where waiting could never end.
    bool Stop();

private:
    // Once a client has come, the next client's session thread is started before it comes (a thread's
    // start is a millisecond of a handshake under Wine) and waits for `Go`; a null pipe then tells it
    // that none will come.
    struct TSession {
        HANDLE Pipe = nullptr;  // borrowed from instances_
        DWORD ClientId = 0;     // the client's process, as the system tells it
        TUniqueKernelHandle Go;
        std::thread Thread;
        std::atomic<bool> Finished{false};
    };

    TBroker() = default;
    bool CreateInstance(bool first);
    HANDLE TakeInstance();
    void ReturnInstance(HANDLE pipe);
    void DiscardInstance(HANDLE pipe);
    void Listen();
    bool AwaitClient(HANDLE pipe, OVERLAPPED& overlapped);
    // A session with its thread waiting for a client; null when either cannot be had.
    TSession* StartSession();
    void RunSession(TSession& session);
    void Serve(TSession& session);
    // The rest of a session whose client asked for a ring; false when it could not have one.
    bool ServeStream(HANDLE pipe, OVERLAPPED& overlapped);
    // A notice that a ring's client left on its pipe goes to the journal, named as that process's; false
    // when the message is not a notice.
    bool TakeNotice(const TStreamNotice& notice, DWORD size, DWORD processId, const std::string& processKey);
    // The ring made ahead, or one made now when there is none; a new one is made ahead afterwards.
    std::unique_ptr<TRingParts> TakeRingParts(std::string& error);
    void MakeSpareRing();
    bool ClientIsOurUser(HANDLE pipe, DWORD& processId) const;
    // A watched program's probe asks for a ring before any of the program's code runs: the processes
    // that did so, and every process they started, are the monitor's to watch, not to obey.
    void NoteWatched(DWORD processId);
    bool IsWatchedOrStartedByWatched(DWORD processId);
    // The answer to a close request: the window is asked to close, as its Close button does, unless
    // the asking process is one that the monitor watches.
    std::uint32_t AnswerCloseRequest(HANDLE pipe);
    void ReapFinishedSessions();
    // False when that process already has its share of connections.
    bool CountClient(DWORD processId);
    void UncountClient(DWORD processId);
    void ThreadStarted();
    void ThreadEnded();
    void WaitPumpingSentMessages(HANDLE event) const;

    std::string pipeName_;
    HWND window_ = nullptr;  // borrowed: the window given to Start
    std::uint32_t waitMask_ = 0;
    TSid ownUser_;
    std::unique_ptr<IDeliverySink> sink_;  // outlives the relay, which borrows it
    std::unique_ptr<TDeliveryRelay> relay_;
    TUniqueKernelHandle stopEvent_;      // manual reset: set once, by Stop
    TUniqueKernelHandle instanceFreed_;  // auto reset: a session gave its instance back
    TUniqueKernelHandle threadsIdle_;    // manual reset: set while no broker thread runs
    TOwnerOnlySecurity security_;

    std::mutex mutex_;                            // guards the members below
    std::vector<TUniqueKernelHandle> instances_;  // every pipe instance created, closed at the very end
    std::vector<HANDLE> freeInstances_;
    std::list<std::unique_ptr<TSession>> sessions_;
    std::unique_ptr<TRingParts> spareRing_;  // for the next client that asks for a ring
    std::map<DWORD, int> clientsOf_;         // connections served now, by client process
    // Notices taken, by process (id and start time): a few each, from so many processes at most, since
    // a program that connects again and again must not fill the journal.
    std::map<std::pair<DWORD, ULONGLONG>, int> noticed_;
    std::set<std::pair<DWORD, ULONGLONG>> watched_;  // processes that asked for a ring (id, start time)
    int liveThreads_ = 0;

    std::thread listener_;
    bool stopped_ = false;
};

}  // namespace tamo::broker
