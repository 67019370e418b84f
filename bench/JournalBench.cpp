// What the journal and the forwarder cost the delivery: the broker path timed with the journal off,
// on, and on with forwarding to a collector, in turns within one run.
//
//   journalbench [--count N] [--rounds R] [--flood N] [--collector host:port]
//                [--tls-collector tls://host:port --ca FILE]
//
// The benchmark installs the monitor on a window of its own (answering every notification with 0 at
// once), so what is timed is the broker, the relay and, when it is on, the journal's part of the
// delivery. For each setting, in turns (off, journal, journal + forwarding, off, ...): N file-access
// records sent one at a time over the pipe, each round trip timed; then a flood from four clients at
// once, timed as a whole; then the monitor is uninstalled (which waits for the journal to write what
// is queued) and the journal's lines are counted. Forwarding goes to --collector, or to a collector of
// the benchmark's own on the loopback address that reads and counts frames and closes when the sender
// does. With --tls-collector, a fourth setting forwards over TLS to it, its certificate checked
// against the CA file --ca (bench/journal.sh starts an rsyslogd with TLS for it). The settings under
// HKEY_CURRENT_USER\Software\TamoWatch are replaced for the run and deleted at its end. Figures are printed, never
// judged.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MonitorHost.h"
#include "ScratchFolder.h"
#include "Statistics.h"
#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/BrokerProtocol.h"

extern "C" {
int __stdcall TamoInstall(HWND window, int reserved);
int __stdcall TamoEnable(int enable);
int __stdcall TamoUninstall();
}

namespace {

using bench::DeleteFolder;
using bench::Mean;
using bench::Percentile;

void PumpUntil(const std::atomic<bool>& done) {
    while (!done) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// A collector of our own: accepts, reads octet-counted frames and counts them, closes when the
// sender has closed its side (which is what the forwarder waits for).
class TSink {
public:
    TSink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 8);
        thread_ = std::thread([this] { Run(); });
    }
    ~TSink() {
        ::closesocket(listener_);
        thread_.join();
    }
    int Port() const { return port_; }
    long Frames() const { return frames_; }

private:
    void Run() {
        for (;;) {
            const SOCKET connection = ::accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET)
                return;
            std::string pending;
            char block[65536];
            for (int got; (got = ::recv(connection, block, sizeof block, 0)) > 0;) {
                pending.append(block, got);
                std::size_t at = 0;
                for (;;) {
                    const std::size_t space = pending.find(' ', at);
                    if (space == std::string::npos)
                        break;
                    const std::size_t length = std::strtoul(pending.c_str() + at, nullptr, 10);
                    if (pending.size() < space + 1 + length)
                        break;
                    at = space + 1 + length;
                    ++frames_;
                }
                pending.erase(0, at);
            }
            ::closesocket(connection);
        }
    }

    SOCKET listener_;
    int port_ = 0;
    std::atomic<long> frames_{0};
    std::thread thread_;
};

