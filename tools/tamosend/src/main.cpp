// tamosend: reports events to the running monitor, as the monitoring library's own clients do, and
// prints the reply to each. Everything is checked before the first event is sent.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "TamoSendInput.h"
#include "tamo1/BrokerClient.h"

namespace {

enum TExitCode { exAllDelivered = 0, exNotDelivered = 1, exBadInput = 2, exNoMonitor = 3, exConnectionLost = 4 };

std::string DescribeReply(const tamo::TBrokerReply& reply) {
    switch (reply.status) {
        case tamo::bsDelivered: return "delivered, reply " + std::to_string(reply.reply);
        case tamo::bsReportingOff: return "not delivered, reporting is off";
        case tamo::bsMalformed: return "rejected as malformed";
        case tamo::bsShuttingDown: return "not delivered, the monitor is shutting down";
        default: return "unknown status " + std::to_string(reply.status);
    }
}

int Run(const std::vector<std::string>& args) {
    tamo::send::TCommandLine command;
    std::string error;
    if (!tamo::send::ParseCommandLine(args, command, error)) {
        std::fprintf(stderr, "tamosend: %s\n%s", error.c_str(), tamo::send::kUsage);
        return exBadInput;
    }
    if (command.Help) {
        std::fputs(tamo::send::kUsage, stdout);
        return exAllDelivered;
    }

    std::vector<tamo::send::TEventSpec> events;
    if (command.File) {
        bool parsed;
        if (*command.File == "-") {
            parsed = tamo::send::ParseEventLines(std::cin, events, error);
        } else {
            std::ifstream file(*command.File, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "tamosend: cannot open %s\n", command.File->c_str());
                return exBadInput;
            }
            parsed = tamo::send::ParseEventLines(file, events, error);
        }
        if (!parsed) {
            std::fprintf(stderr, "tamosend: %s\n", error.c_str());
            return exBadInput;
        }
    } else {
        events.push_back(command.Event);
    }

    std::optional<tamo::TBrokerClient> client = tamo::TBrokerClient::Connect(command.TimeoutMs, error);
    if (!client) {
        std::fprintf(stderr, "tamosend: %s\n", error.c_str());
        return exNoMonitor;
    }
    int exitCode = exAllDelivered;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const tamo::send::TEventSpec& event = events[i];
        const tamo::TEventRecord record =
            tamo::MakeEventRecord(event.EventWord, event.Subject, event.Context, event.Target);
        tamo::TBrokerReply reply{};
        if (!client->Send(record, reply)) {
            std::fprintf(stderr, "tamosend: event %u: %s\n", static_cast<unsigned>(i + 1), client->LastError().c_str());
            return exConnectionLost;
        }
        std::printf("event %u: %s\n", static_cast<unsigned>(i + 1), DescribeReply(reply).c_str());
        std::fflush(stdout);
        if (reply.status != tamo::bsDelivered)
            exitCode = exNotDelivered;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamosend: %s\n", e.what());
        return exBadInput;
    }
}
