// harden_sender TAG COUNT [FIRST]: one client of the monitor's broker that reports COUNT events
// (SoakEvents.h, numbered from FIRST) as fast as the replies come, and says at the end what became of
// them:
//   TAG sent=N delivered=D off=O shutting=S malformed=M wrongreply=W broken=B
// It stops at the first event that was not delivered or when the connection breaks. Exit code 0 when
// every event was delivered with the reply 0, 1 when it stopped early, 2 on a wrong reply, 3 when it
// could not connect.
// harden_sender --direct WINDOW TAG COUNT [FIRST]: the same events sent straight to the window (a
// number) as WM_COPYDATA, each waited for up to 10 s, with a millisecond between them; "broken" counts a
// send that failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SoakEvents.h"
#include "tamo/wire/BrokerClient.h"

namespace {

struct TTally {
    unsigned long sent = 0, delivered = 0, off = 0, shutting = 0, malformed = 0, wrong = 0, broken = 0;
};

void ThroughTheBroker(tamo::TBrokerClient& client, const std::string& tag, std::uint32_t first, unsigned long count,
                      TTally& t) {
    for (std::uint32_t seq = first; seq < first + count; ++seq) {
        tamo::TBrokerReply reply{};
        ++t.sent;
        if (!client.Send(harden::SoakRecord(tag, seq), reply)) {
            ++t.broken;
            return;
        }
        if (reply.reply != 0)
            ++t.wrong;
        if (reply.status == tamo::bsDelivered) {
            ++t.delivered;
            continue;
        }
        if (reply.status == tamo::bsReportingOff)
            ++t.off;
        else if (reply.status == tamo::bsShuttingDown)
            ++t.shutting;
        else
            ++t.malformed;
        return;
    }
}

void StraightToTheWindow(HWND window, const std::string& tag, std::uint32_t first, unsigned long count, TTally& t) {
    for (std::uint32_t seq = first; seq < first + count; ++seq) {
        tamo::TEventRecord record = harden::SoakRecord(tag, seq);
        COPYDATASTRUCT data{0, sizeof record, &record};
        DWORD_PTR reply = 0;
        ++t.sent;
        if (!::SendMessageTimeoutA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10000,
                                   &reply)) {
            ++t.broken;
            return;
        }
        ++t.delivered;
        if (reply != 0)
            ++t.wrong;
        // Senders that never pause keep the window's thread in sent messages, ahead of everything
        // posted to it (a close among them), for as long as they go on.
        ::Sleep(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool direct = argc > 1 && std::string(argv[1]) == "--direct";
    const int base = direct ? 2 : 0;
    if (argc < 3 + base || argc > 4 + base) {
        std::fprintf(stderr, "usage: harden_sender [--direct WINDOW] TAG COUNT [FIRST]\n");
        return 3;
    }
    const std::string tag = argv[1 + base];
    const unsigned long count = std::strtoul(argv[2 + base], nullptr, 10);
    const auto first = static_cast<std::uint32_t>(argc > 3 + base ? std::strtoul(argv[3 + base], nullptr, 10) : 0);
    TTally t;
    if (direct) {
        StraightToTheWindow(reinterpret_cast<HWND>(std::strtoul(argv[2], nullptr, 0)), tag, first, count, t);
    } else {
        std::string error;
        std::optional<tamo::TBrokerClient> client = tamo::TBrokerClient::Connect(10000, error);
        if (!client) {
            std::printf("%s connect failed: %s\n", tag.c_str(), error.c_str());
            return 3;
        }
        ThroughTheBroker(*client, tag, first, count, t);
    }
    std::printf("%s sent=%lu delivered=%lu off=%lu shutting=%lu malformed=%lu wrongreply=%lu broken=%lu\n", tag.c_str(),
                t.sent, t.delivered, t.off, t.shutting, t.malformed, t.wrong, t.broken);
    std::fflush(stdout);
    if (t.wrong != 0)
        return 2;
    return t.delivered == count ? 0 : 1;
}
