// Floods receivers with the notifications TAMO1.DLL sends and prints what each one costs the sender.
//
//   logbench [--sizes 0,100000,1000000] [--count N] [--edit-max-size N] [--program PATH] [--csv FILE]
//
// For every log size it starts, in this one run, a bare receiver (answers WM_COPYDATA at once), a
// receiver hosting the log pane, one hosting the system's edit control through the memo's append rule
// and, when TamoWatch.exe stands beside this program or --program names it, the real program. Each is
// filled to the size, then sent file-access lines and object creations of an unknown class (two
// registry lookups each), one at a time, while a third process keeps asking it WM_NULL. The real
// program is also sent file-access records through its broker's pipe, in turns with a pipe server of
// this program's own that answers at once. Figures are printed, never judged.
//
// The receivers, the pinger and the pipe servers are this same program started with other arguments
// (Receiver.cpp, Pinger.cpp, PipeServer.cpp); this file is the controller that starts and times them.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Bench.h"
#include "tamo/EventRecord.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/BrokerProtocol.h"

namespace bench {
namespace {

struct TFindWindow {
    DWORD ProcessId;
    const char* Title;
    HWND Found;
};

BOOL CALLBACK FindProcessWindow(HWND hwnd, LPARAM lParam) {
    auto* find = reinterpret_cast<TFindWindow*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    char title[256] = "";
    GetWindowTextA(hwnd, title, sizeof title);
    if (processId == find->ProcessId && std::strcmp(title, find->Title) == 0) {
        find->Found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForWindow(HANDLE process, const char* title, DWORD timeoutMs) {
    TFindWindow find{GetProcessId(process), title, nullptr};
    const DWORD start = GetTickCount();
    while (!find.Found && GetTickCount() - start < timeoutMs) {
        EnumWindows(&FindProcessWindow, reinterpret_cast<LPARAM>(&find));
        if (!find.Found)
            Sleep(20);
    }
    return find.Found;
}

double PrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return 0;
    return static_cast<double>(counters.PagefileUsage);
}

struct TStats {
    std::size_t Count = 0;
    double Mean = 0;
    double P99 = 0;
};

TStats Summarise(std::vector<double>& samples) {
    TStats stats;
    stats.Count = samples.size();
    if (samples.empty())
        return stats;
    double sum = 0;
    for (double s : samples) sum += s;
    stats.Mean = sum / static_cast<double>(samples.size());
    std::sort(samples.begin(), samples.end());
    const std::size_t index = (samples.size() * 99 + 99) / 100 - 1;
    stats.P99 = samples[std::min(index, samples.size() - 1)];
    return stats;
}

// Times count round trips of `send` and as many of `sendBare`, in turns (each pair in alternating
// order), so that both see the same machine at the same moments. Microseconds per round trip, within a
// time budget.
template <typename TSend, typename TSendBare>
void Interleave(std::size_t count, double budgetSeconds, TSend send, TSendBare sendBare, std::vector<double>& samples,
                std::vector<double>& bareSamples) {
    LARGE_INTEGER frequency, start, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    samples.reserve(count);
    bareSamples.reserve(count);
    auto timed = [&](auto& call, std::vector<double>& into) {
        QueryPerformanceCounter(&before);
        call();
        QueryPerformanceCounter(&after);
        into.push_back(1e6 * static_cast<double>(after.QuadPart - before.QuadPart) / frequency.QuadPart);
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            timed(sendBare, bareSamples);
            timed(send, samples);
        } else {
            timed(send, samples);
            timed(sendBare, bareSamples);
        }
        if (i >= 20 && static_cast<double>(after.QuadPart - start.QuadPart) / frequency.QuadPart > budgetSeconds)
            break;
    }
}

// Notifications of one kind to the receiver under test and to the bare receiver.
void Flood(HWND target, HWND bare, const tamo::TEventRecord& record, std::size_t count, double budgetSeconds,
           std::vector<double>& targetSamples, std::vector<double>& bareSamples) {
    COPYDATASTRUCT data{0, sizeof record, const_cast<tamo::TEventRecord*>(&record)};
    Interleave(
        count, budgetSeconds, [&] { SendMessageA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)); },
        [&] { SendMessageA(bare, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)); }, targetSamples, bareSamples);
}

// The third process, asking `target` WM_NULL every 5 ms until Finish; its worst wait in ms, or -1.
class TPinger {
public:
    explicit TPinger(HWND target)
        : stopName_("LogBenchStop" + std::to_string(GetCurrentProcessId())),
          stop_(CreateEventA(nullptr, TRUE, FALSE, stopName_.c_str())) {
        running_ = StartChild("\"" + SelfPath() + "\" --pinger " +
                                  std::to_string(reinterpret_cast<std::uintptr_t>(target)) + " " + stopName_,
                              child_, true);
        Sleep(50);  // let the pinger reach its loop before the flood starts
    }
    TPinger(const TPinger&) = delete;
    TPinger& operator=(const TPinger&) = delete;

