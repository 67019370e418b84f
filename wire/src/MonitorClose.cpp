#include "tamo/wire/MonitorClose.h"

#include <cstring>
#include <optional>

#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/MonitorIdentity.h"

namespace tamo {
namespace {

constexpr DWORD kConnectMs = 5000;
constexpr DWORD kAnswerMs = 5000;

void PutUint32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t GetUint32(const unsigned char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{at[i]} << (8 * i);
    return value;
}

}  // namespace

void EncodeCloseRequest(unsigned char (&bytes)[kCloseRequestSize]) {
    std::memset(bytes, 0, sizeof bytes);
    PutUint32(bytes, kCloseRequestMagic);
    PutUint32(bytes + 4, kCloseRequestVersion);
}

bool IsCloseRequest(const void* bytes, DWORD size) {
    if (size != kCloseRequestSize)
        return false;
    const auto* at = static_cast<const unsigned char*>(bytes);
    return GetUint32(at) == kCloseRequestMagic && GetUint32(at + 4) == kCloseRequestVersion && GetUint32(at + 8) == 0 &&
           GetUint32(at + 12) == 0;
}

TCloseResult AskMonitorToClose(DWORD waitMs) {
    TCloseResult result;
    result.MonitorId = MonitorProcessId();
    if (result.MonitorId == 0) {
        result.Outcome = TCloseOutcome::NoMonitor;
        return result;
    }
    // Opened before it is asked, so that its end is told by this handle, not by an id used again.
    const TUniqueKernelHandle monitor(::OpenProcess(SYNCHRONIZE, FALSE, result.MonitorId));
    if (!monitor) {
        result.Error =
            "cannot wait for process " + std::to_string(result.MonitorId) + ": " + Win32ErrorText(::GetLastError());
        return result;
    }
    TConnectStatus status = TConnectStatus::Failed;
    std::optional<TBrokerClient> client = TBrokerClient::Connect(kConnectMs, result.Error, &status);
    if (!client) {
        if (status == TConnectStatus::NoMonitor && ::WaitForSingleObject(monitor.Get(), 0) == WAIT_OBJECT_0)
            result.Outcome = TCloseOutcome::Closed;  // it ended meanwhile
        return result;
    }
    unsigned char request[kCloseRequestSize];
    EncodeCloseRequest(request);
    DWORD error = 0;
    unsigned char bytes[kBrokerReplySize]{};
    DWORD done = 0;
    if (!client->Write(request, sizeof request, error) || !client->Read(bytes, sizeof bytes, done, kAnswerMs, error) ||
        done != sizeof bytes) {
        result.Error = "the monitor did not answer: " + Win32ErrorText(error);
        return result;
    }
    const TBrokerReply reply = DecodeBrokerReply(bytes);
    if (reply.status == bsCloseRefused) {
        result.Outcome = TCloseOutcome::Refused;
        return result;
    }
    if (reply.status != bsDelivered && reply.status != bsShuttingDown) {
        result.Error = "the monitor answered status " + std::to_string(reply.status);
        return result;
    }
    result.Outcome = ::WaitForSingleObject(monitor.Get(), waitMs) == WAIT_OBJECT_0 ? TCloseOutcome::Closed
                                                                                   : TCloseOutcome::DidNotClose;
    return result;
}

std::string DescribeCloseResult(const TCloseResult& result) {
    const std::string monitor = "TamoWatch (process " + std::to_string(result.MonitorId) + ")";
    switch (result.Outcome) {
        case TCloseOutcome::NoMonitor: return "TamoWatch is not running";
        case TCloseOutcome::Closed: return monitor + " has closed";
        case TCloseOutcome::Refused:
            return monitor + " does not close for this program: TamoWatch watches it, or the program that started it";
        case TCloseOutcome::DidNotClose:
            return monitor +
                   " was asked to close and still runs: answer its open question, if it asks one, or close it";
        case TCloseOutcome::Unreachable: break;
    }
    return monitor + " could not be asked to close (" + result.Error + "): close it from its window";
}

}  // namespace tamo