void SetSettings(bool journal, const std::string& folder, const std::string& collector, const std::string& ca) {
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TamoWatch");
    if (!journal)
        return;
    HKEY key = nullptr;
    ::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoWatch", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    const DWORD on = 1;
    ::RegSetValueExA(key, "Journal", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    ::RegSetValueExA(key, "JournalFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>(folder.size() + 1));
    if (!collector.empty())
        ::RegSetValueExA(key, "Collector", 0, REG_SZ, reinterpret_cast<const BYTE*>(collector.c_str()),
                         static_cast<DWORD>(collector.size() + 1));
    if (!ca.empty())
        ::RegSetValueExA(key, "CollectorCA", 0, REG_SZ, reinterpret_cast<const BYTE*>(ca.c_str()),
                         static_cast<DWORD>(ca.size() + 1));
    ::RegCloseKey(key);
}

struct TFigures {
    std::vector<double> RoundTripsUs;
    double FloodSeconds = 0;
    long FloodEvents = 0;
    double UninstallMs = 0;
    long Lines = 0;
    long Expected = 0;
};

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    static LARGE_INTEGER frequency{};
    if (!frequency.QuadPart)
        ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void RunSeries(HWND window, int count, int flood, TFigures& figures) {
    if (TamoInstall(window, 0) != 1) {
        std::fprintf(stderr, "journalbench: TamoInstall failed\n");
        std::exit(1);
    }
    const tamo::TEventRecord record =
        tamo::MakeEventRecord(tamo::ecFile | tamo::akReadOpen, "C:\\Program Files\\Watched\\watched.exe", "1234",
                              "C:\\Users\\user\\Documents\\report-0001.txt");
    std::atomic<bool> done{false};
    std::thread timed([&] {
        std::string error;
        auto client = tamo::TBrokerClient::Connect(5000, error);
        if (client) {
            tamo::TBrokerReply reply{};
            for (int i = 0; i < 50; ++i) client->Send(record, reply);  // warm-up, not timed
            for (int i = 0; i < count; ++i) {
                LARGE_INTEGER before, after;
                ::QueryPerformanceCounter(&before);
                client->Send(record, reply);
                ::QueryPerformanceCounter(&after);
                figures.RoundTripsUs.push_back(Seconds(before, after) * 1e6);
            }
        }
        done = true;
    });
    PumpUntil(done);
    timed.join();

    constexpr int kClients = 4;
    std::atomic<int> finished{0};
    std::atomic<bool> flooded{false};
    std::atomic<long> sent{0};
    LARGE_INTEGER floodStart, floodEnd;
    ::QueryPerformanceCounter(&floodStart);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            std::string error;
            auto client = tamo::TBrokerClient::Connect(5000, error);
            tamo::TBrokerReply reply{};
            for (int i = 0; client && i < flood / kClients; ++i)
                if (client->Send(record, reply))
                    ++sent;
            if (++finished == kClients)
                flooded = true;
        });
    PumpUntil(flooded);
    ::QueryPerformanceCounter(&floodEnd);
    for (auto& client : clients) client.join();
    figures.FloodSeconds = Seconds(floodStart, floodEnd);
    figures.FloodEvents = sent;

    LARGE_INTEGER before, after;
    ::QueryPerformanceCounter(&before);
    TamoUninstall();
    ::QueryPerformanceCounter(&after);
    figures.UninstallMs = Seconds(before, after) * 1000;
    figures.Expected = 50 + count + figures.FloodEvents;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 2000;
    int rounds = 3;
    int flood = 8000;
    std::string collector, tlsCollector, ca;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--count")
            count = std::atoi(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (option == "--flood")
            flood = std::atoi(argv[i + 1]);
        else if (option == "--collector")
            collector = argv[i + 1];
        else if (option == "--tls-collector")
            tlsCollector = argv[i + 1];
        else if (option == "--ca")
            ca = argv[i + 1];
    }
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    TSink sink;
    const bool ownSink = collector.empty();
    if (ownSink)
        collector = "127.0.0.1:" + std::to_string(sink.Port());
    const HWND window = tamo::bench::MakeAnsweringWindow("JournalBenchWindow", "journalbench");
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);

    const char* const names[] = {"journal off", "journal on", "journal + forwarding", "journal + forwarding over TLS"};
    const int settings = tlsCollector.empty() ? 3 : 4;
    TFigures totals[4];
    long forwardedLines = 0;
    for (int round = 0; round < rounds; ++round)
        for (int c = 0; c < settings; ++c) {
            const std::string folder = std::string(temp) + "journalbench-" + std::to_string(c);
            DeleteFolder(folder);
            SetSettings(c > 0, folder,
                        c == 2   ? collector
                        : c == 3 ? tlsCollector
                                 : std::string(),
                        c == 3 ? ca : std::string());
            TFigures figures;
            const long framesBefore = sink.Frames();
            RunSeries(window, count, flood, figures);
            figures.Lines = c > 0 ? tamo::bench::JournalLines(folder) : 0;
            if (c == 2 && ownSink) {
                // The forwarder stopped with the monitor: what it had confirmed is with the sink.
                forwardedLines += sink.Frames() - framesBefore;
            }
            DeleteFolder(folder);
            TFigures& total = totals[c];
            total.RoundTripsUs.insert(total.RoundTripsUs.end(), figures.RoundTripsUs.begin(),
                                      figures.RoundTripsUs.end());
            total.FloodSeconds += figures.FloodSeconds;
            total.FloodEvents += figures.FloodEvents;
            total.UninstallMs += figures.UninstallMs;
            total.Lines += figures.Lines;
            total.Expected += figures.Expected;
        }
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TamoWatch");

    const double offMean = Mean(totals[0].RoundTripsUs);
    const double offRate = totals[0].FloodEvents / totals[0].FloodSeconds;
    std::printf(
        "| setting | round trips | mean us | p99 us | mean / off | flood events/s | flood / off | "
        "uninstall ms | journal lines | events delivered |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int c = 0; c < settings; ++c) {
        const TFigures& f = totals[c];
        const double mean = Mean(f.RoundTripsUs);
        const double rate = f.FloodEvents / f.FloodSeconds;
        std::printf("| %s | %zu | %.1f | %.1f | %.2f | %.0f | %.2f | %.1f | %ld | %ld |\n", names[c],
                    f.RoundTripsUs.size(), mean, Percentile(f.RoundTripsUs, 0.99), mean / offMean, rate, rate / offRate,
                    f.UninstallMs / rounds, f.Lines, c > 0 ? f.Expected : 0L);
    }
    if (ownSink)
        std::printf("\nforwarded to the benchmark's own collector: %ld of %ld events\n", forwardedLines,
                    totals[2].Expected);
    std::fflush(stdout);
    return 0;
}