    double Finish() {
        SetEvent(stop_.Get());
        if (!running_)
            return -1;
        running_ = false;
        char output[128] = "";
        DWORD read = 0;
        ReadFile(child_.Output.Get(), output, sizeof output - 1, &read, nullptr);
        output[read] = '\0';
        WaitForSingleObject(child_.Process.Get(), 5000);
        return std::atof(output);
    }
    ~TPinger() { Finish(); }

private:
    std::string stopName_;
    tamo::TUniqueKernelHandle stop_;
    TChild child_;
    bool running_ = false;
};

struct TRow {
    std::string Receiver;
    std::size_t Size;
    std::string Workload;
    TStats Stats;
    TStats Bare;          // the bare receiver's, sent in turns with these
    double BytesPerLine;  // the receiver's memory growth per logged line
    double TextPerLine;
    double WorstPingMs;
    bool HasMemory = true;  // false for the broker path: the figures above are the notifications'
    std::string Note;       // what went wrong, when nothing could be measured
};

struct TOptions {
    std::vector<std::size_t> Sizes{0, 100000, 1000000};
    std::size_t Count = 3000;
    std::size_t EditMaxSize = 100000;
    double BudgetSeconds = 15;
    std::string Program;
    std::string Csv;
};

struct TReceiverSetup {
    std::string Name;
    std::string CommandLine;
    const char* Title;
    bool Preloads;           // answers kPreload; the real program is filled by notifications instead
    bool HasBroker = false;  // the real program: its broker's pipe is measured too
};

bool StartReceiver(const TReceiverSetup& setup, TChild& receiver, HWND& target) {
    if (!StartChild(setup.CommandLine, receiver, false)) {
        std::fprintf(stderr, "cannot start %s\n", setup.CommandLine.c_str());
        return false;
    }
    target = WaitForWindow(receiver.Process.Get(), setup.Title, 20000);
    if (!target) {
        std::fprintf(stderr, "no window \"%s\" from %s\n", setup.Title, setup.Name.c_str());
        TerminateProcess(receiver.Process.Get(), 1);
        return false;
    }
    SendMessageA(target, WM_NULL, 0, 0);  // settled: its message loop runs
    return true;
}

void StopReceiver(TChild& receiver, HWND target) {
    PostMessageA(target, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(receiver.Process.Get(), 20000) != WAIT_OBJECT_0)
        TerminateProcess(receiver.Process.Get(), 1);
}

// A pipe server of our own (`--pipe-server`) and our client on it.
class TPipeServer {
public:
    TPipeServer(const char* suffix, bool hop, std::string& error) {
        const std::string name =
            "\\\\.\\pipe\\LogBench" + std::string(suffix) + "-" + std::to_string(GetCurrentProcessId());
        if (!StartChild("\"" + SelfPath() + "\" --pipe-server " + name + (hop ? " hop" : ""), server_, false)) {
            error = "cannot start the pipe server";
            return;
        }
        Client = tamo::TBrokerClient::ConnectTo(name, 10000, tamo::ServerUserOfPipe, error);
    }
    TPipeServer(const TPipeServer&) = delete;
    TPipeServer& operator=(const TPipeServer&) = delete;
    ~TPipeServer() {
        Client.reset();  // the server ends when its client goes away
        if (server_.Process.Get() && WaitForSingleObject(server_.Process.Get(), 5000) != WAIT_OBJECT_0)
            TerminateProcess(server_.Process.Get(), 1);
    }

    std::optional<tamo::TBrokerClient> Client;

private:
    TChild server_;
};

