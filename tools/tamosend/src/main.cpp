// tamosend: reports events to the running monitor, as the monitoring library's own clients do, and
// prints the reply to each. Everything is checked before the first event is sent.
#include <windows.h>

#include <cstdio>
#include <string>

#include "TamoSendInput.h"
#include "tamo/ToolOptions.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/MonitorClose.h"

namespace {

using tamo::send::TExitCode;

int Exit(TExitCode code) {
    return static_cast<int>(code);
}

std::string DescribeReply(const tamo::TBrokerReply& reply) {
    const std::string status = " (status " + std::to_string(reply.status) + ")";
    switch (reply.status) {
        case tamo::bsDelivered:
            if (reply.reply == tamo::kReplyNoObjection)
                return "allowed (reply 0)";
            if (reply.reply == tamo::kReplyRefused)
                return "refused (reply 1)";
            return "delivered, reply " + std::to_string(reply.reply);
        case tamo::bsReportingOff: return "not delivered: reporting is off" + status;
        case tamo::bsMalformed: return "not delivered: rejected as malformed" + status;
        case tamo::bsShuttingDown: return "not delivered: the monitor is shutting down" + status;
        default: return "not delivered: unknown status" + status;
    }
}

// The whole of a file or of standard input, as bytes: no text mode, so a 0x1A is just a byte.
bool ReadAll(HANDLE file, std::string& out, std::string& error) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE)  // the writer closed its end: that is the end of the input
                break;
            error = tamo::Win32ErrorText(code);
            return false;
        }
        if (read == 0)
            break;
        bytes.append(buffer, read);
    }
    out = std::move(bytes);
    return true;
}

bool ReadInput(const std::string& path, std::string& out, std::string& error) {
    if (path == "-") {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        if (input == nullptr || input == INVALID_HANDLE_VALUE) {
            error = "cannot read standard input: there is none";
            return false;
        }
        if (!ReadAll(input, out, error)) {
            error = "cannot read standard input: " + error;
            return false;
        }
        return true;
    }
    tamo::TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = "cannot open " + path + ": " + tamo::Win32ErrorText(::GetLastError());
        return false;
    }
    if (!ReadAll(file.Get(), out, error)) {
        error = "cannot read " + path + ": " + error;
        return false;
    }
    return true;
}

int Run(const std::vector<std::string>& args) {
    tamo::send::TCommandLine command;
    std::string error;
    if (!tamo::send::ParseCommandLine(args, command, error)) {
        std::fprintf(stderr, "tamosend: %s\n%s", error.c_str(), tamo::send::kUsageHint);
        return Exit(TExitCode::BadInput);
    }
    if (command.Help) {
        std::fputs(tamo::send::kUsage.c_str(), stdout);
        return Exit(TExitCode::AllDelivered);
    }
    if (command.Version) {
        std::fputs(tamo::VersionText("tamosend", TAMO_VERSION).c_str(), stdout);
        return Exit(TExitCode::AllDelivered);
    }

    if (command.Close) {
        const tamo::TCloseResult result = tamo::AskMonitorToClose(command.TimeoutMs);
        const bool closed =
            result.Outcome == tamo::TCloseOutcome::Closed || result.Outcome == tamo::TCloseOutcome::NoMonitor;
        std::fprintf(closed ? stdout : stderr, "%s%s\n",
                     closed ? "" : "tamosend: ", tamo::DescribeCloseResult(result).c_str());
        return Exit(closed ? TExitCode::AllDelivered : TExitCode::NotDelivered);
    }

    std::vector<tamo::send::TEventSpec> events;
    if (command.File) {
        std::string input;
        if (!ReadInput(*command.File, input, error) || !tamo::send::ParseEventLines(input, events, error)) {
            std::fprintf(stderr, "tamosend: %s\n", error.c_str());
            return Exit(TExitCode::BadInput);
        }
    } else {
        events.push_back(command.Event);
    }

    std::optional<tamo::TBrokerClient> client = tamo::TBrokerClient::Connect(command.TimeoutMs, error);
    if (!client) {
        std::fprintf(stderr, "tamosend: %s\n", error.c_str());
        return Exit(TExitCode::NoMonitor);
    }
    TExitCode exitCode = TExitCode::AllDelivered;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const tamo::send::TEventSpec& event = events[i];
        const tamo::TEventRecord record =
            tamo::MakeEventRecord(event.EventWord, event.Subject, event.Context, event.Target);
        tamo::TBrokerReply reply{};
        if (!client->Send(record, reply)) {
            std::fprintf(stderr, "tamosend: event %u: %s\n", static_cast<unsigned>(i + 1), client->LastError().c_str());
            return Exit(TExitCode::ConnectionLost);
        }
        std::printf("event %u: %s\n", static_cast<unsigned>(i + 1), DescribeReply(reply).c_str());
        std::fflush(stdout);
        if (reply.status != tamo::bsDelivered)
            exitCode = TExitCode::NotDelivered;
    }
    return Exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamosend: %s\n", e.what());
        return Exit(TExitCode::BadInput);
    }
}
