// What forwarding over TLS costs beside forwarding over TCP and the journal alone, and how soon an
// event reaches the collector: the library's own journal and forwarder (the same sources as
// TAMO1.DLL's) in a 64-bit process, fed as the broker feeds them, against real collectors.
//
//   forwardbench64 --tcp host:port --tls tls://host:port --ca FILE --tcp-received FILE
//                  --tls-received FILE [--count N] [--rounds R] [--pings P]
//
// Each event is a delivery as the broker makes one, without the pipe: a round trip to a thread of
// the benchmark's own (the hop to the window's thread), then the journal's Record. Timed per event,
// in turns (journal alone, + forwarding over TCP, + forwarding over TLS, journal alone, ...), R
// rounds of N events. After each series the benchmark waits until the collector has every line,
// untimed, then stops the journal. Then P single events, 100 ms apart, each timed from its Record
// to its line in the collector's file. The CPU columns are the whole process's user and kernel time
// (the hop, the journal's writer, the forwarder) over the timed events, per event. Figures are
// printed, never judged.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Journal.h"
#include "ScratchFolder.h"
#include "Statistics.h"
#include "tamo/EventRecord.h"
#include "tamo/base/Clock.h"

namespace {

using bench::DeleteFolder;
using bench::Mean;
using bench::Percentile;

// The sender's key, as the monitor gives every event of a process.
const std::string kProcessKey = "1234@2026-12-22T10:14:05.1200000Z";

using tamo::journal::TJournal;

double Now() {
    static LARGE_INTEGER frequency{};
    if (!frequency.QuadPart)
        ::QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::size_t LinesOf(const std::string& path) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    std::size_t lines = 0;
    char block[65536];
    DWORD read = 0;
    while (::ReadFile(file, block, sizeof block, &read, nullptr) && read > 0)
        lines += static_cast<std::size_t>(std::count(block, block + read, '\n'));
    ::CloseHandle(file);
    return lines;
}

// The hop to the window's thread: a round trip to a thread that answers at once.
class THop {
public:
    THop() : thread_([this] { Run(); }) {}
    ~THop() {
        stop_ = true;
        ::SetEvent(ping_);
        thread_.join();
        ::CloseHandle(ping_);
        ::CloseHandle(pong_);
    }
    void RoundTrip() {
        ::SetEvent(ping_);
        ::WaitForSingleObject(pong_, INFINITE);
    }

private:
    void Run() {
        for (;;) {
            ::WaitForSingleObject(ping_, INFINITE);
            if (stop_)
                return;
            ::SetEvent(pong_);
        }
    }
    HANDLE ping_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct TSetting {
    const char* Name;
    std::string Collector;  // empty: the journal alone
    std::string Received;   // the collector's file
};

std::unique_ptr<TJournal> StartJournal(const std::string& folder, const TSetting& setting, const std::string& ca) {
    tamo::TJournalSettings settings;
    settings.Enabled = true;
    settings.Folder = folder;
    if (!setting.Collector.empty()) {
        std::string problem;
        settings.Collector = tamo::ParseCollectorAddress(setting.Collector, problem);
        if (settings.Collector && settings.Collector->Tls)
            settings.CollectorCA = ca;
    }
    std::string problem;
    auto journal = TJournal::Start(settings, {}, problem);
    if (!journal) {
        std::fprintf(stderr, "forwardbench: the journal cannot start: %s\n", problem.c_str());
        std::exit(1);
    }
    return journal;
}

bool WaitForLines(const std::string& path, std::size_t lines, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (LinesOf(path) < lines)
        if (::GetTickCount64() >= deadline)
            return false;
        else
            ::Sleep(5);
    return true;
}

// User and kernel time of the whole process (every thread: the journal's writer, the forwarder, the
// hop), in seconds.
double ProcessCpu() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

}  // namespace

int main(int argc, char** argv) {
    int count = 3000;
    int rounds = 5;
    int pings = 30;
    std::string tcp, tls, ca, tcpReceived, tlsReceived;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--count")
            count = std::atoi(value);
        else if (option == "--rounds")
            rounds = std::atoi(value);
        else if (option == "--pings")
            pings = std::atoi(value);
        else if (option == "--tcp")
            tcp = value;
        else if (option == "--tls")
            tls = value;
        else if (option == "--ca")
            ca = value;
        else if (option == "--tcp-received")
            tcpReceived = value;
        else if (option == "--tls-received")
            tlsReceived = value;
    }
    if (tcp.empty() || tls.empty() || tcpReceived.empty() || tlsReceived.empty()) {
        std::fprintf(stderr, "forwardbench: needs --tcp, --tls, --ca, --tcp-received and --tls-received\n");
        return 2;
    }
    const TSetting settings[] = {
        {"journal alone", "", ""},
        {"journal + forwarding over TCP", tcp, tcpReceived},
        {"journal + forwarding over TLS", tls, tlsReceived},
    };
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "forwardbench";
    const tamo::TEventRecord record =
        tamo::MakeEventRecord(tamo::ecFile | tamo::akReadOpen, "C:\\Program Files\\Watched\\watched.exe", "1234",
                              "C:\\Users\\user\\Documents\\report-0001.txt");
    THop hop;
    std::vector<double> times[3];
    std::vector<double> roundMeans[3];  // each round's mean, for the ratio round by round
    double cpu[3] = {};                 // the process's CPU seconds over the timed events
    std::size_t forwarded[3] = {};
    for (int round = 0; round < rounds; ++round)
        for (int s = 0; s < 3; ++s) {
            DeleteFolder(folder);
            const TSetting& setting = settings[s];
            const std::size_t before = setting.Received.empty() ? 0 : LinesOf(setting.Received);
            auto journal = StartJournal(folder, setting, ca);
            for (int i = 0; i < 50; ++i) {  // warm-up, not timed
                hop.RoundTrip();
                journal->Record(record, 1234, kProcessKey, tamo::UtcNowMs(), false, 0);
            }
            const double cpuBefore = ProcessCpu();
            std::vector<double> round;
            for (int i = 0; i < count; ++i) {
                const double started = Now();
                hop.RoundTrip();
                journal->Record(record, 1234, kProcessKey, tamo::UtcNowMs(), false, 0);
                round.push_back((Now() - started) * 1e6);
            }
            cpu[s] += ProcessCpu() - cpuBefore;
            times[s].insert(times[s].end(), round.begin(), round.end());
            roundMeans[s].push_back(Mean(round));
            if (!setting.Received.empty()) {
                WaitForLines(setting.Received, before + 50 + count, 30000);
                forwarded[s] += LinesOf(setting.Received) - before;
            }
            journal->Stop();
        }

