#pragma once
// A connection to the monitor's broker: open the pipe, make sure its server runs as our own user,
// then send records and read the replies one by one.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "tamo/EventRecord.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerProtocol.h"

namespace tamo {

enum class TConnectStatus {
    Connected,
    NoMonitor,      // no pipe by that name: no monitor running for this user and session
    Busy,           // every instance taken for the whole timeout
    OtherUser,      // the server is not our user (or its user could not be told): nothing was sent
    NotTheMonitor,  // the server is of our user but does not hold the monitor's claim: nothing was sent
    Failed,
};

// Whether a monitor may be running although it could not be reached: every outcome but "no pipe".
inline bool MonitorUnreachable(TConnectStatus status) {
    return status != TConnectStatus::Connected && status != TConnectStatus::NoMonitor;
}

// Only a server that runs as our own user may see our events or answer for us. Both must be
// known: an empty SID never matches.
bool IsSameUser(const TSid& own, const TSid& server);

// Tells which user runs the server end of a connected pipe.
using TServerUserOf = std::function<std::optional<TSid>(HANDLE pipe, std::string& error)>;
// GetNamedPipeServerProcessId, then that process's token.
std::optional<TSid> ServerUserOfPipe(HANDLE pipe, std::string& error);

class TBrokerClient {
public:
    // Waits up to timeoutMs for a free instance of this user's pipe (or for the pipe to appear), and
    // takes it only when its server is the process that holds the monitor's claim.
    static std::optional<TBrokerClient> Connect(DWORD timeoutMs, std::string& error, TConnectStatus* status = nullptr);
    // The same for a named pipe, with the server's user told by `serverUserOf`.
    static std::optional<TBrokerClient> ConnectTo(const std::string& pipeName, DWORD timeoutMs,
                                                  const TServerUserOf& serverUserOf, std::string& error,
                                                  TConnectStatus* status = nullptr);

    TBrokerClient(TBrokerClient&&) noexcept = default;
    TBrokerClient& operator=(TBrokerClient&&) noexcept = default;
    TBrokerClient(const TBrokerClient&) = delete;
    TBrokerClient& operator=(const TBrokerClient&) = delete;

    // Sends one record and waits (without a bound: the user may be at a prompt) for its reply.
    // False when the pipe broke or the reply was not one; LastError() says why.
    bool Send(const TEventRecord& record, TBrokerReply& out);
    const std::string& LastError() const { return lastError_; }

    // One message each way. The pipe is overlapped, so that a read can have a bound: `error` is the
    // system's code, WAIT_TIMEOUT when the bound passed, ERROR_MORE_DATA for a longer message (`done`
    // then holds what fitted). One transfer at a time: the connection has one event for them.
    bool Write(const void* data, DWORD size, DWORD& error);
    bool Read(void* buffer, DWORD size, DWORD& done, DWORD timeoutMs, DWORD& error);
    HANDLE Pipe() const { return pipe_.Get(); }

private:
    TBrokerClient(tamo::TUniqueKernelHandle pipe, tamo::TUniqueKernelHandle ioDone)
        : pipe_(std::move(pipe)), ioDone_(std::move(ioDone)) {}
    bool Transfer(bool write, void* buffer, DWORD size, DWORD& done, DWORD timeoutMs, DWORD& error);

    tamo::TUniqueKernelHandle pipe_;
    tamo::TUniqueKernelHandle ioDone_;  // manual reset: the system resets it as each transfer starts
    std::string lastError_;
};

}  // namespace tamo