// File-access records through the real program's broker (its pipe, its thread, the relay to the
// window, the window's logging) in turns with the same records to a bare pipe server of our own;
// then, to tell where the time goes, a server of our own with the broker's hop but no program behind
// it, in turns with the bare one again.
void MeasureBroker(HANDLE program, HWND target, std::size_t size, const tamo::TEventRecord& record,
                   const TOptions& options, std::vector<TRow>& rows) {
    TRow row{"broker path", size, "file access", {}, {}, 0, 0, -1, false, ""};
    TRow hopRow{"pipe + relay hop", size, "file access", {}, {}, 0, 0, -1, false, ""};
    std::string error;
    std::optional<tamo::TBrokerClient> broker = tamo::TBrokerClient::Connect(10000, error);
    ULONG serverId = 0;
    if (broker && (!GetNamedPipeServerProcessId(broker->Pipe(), &serverId) || serverId != GetProcessId(program))) {
        error = "the broker's pipe is served by another process (" + std::to_string(serverId) + ")";
        broker.reset();
    }
    TPipeServer bare("BarePipe", false, error);
    TPipeServer hop("HopPipe", true, error);
    if (!broker || !bare.Client || !hop.Client) {
        row.Note = "not measured: " + error;
        std::fprintf(stderr, "  broker path: %s\n", row.Note.c_str());
        rows.push_back(row);
        return;
    }

    std::size_t failures = 0;
    auto send = [&](tamo::TBrokerClient& client) {
        tamo::TBrokerReply reply{};
        if (!client.Send(record, reply) || reply.status != tamo::bsDelivered)
            ++failures;
    };
    {
        TPinger pinger(target);
        std::vector<double> samples;
        std::vector<double> bareSamples;
        Interleave(
            options.Count, options.BudgetSeconds, [&] { send(*broker); }, [&] { send(*bare.Client); }, samples,
            bareSamples);
        row.WorstPingMs = pinger.Finish();
        row.Stats = Summarise(samples);
        row.Bare = Summarise(bareSamples);
    }
    {
        std::vector<double> samples;
        std::vector<double> bareSamples;
        Interleave(
            options.Count, options.BudgetSeconds, [&] { send(*hop.Client); }, [&] { send(*bare.Client); }, samples,
            bareSamples);
        hopRow.Stats = Summarise(samples);
        hopRow.Bare = Summarise(bareSamples);
    }
    if (failures)
        std::fprintf(stderr, "  broker path: %zu records not answered \"delivered\"\n", failures);
    rows.push_back(row);
    rows.push_back(hopRow);
}

bool Measure(const TReceiverSetup& setup, HWND bare, std::size_t size, const TOptions& options,
             std::vector<TRow>& rows) {
    TChild receiver;
    HWND target = nullptr;
    if (!StartReceiver(setup, receiver, target))
        return false;
    const double before = PrivateBytes(receiver.Process.Get());
    const tamo::TEventRecord file =
        tamo::MakeEventRecord(tamo::ecFile | tamo::akReadOpen, kSubject, kContext, kFileTarget);
    double textBytes = 0;
    if (setup.Preloads) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(target, kPreload, size, 0, SMTO_NORMAL, 600000, &result);
        textBytes = static_cast<double>(result);
    } else {
        COPYDATASTRUCT data{0, sizeof file, const_cast<tamo::TEventRecord*>(&file)};
        for (std::size_t i = 0; i < size; ++i) SendMessageA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        textBytes = static_cast<double>(size) * static_cast<double>(FileLine().size() + 2);
    }
    const double after = PrivateBytes(receiver.Process.Get());
    const double bytesPerLine = size ? (after - before) / static_cast<double>(size) : 0;
    const double textPerLine = size ? textBytes / static_cast<double>(size) : 0;

    struct TWorkload {
        const char* Name;
        tamo::TEventRecord Record;
    };
    const TWorkload workloads[] = {
        {"file access", file},
        {"object creation", tamo::MakeEventRecord(tamo::ecCreateObject, kSubject, kContext, kUnknownClsid)},
    };
    for (const TWorkload& workload : workloads) {
        TPinger pinger(target);
        std::vector<double> samples;
        std::vector<double> bareSamples;
        Flood(target, bare, workload.Record, options.Count, options.BudgetSeconds, samples, bareSamples);
        const double worstPing = pinger.Finish();
        rows.push_back({setup.Name, size, workload.Name, Summarise(samples), Summarise(bareSamples), bytesPerLine,
                        textPerLine, worstPing, true, ""});
    }
    if (setup.HasBroker)
        MeasureBroker(receiver.Process.Get(), target, size, file, options, rows);
    StopReceiver(receiver, target);
    return true;
}

std::vector<std::size_t> ParseSizes(const char* text) {
    std::vector<std::size_t> sizes;
    for (const char* p = text; *p;) {
        sizes.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
        if (*p == ',')
            ++p;
        else
            break;
    }
    return sizes;
}