    const double alone = Mean(times[0]);
    std::printf(
        "| setting | events | mean us | p99 us | mean / journal alone | same, median of the rounds | CPU us per "
        "event | CPU / journal alone | lines at the collector |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const double events = static_cast<double>(rounds) * count;
    for (int s = 0; s < 3; ++s) {
        const double mean = Mean(times[s]);
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) ratios.push_back(roundMeans[s][r] / roundMeans[0][r]);
        std::printf(
            "| %s | %zu | %.1f | %.1f | %.3f | %.3f | %.1f | %.3f | %s |\n", settings[s].Name, times[s].size(), mean,
            Percentile(times[s], 0.99), mean / alone, Percentile(ratios, 0.5), cpu[s] / events * 1e6, cpu[s] / cpu[0],
            s == 0 ? "-" : (std::to_string(forwarded[s]) + " of " + std::to_string(rounds * (count + 50))).c_str());
    }

    // How soon one event reaches the collector, the forwarder idle before it.
    std::printf("\n| to the collector | events | median ms | p90 ms | max ms |\n|---|---:|---:|---:|---:|\n");
    for (int s = 1; s < 3; ++s) {
        DeleteFolder(folder);
        const TSetting& setting = settings[s];
        auto journal = StartJournal(folder, setting, ca);
        std::vector<double> latencies;
        for (int i = 0; i < pings; ++i) {
            ::Sleep(100);
            const std::size_t before = LinesOf(setting.Received);
            const double started = Now();
            journal->Record(record, 1234, kProcessKey, tamo::UtcNowMs(), false, 0);
            if (!WaitForLines(setting.Received, before + 1, 10000)) {
                std::fprintf(stderr, "forwardbench: an event did not reach the collector within 10 s\n");
                break;
            }
            latencies.push_back((Now() - started) * 1000);
        }
        journal->Stop();
        std::printf("| %s | %zu | %.1f | %.1f | %.1f |\n", s == 1 ? "over TCP" : "over TLS", latencies.size(),
                    Percentile(latencies, 0.5), Percentile(latencies, 0.9), Percentile(latencies, 1.0));
    }
    DeleteFolder(folder);
    std::fflush(stdout);
    return 0;
}
