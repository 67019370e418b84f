#include "tamo/wire/BrokerClient.h"

#include <algorithm>
#include <cstring>

#include "tamo/base/ErrorText.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/MonitorIdentity.h"

namespace tamo {
namespace {

constexpr DWORD kPollMs = 20;

void SetStatus(TConnectStatus* status, TConnectStatus value) {
    if (status)
        *status = value;
}

}  // namespace

bool IsSameUser(const TSid& own, const TSid& server) {
    if (own.empty() || server.empty())
        return false;
    auto* ownSid = const_cast<unsigned char*>(own.data());  // the SID calls take non-const pointers
    auto* serverSid = const_cast<unsigned char*>(server.data());
    if (!::IsValidSid(ownSid) || !::IsValidSid(serverSid))
        return false;
    if (::GetLengthSid(ownSid) != own.size() || ::GetLengthSid(serverSid) != server.size())
        return false;
    return ::EqualSid(ownSid, serverSid) != FALSE;
}

std::optional<TSid> ServerUserOfPipe(HANDLE pipe, std::string& error) {
    ULONG serverProcessId = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &serverProcessId)) {
        error = "cannot tell the pipe server's process: " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    return UserSidOfProcess(serverProcessId, error);
}

std::optional<TBrokerClient> TBrokerClient::Connect(DWORD timeoutMs, std::string& error, TConnectStatus* status) {
    const std::optional<std::string> name = BrokerPipeName(error);
    if (!name) {
        SetStatus(status, TConnectStatus::Failed);
        return std::nullopt;
    }
    std::optional<TBrokerClient> client = ConnectTo(*name, timeoutMs, ServerUserOfPipe, error, status);
    if (!client)
        return std::nullopt;
    // Anything of our user may create an instance of the name; only the monitor that holds the claim
    // is the monitor. Nothing has been written yet.
    ULONG serverProcessId = 0;
    if (!::GetNamedPipeServerProcessId(client->Pipe(), &serverProcessId) || serverProcessId == 0 ||
        serverProcessId != MonitorClaimHolder()) {
        error = "the pipe's server (process " + std::to_string(serverProcessId) +
                ") is not the monitor that holds this user's claim; nothing was sent";
        SetStatus(status, TConnectStatus::NotTheMonitor);
        return std::nullopt;
    }
    return client;
}

std::optional<TBrokerClient> TBrokerClient::ConnectTo(const std::string& pipeName, DWORD timeoutMs,
                                                      const TServerUserOf& serverUserOf, std::string& error,
                                                      TConnectStatus* status) {
    const std::optional<TSid> own = UserSidOfCurrentProcess(error);
    if (!own) {
        SetStatus(status, TConnectStatus::Failed);
        return std::nullopt;
    }

    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    tamo::TUniqueKernelHandle pipe;
    for (;;) {
        // Identification only: the server may learn who we are but cannot act as us.
        pipe.Reset(::CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe)
            break;
        const DWORD code = ::GetLastError();
        const ULONGLONG now = ::GetTickCount64();
        const bool timeLeft = now < deadline;
        if (code == ERROR_PIPE_BUSY) {
            if (!timeLeft) {
                error = "the monitor is busy: every connection is taken; try again in a moment";
                SetStatus(status, TConnectStatus::Busy);
                return std::nullopt;
            }
            ::WaitNamedPipeA(pipeName.c_str(), static_cast<DWORD>(deadline - now));
            continue;
        }
        if (code == ERROR_FILE_NOT_FOUND) {
            if (!timeLeft) {
                error = "no monitor is running: start TamoWatch.exe first";
                SetStatus(status, TConnectStatus::NoMonitor);
                return std::nullopt;
            }
            ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kPollMs, deadline - now)));
            continue;
        }
        error = "cannot open " + pipeName + ": " + Win32ErrorText(code);
        SetStatus(status, TConnectStatus::Failed);
        return std::nullopt;
    }

    // Nothing is written before the server's user is known to be ours.
    std::string userError;
    const std::optional<TSid> server = serverUserOf(pipe.Get(), userError);
    if (!server || !IsSameUser(*own, *server)) {
        error = server ? "the pipe server runs as another user; nothing was sent"
                       : "cannot tell who runs the pipe server (" + userError + "); nothing was sent";
        SetStatus(status, TConnectStatus::OtherUser);
        return std::nullopt;
    }

    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) {
        error = "cannot switch the pipe to message mode: " + Win32ErrorText(::GetLastError());
        SetStatus(status, TConnectStatus::Failed);
        return std::nullopt;
    }
    tamo::TUniqueKernelHandle ioDone(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ioDone) {
        error = "cannot make the connection's event: " + Win32ErrorText(::GetLastError());
        SetStatus(status, TConnectStatus::Failed);
        return std::nullopt;
    }
    SetStatus(status, TConnectStatus::Connected);
    return TBrokerClient(std::move(pipe), std::move(ioDone));
}

bool TBrokerClient::Transfer(bool write, void* buffer, DWORD size, DWORD& done, DWORD timeoutMs, DWORD& error) {
    done = 0;
    error = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioDone_.Get();
    const BOOL started = write ? ::WriteFile(pipe_.Get(), buffer, size, nullptr, &overlapped)
                               : ::ReadFile(pipe_.Get(), buffer, size, nullptr, &overlapped);
    if (!started) {
        error = ::GetLastError();
        if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
            return false;
        if (error == ERROR_IO_PENDING && ::WaitForSingleObject(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) {
            // Nothing may write into `buffer` once we return.
            ::CancelIoEx(pipe_.Get(), &overlapped);
            ::GetOverlappedResult(pipe_.Get(), &overlapped, &done, TRUE);
            done = 0;
            error = WAIT_TIMEOUT;
            return false;
        }
    }
    if (!::GetOverlappedResult(pipe_.Get(), &overlapped, &done, FALSE)) {
        error = ::GetLastError();
        return false;
    }
    error = 0;
    return true;
}

bool TBrokerClient::Write(const void* data, DWORD size, DWORD& error) {
    DWORD done = 0;
    if (!Transfer(true, const_cast<void*>(data), size, done, INFINITE, error))
        return false;
    if (done != size) {
        error = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

bool TBrokerClient::Read(void* buffer, DWORD size, DWORD& done, DWORD timeoutMs, DWORD& error) {
    return Transfer(false, buffer, size, done, timeoutMs, error);
}

bool TBrokerClient::Send(const TEventRecord& record, TBrokerReply& out) {
    DWORD code = 0;
    if (!Write(&record, sizeof record, code)) {
        lastError_ = "cannot send the record: " + Win32ErrorText(code);
        return false;
    }
    // One byte more than a reply, so that a longer message shows as such.
    unsigned char buffer[kBrokerReplySize + 1] = {};
    DWORD read = 0;
    if (!Read(buffer, sizeof buffer, read, INFINITE, code)) {
        lastError_ = code == ERROR_MORE_DATA ? "the monitor's reply was too long"
                                             : "no reply from the monitor: " + Win32ErrorText(code);
        return false;
    }
    if (read != kBrokerReplySize) {
        lastError_ = "the monitor's reply had " + std::to_string(read) + " bytes instead of 8";
        return false;
    }
    unsigned char reply[kBrokerReplySize];
    std::memcpy(reply, buffer, sizeof reply);
    out = DecodeBrokerReply(reply);
    lastError_.clear();
    return true;
}

}  // namespace tamo
