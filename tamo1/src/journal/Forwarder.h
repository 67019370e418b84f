#pragma once
// Forwarding the journal to a syslog collector over TCP. The forwarder reads the journal's files,
// not the events in memory, so events wait in the journal while the collector is away or slow and
// go out oldest first once it is back.
//
// Plain TCP syslog has no acknowledgement, so sends are grouped into batches, one connection each:
// after a batch the forwarder closes its sending side and waits for the collector to close too. A
// collector that has read up to our end of stream has read the whole batch; only then does the
// cursor beside the journal move on. A batch cut off by a failure is sent again whole, so an event
// may reach the collector twice after a failure, never in the normal case.
//
// Only the files the journal wrote are read, each only as far as the journal wrote it. The socket is
// waited on through WSAEventSelect and an event beside the stop event, never select(): Wine's server
// has failed an assertion in its poll path under select() and taken every program of the prefix with it.
//
// A tls:// collector gets the same messages inside TLS (RFC 5425). Its certificate is checked before
// anything is sent; a collector that is not trusted gets nothing, never a plain connection instead,
// and the events wait in the journal. A batch ends with our close_notify (where the system makes one)
// and our end of stream, and is confirmed as over plain TCP: the collector closes after reading to it.
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tamo/JournalFormat.h"
#include "tamo/JournalWriter.h"
#include "tamo/Syslog.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Security.h"

namespace tamo::journal {

constexpr char kCursorFileName[] = "forwarded.cursor";

class TForwarder {
public:
    using TNoticeSink = std::function<void(const std::string&)>;
    // The journal's files as the writer has them, oldest first, with the length of whole lines in each.
    using TFileList = std::function<std::vector<TJournalStateFile>()>;

    // `start`: where to begin when no cursor was saved yet (the journal's end when the forwarder first
    // runs, so that older events are not sent in a burst).
    TForwarder(std::string folder, TCollectorAddress collector, TForwardCursor start, TFileList files,
               TNoticeSink notice);
    ~TForwarder();
    TForwarder(const TForwarder&) = delete;
    TForwarder& operator=(const TForwarder&) = delete;

    // Over TLS, checked against `caFile` (empty: the system's roots), offering the client certificate
    // of `clientThumbprint` when one is given. Before Start.
    void UseTls(std::string caFile, std::string clientThumbprint);
    void Start();
    // The journal has new lines.
    void Notify() { ::SetEvent(wake_.Get()); }
    // Gives the batch on the way a moment to be confirmed, then stops.
    void Stop();

    static constexpr std::size_t kBatchBytes = 256 * 1024;
    static constexpr DWORD kBatchMs = 500;
    static constexpr DWORD kGatherMs = 25;
    static constexpr DWORD kFinishMs = 1000;  // what a stopping monitor gives the last batch
    static constexpr DWORD kConfirmMs = 5000;
    static constexpr DWORD kConnectMs = 3000;
    static constexpr DWORD kStalledMs = 60000;
    static constexpr DWORD kRetryMinMs = 100;
    static constexpr DWORD kRetryMaxMs = 2000;

private:
    enum class TBatch { Nothing, Confirmed, Failed, Stopped };
    struct TConnection;

    void Run();
    TBatch SendBatch();
    bool Connect(TConnection& connection);
    // The TLS session on a connected socket, its certificate checked; false with `refusal_` set when
    // the collector was reached but cannot be used.
    bool Secure(TConnection& connection);
    bool Receive(TConnection& connection);
    void SayRefused(const std::string& why);
    // Takes in what the socket's event recorded; waits up to `ms` for one of `wanted` (FD_ bits).
    void Collect(TConnection& connection);
    bool WaitFor(TConnection& connection, long wanted, DWORD ms);
    bool SendAll(TConnection& connection, const std::string& bytes);
    bool PeerClosed(TConnection& connection);
    bool AwaitPeerClose(TConnection& connection);
    // The next whole lines after `cursor`, at most kBatchBytes; moves `cursor` past them, and to the
    // next file when its file is complete.
    bool ReadLines(TForwardCursor& cursor, std::string& lines);
    void LoadCursor();
    void SaveCursor();
    bool Stopping() const { return ::WaitForSingleObject(stop_.Get(), 0) == WAIT_OBJECT_0; }

    std::string folder_;
    TCollectorAddress collector_;
    TFileList files_;
    TOwnerOnlySecurity security_;              // for the cursor
    std::optional<TForwardCursor> confirmed_;  // none: from the start of the oldest file
    TNoticeSink notice_;
    std::string hostName_;
    DWORD processId_;
    std::string ownKey_;        // the monitor's key, for the journal's own lines
    TUniqueKernelHandle wake_;  // auto reset
    TUniqueKernelHandle stop_;  // manual reset
    std::atomic<bool> finishing_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
    bool collectorAwaySaid_ = false;
    bool tls_ = false;
    std::string caFile_;
    std::string clientThumbprint_;
    std::string refusal_;      // why the collector reached last could not be used
    std::string refusalSaid_;  // the reason said in the journal, until the collector is used again
};

}  // namespace tamo::journal