int RunController(const TOptions& options) {
    const std::string self = "\"" + SelfPath() + "\"";
    std::vector<TRow> rows;
    for (std::size_t size : options.Sizes) {
        const TReceiverSetup bareSpec{"bare", self + " --receiver bare LogBenchBare", "LogBenchBare", true};
        TChild bareReceiver;
        HWND bare = nullptr;
        if (!StartReceiver(bareSpec, bareReceiver, bare))
            return 1;
        std::vector<TReceiverSetup> setups = {
            {"log pane", self + " --receiver pane LogBenchPane", "LogBenchPane", true},
        };
        if (size <= options.EditMaxSize)
            setups.push_back({"edit control", self + " --receiver edit LogBenchEdit", "LogBenchEdit", true});
        if (!options.Program.empty())
            setups.push_back({"TamoWatch", "\"" + options.Program + "\"", "MainForm", false, true});
        for (const TReceiverSetup& setup : setups) {
            std::fprintf(stderr, "  %s at %zu lines...\n", setup.Name.c_str(), size);
            Measure(setup, bare, size, options, rows);
        }
        StopReceiver(bareReceiver, bare);
    }

    std::printf(
        "| receiver | log lines | notification | sent | mean us | p99 us | bare mean us | bare p99 us | "
        "mean / bare | bytes per line | text bytes per line | memory / text | worst WM_NULL ms |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::FILE* csv = options.Csv.empty() ? nullptr : std::fopen(options.Csv.c_str(), "w");
    if (csv)
        std::fprintf(csv,
                     "receiver,lines,notification,sent,mean_us,p99_us,bare_mean_us,bare_p99_us,ratio,"
                     "bytes_per_line,text_per_line,worst_ping_ms\n");
    for (const TRow& row : rows) {
        if (!row.Note.empty()) {
            std::printf("| %s | %zu | %s | - | %s | | | | | | | | |\n", row.Receiver.c_str(), row.Size,
                        row.Workload.c_str(), row.Note.c_str());
            continue;
        }
        const double ratio = row.Bare.Mean > 0 ? row.Stats.Mean / row.Bare.Mean : 0;
        const double memoryRatio = row.TextPerLine > 0 ? row.BytesPerLine / row.TextPerLine : 0;
        char memory[96] = "- | - | -";
        if (row.HasMemory)
            std::snprintf(memory, sizeof memory, "%.1f | %.1f | %.2f", row.BytesPerLine, row.TextPerLine, memoryRatio);
        char ping[32] = "-";  // no pinger on our own servers
        if (row.WorstPingMs >= 0)
            std::snprintf(ping, sizeof ping, "%.1f", row.WorstPingMs);
        std::printf("| %s | %zu | %s | %zu | %.1f | %.1f | %.1f | %.1f | %.2f | %s | %s |\n", row.Receiver.c_str(),
                    row.Size, row.Workload.c_str(), row.Stats.Count, row.Stats.Mean, row.Stats.P99, row.Bare.Mean,
                    row.Bare.P99, ratio, memory, ping);
        if (csv)
            std::fprintf(csv, "%s,%zu,%s,%zu,%.3f,%.3f,%.3f,%.3f,%.4f,%.2f,%.2f,%.3f\n", row.Receiver.c_str(), row.Size,
                         row.Workload.c_str(), row.Stats.Count, row.Stats.Mean, row.Stats.P99, row.Bare.Mean,
                         row.Bare.P99, ratio, row.BytesPerLine, row.TextPerLine, row.WorstPingMs);
    }
    if (csv)
        std::fclose(csv);
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    if (argc >= 4 && std::strcmp(argv[1], "--receiver") == 0) {
        const TReceiverKind kind = std::strcmp(argv[2], "pane") == 0   ? TReceiverKind::Pane
                                   : std::strcmp(argv[2], "edit") == 0 ? TReceiverKind::Edit
                                                                       : TReceiverKind::Bare;
        return RunReceiver(kind, argv[3]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--pipe-server") == 0)
        return RunPipeServer(argv[2], argc >= 4 && std::strcmp(argv[3], "hop") == 0);
    if (argc >= 4 && std::strcmp(argv[1], "--pinger") == 0)
        return RunPinger(reinterpret_cast<HWND>(std::strtoul(argv[2], nullptr, 10)), argv[3]);

    TOptions options;
    // The real program, when it has been built beside this one.
    const std::string self = SelfPath();
    const std::string besideMe = self.substr(0, self.find_last_of("\\/") + 1) + "TamoWatch.exe";
    if (GetFileAttributesA(besideMe.c_str()) != INVALID_FILE_ATTRIBUTES)
        options.Program = besideMe;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--sizes")
            options.Sizes = ParseSizes(argv[i + 1]);
        else if (name == "--count")
            options.Count = std::strtoul(argv[i + 1], nullptr, 10);
        else if (name == "--edit-max-size")
            options.EditMaxSize = std::strtoul(argv[i + 1], nullptr, 10);
        else if (name == "--budget")
            options.BudgetSeconds = std::atof(argv[i + 1]);
        else if (name == "--program")
            options.Program = std::strcmp(argv[i + 1], "none") == 0 ? "" : argv[i + 1];
        else if (name == "--csv")
            options.Csv = argv[i + 1];
    }
    return RunController(options);
}
