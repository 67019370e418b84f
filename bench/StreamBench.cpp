// streambench: what watching costs a watched program, and what the library carries into the window.
// bench/stream.sh runs it under Wine beside the real TamoWatch.exe, TAMO1.DLL, tamorun.exe and the probe.
// In one run it measures:
//   - the workload (five kinds of call) run plain and under tamorun with the program open, in turns;
//   - events per second into the window through the library from 8 watched processes, with the log at
//     about 0 and at 1,000,000 lines, while a thread of this process sends the window WM_NULL;
//   - an object creation's round trip through the library against a bare pipe round trip, in turns;
//   - the window's memory against the bytes of its text;
//   - the time from WM_CLOSE to the program's exit while 8 processes flood it.
// It prints a table of figures and ratios (and, with --csv PATH, the same as CSV). Nothing is asserted.
// The modes it starts itself: --workload N, --flood COUNT TAG, --pipe-server NAME, --opens N,
// --copydata-server, --starts N COMMAND.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/EventStream.h"

namespace {

constexpr char kUnknownClass[] = "{5E2A3C10-0000-4000-8000-00000000ABCD}";
constexpr int kFloods = 8;
constexpr int kWorkloadRounds = 5;  // plain and watched in turns, the median of the rounds: a busy moment
                                    // of the machine falls on one round, not on the figure

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart / frequency;
}

std::string SelfFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// ---- the workload: five kinds of call, each timed per call ----

struct TPhase {
    const char* Name;
    double MeanUs;
};

int RunWorkload(unsigned long calls) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "streambench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string existing = folder + "\\existing.dat";
    HANDLE made = CreateFileA(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(made);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const CLSID dictionary = {0xEE09B103, 0x97E0, 0x11CF, {0x97, 0x8F, 0x00, 0xA0, 0x24, 0x63, 0xE0, 0x6F}};
    auto name = [&](unsigned long i) { return folder + "\\f" + std::to_string(i) + ".dat"; };
    std::vector<std::pair<const char*, std::function<void(unsigned long)>>> phases = {
        {"CreateFileA, open existing",
         [&](unsigned long) {
             HANDLE f =
                 CreateFileA(existing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             CloseHandle(f);
         }},
        {"RegOpenKeyExA",
         [&](unsigned long) {
             HKEY key = nullptr;
             if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key) == ERROR_SUCCESS)
                 RegCloseKey(key);
         }},
        {"CreateFileA, create + write",
         [&](unsigned long i) {
             HANDLE f = CreateFileA(name(i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             DWORD written = 0;
             WriteFile(f, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 64, &written, nullptr);
             CloseHandle(f);
         }},
        {"DeleteFileA", [&](unsigned long i) { DeleteFileA(name(i).c_str()); }},
        {"CoCreateInstance (not the watched class)",
         [&](unsigned long) {
             IUnknown* object = nullptr;
             if (SUCCEEDED(CoCreateInstance(dictionary, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&object))))
                 object->Release();
         }},
    };
    for (auto& [phaseName, call] : phases) {
        for (unsigned long i = calls; i < calls + 20; ++i) call(i);  // warm: the probe connects, caches fill
        const double start = Now();
        for (unsigned long i = 0; i < calls; ++i) call(i);
        std::printf("%s\t%.2f\n", phaseName, (Now() - start) * 1e6 / calls);
    }
    for (unsigned long i = 0; i < calls + 20; ++i) DeleteFileA(name(i).c_str());
    DeleteFileA(existing.c_str());
    RemoveDirectoryA(folder.c_str());
    CoUninitialize();
    std::fflush(stdout);
    return 0;
}

// ---- one watched process of the flood ----

int RunFlood(unsigned long count, const std::string& tag) {
    std::string error;
    std::unique_ptr<tamo::TEventStream> stream = tamo::TEventStream::Open(10000, error);
    if (!stream) {
        std::printf("flood failed %s\n", error.c_str());
        return 3;
    }
    const std::string subject = "C:\\bench\\" + tag + ".exe";
    const double start = Now();
    unsigned long queued = 0;
    for (unsigned long i = 0; i < count; ++i) {
        std::int32_t reply = 0;
        const tamo::TEventRecord record = tamo::MakeEventRecord(tamo::ecFile | tamo::akReadOpen, subject, "bench",
                                                                "C:\\bench\\file-" + std::to_string(i) + ".dat");
        if (stream->Put(record, false, reply) != tamo::TStreamResult::Queued)
            break;
        ++queued;
    }
    // An object creation is delivered after everything its process handed over: its answer says all is in.
    std::int32_t reply = 0;
    const bool answered = stream->Put(tamo::MakeEventRecord(tamo::ecCreateObject, subject, "bench", kUnknownClass),
                                      true, reply) == tamo::TStreamResult::Answered;
    std::printf("flood %.6f %.6f %lu %s\n", start, Now(), queued, answered ? "answered" : "unanswered");
    std::fflush(stdout);
    return 0;
}

// ---- a bare pipe: the broker's pipe settings, answering each record at once ----

int RunPipeServer(const std::string& name) {
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE || (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED))
        return 3;
    unsigned char record[sizeof(tamo::TEventRecord)];
    unsigned char reply[8] = {};
    DWORD read = 0, written = 0;
    while (ReadFile(pipe, record, sizeof record, &read, nullptr) && read == sizeof record)
        if (!WriteFile(pipe, reply, sizeof reply, &written, nullptr))
            break;
    CloseHandle(pipe);
    return 0;
}

// ---- real file opens, for the rate of several watched processes at once ----

int RunOpens(unsigned long count) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string file = std::string(temp) + "streambench-opens-" + std::to_string(GetCurrentProcessId()) + ".dat";
    CloseHandle(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const double start = Now();
    unsigned long opened = 0;
    for (unsigned long i = 0; i < count; ++i) {
        HANDLE f = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
            ++opened;
        }
    }
    const double end = Now();
    DeleteFileA(file.c_str());
    std::printf("opens %.6f %.6f %lu\n", start, end, opened);
    std::fflush(stdout);
    return 0;
}

// ---- program starts from this process: what a watched parent's children cost to start ----

double StartMs(const std::string& commandLine);

int RunStarts(unsigned long count, const std::string& commandLine) {
    StartMs(commandLine);  // warm: the first start loads what the rest find loaded
    double total = 0;
    for (unsigned long i = 0; i < count; ++i) total += StartMs(commandLine);
    std::printf("starts %.3f\n", count ? total / count : 0);
    std::fflush(stdout);
    return 0;
}

// ---- a bare window in a process of its own: answers every WM_COPYDATA with 0 at once ----

constexpr char kCopyDataClass[] = "StreamBenchCopyData";

LRESULT CALLBACK CopyDataProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA)
        return 0;
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int RunCopyDataServer() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = CopyDataProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kCopyDataClass;
    RegisterClassA(&windowClass);
    const std::string title = std::to_string(GetCurrentProcessId());
    if (!CreateWindowA(kCopyDataClass, title.c_str(), WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                       windowClass.hInstance, nullptr))
        return 3;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}

// ---- the run ----

struct TChild {
    PROCESS_INFORMATION Info{};
    HANDLE OutRead = nullptr;
    std::string Out;
    std::thread Reader;

    bool Start(const std::string& commandLine, bool capture) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE outWrite = nullptr;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (capture) {
            CreatePipe(&OutRead, &outWrite, &inherit, 1 << 16);
            SetHandleInformation(OutRead, HANDLE_FLAG_INHERIT, 0);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = outWrite;
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        }
        std::string line = commandLine;
        const BOOL started =
            CreateProcessA(nullptr, line.data(), nullptr, nullptr, capture, 0, nullptr, nullptr, &startup, &Info);
        if (outWrite)
            CloseHandle(outWrite);
        if (started && capture)
            Reader = std::thread([this] {
                char buffer[4096];
                DWORD read = 0;
                while (ReadFile(OutRead, buffer, sizeof buffer, &read, nullptr) && read > 0) Out.append(buffer, read);
            });
        return started != FALSE;
    }
    bool Wait(DWORD ms) {
        const bool ended = WaitForSingleObject(Info.hProcess, ms) == WAIT_OBJECT_0;
        if (ended && Reader.joinable())
            Reader.join();
        return ended;
    }
    ~TChild() {
        if (Info.hProcess) {
            if (WaitForSingleObject(Info.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(Info.hProcess, 1);
            WaitForSingleObject(Info.hProcess, 5000);
            CloseHandle(Info.hProcess);
            CloseHandle(Info.hThread);
        }
        if (Reader.joinable())
            Reader.join();
        if (OutRead)
            CloseHandle(OutRead);
    }
};

struct TFindWindow {
    DWORD Id;
    HWND Found;
};

BOOL CALLBACK FindMainForm(HWND window, LPARAM lParam) {
    auto* find = reinterpret_cast<TFindWindow*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof title);
    if (owner == find->Id && std::strcmp(title, "MainForm") == 0) {
        find->Found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindMainWindow(DWORD processId) {
    TFindWindow find{processId, nullptr};
    EnumWindows(FindMainForm, reinterpret_cast<LPARAM>(&find));
    return find.Found;
}

// Sends WM_NULL every 5 ms and keeps the longest wait.
class TPinger {
public:
    explicit TPinger(HWND target)
        : thread_([this, target] {
              while (!stop_) {
                  const double start = Now();
                  DWORD_PTR result = 0;
                  SendMessageTimeoutA(target, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
                  worst_ = std::max(worst_.load(), (Now() - start) * 1000);
                  Sleep(5);
              }
          }) {}
    double Finish() {
        stop_ = true;
        thread_.join();
        return worst_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> worst_{0};
    std::thread thread_;
};

struct TFloodResult {
    double EventsPerSecond = 0;
    unsigned long Events = 0;
    double WorstPingMs = 0;
    bool Complete = true;
};

TFloodResult Flood(HWND target, unsigned long each, bool ping) {
    TFloodResult result;
    std::vector<std::unique_ptr<TChild>> floods;
    std::unique_ptr<TPinger> pinger = ping ? std::make_unique<TPinger>(target) : nullptr;
    for (int i = 0; i < kFloods; ++i) {
        floods.push_back(std::make_unique<TChild>());
        floods.back()->Start(
            "\"" + SelfFolder() + "streambench.exe\" --flood " + std::to_string(each) + " p" + std::to_string(i), true);
    }
    double first = 1e300, last = 0;
    for (auto& flood : floods) {
        flood->Wait(600000);
        double start = 0, end = 0;
        unsigned long queued = 0;
        char answered[16] = {};
        if (std::sscanf(flood->Out.c_str(), "flood %lf %lf %lu %15s", &start, &end, &queued, answered) != 4 ||
            std::strcmp(answered, "answered") != 0 || queued != each) {
            result.Complete = false;
            std::fprintf(stderr, "  flood: %s\n", flood->Out.c_str());
        }
        first = std::min(first, start);
        last = std::max(last, end);
        result.Events += queued;
    }
    if (pinger)
        result.WorstPingMs = pinger->Finish();
    result.EventsPerSecond = last > first ? result.Events / (last - first) : 0;
    return result;
}

std::vector<double> ParseWorkload(const std::string& out, std::vector<std::string>& names) {
    std::vector<double> means;
    names.clear();
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.rfind("TamoProbe", 0) != 0) {
            names.push_back(line.substr(0, tab));
            means.push_back(std::atof(line.c_str() + tab + 1));
        }
        at = end + 1;
    }
    return means;
}

// The process's committed memory of its own (Wine fills PagefileUsage, not PrivateUsage).
std::size_t PrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return 0;
    return counters.PagefileUsage;
}

std::size_t LogTextBytes(HWND main) {
    HWND log = FindWindowExA(main, nullptr, "TamoLogPane", nullptr);
    DWORD_PTR length = 0;
    if (log)
        SendMessageTimeoutA(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 60000, &length);
    return length;
}

struct TCloseTimes {
    double WindowMs = -1;
    double ExitMs = -1;
};

TCloseTimes CloseAndTime(TChild& program, HWND main) {
    TCloseTimes times;
    const double start = Now();
    PostMessageA(main, WM_CLOSE, 0, 0);
    while (IsWindow(main) && Now() - start < 60) Sleep(1);
    times.WindowMs = (Now() - start) * 1000;
    if (program.Wait(60000))
        times.ExitMs = (Now() - start) * 1000;
    return times;
}

struct TRow {
    std::string Measure, Figure, Baseline;
    double Ratio;
    std::string Target;
};

void Print(const std::vector<TRow>& rows, const char* csvPath) {
    std::printf("| measure | figure | baseline | ratio | target |\n|---|---:|---:|---:|---|\n");
    for (const TRow& r : rows)
        std::printf("| %s | %s | %s | %s | %s |\n", r.Measure.c_str(), r.Figure.c_str(), r.Baseline.c_str(),
                    r.Ratio > 0 ? (std::to_string(r.Ratio).substr(0, 4)).c_str() : "", r.Target.c_str());
    if (csvPath)
        if (FILE* csv = std::fopen(csvPath, "w")) {
            std::fprintf(csv, "measure,figure,baseline,ratio,target\n");
            for (const TRow& r : rows)
                std::fprintf(csv, "\"%s\",\"%s\",\"%s\",%.3f,\"%s\"\n", r.Measure.c_str(), r.Figure.c_str(),
                             r.Baseline.c_str(), r.Ratio, r.Target.c_str());
            std::fclose(csv);
        }
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A bare window in a process of its own, for round trips of a 591-byte WM_COPYDATA to it.
class TCopyDataServer {
public:
    explicit TCopyDataServer(const std::string& bin) {
        if (!server_.Start("\"" + bin + "streambench.exe\" --copydata-server", false))
            return;
        const std::string title = std::to_string(server_.Info.dwProcessId);
        for (int i = 0; i < 1000 && !window_; ++i, Sleep(10)) window_ = FindWindowA(kCopyDataClass, title.c_str());
    }
    ~TCopyDataServer() {
        if (window_)
            PostMessageA(window_, WM_CLOSE, 0, 0);
        server_.Wait(5000);
    }
    TCopyDataServer(const TCopyDataServer&) = delete;
    TCopyDataServer& operator=(const TCopyDataServer&) = delete;

    // The mean of `count` round trips, us; 0 without the window.
    double RoundTripUs(unsigned long count) {
        if (!window_)
            return 0;
        unsigned char record[sizeof(tamo::TEventRecord)] = {};
        COPYDATASTRUCT data{1, sizeof record, record};
        for (int i = 0; i < 20; ++i) SendMessageA(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        const double start = Now();
        for (unsigned long i = 0; i < count; ++i)
            SendMessageA(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        return (Now() - start) * 1e6 / count;
    }

private:
    TChild server_;
    HWND window_ = nullptr;
};

// For each of `count` measures, the median of its rounds (a round that lacks it counts as 0).
std::vector<double> MedianOfRounds(const std::vector<std::vector<double>>& rounds, std::size_t count) {
    std::vector<double> medians(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<double> values;
        for (const std::vector<double>& round : rounds) values.push_back(i < round.size() ? round[i] : 0);
        if (values.empty())
            continue;
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        medians[i] = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }
    return medians;
}

// 8 processes each opening a file `each` times at once: all the opens over the time from the first
// start to the last end.
double OpensPerSecond(const std::string& bin, bool underProbe, unsigned long each) {
    std::vector<std::unique_ptr<TChild>> children;
    const std::string self = "\"" + bin + "streambench.exe\" --opens " + std::to_string(each);
    for (int i = 0; i < kFloods; ++i) {
        children.push_back(std::make_unique<TChild>());
        children.back()->Start(underProbe ? "\"" + bin + "tamorun.exe\" " + self : self, true);
    }
    double first = 1e300, last = 0;
    unsigned long opened = 0;
    for (auto& child : children) {
        child->Wait(600000);
        double start = 0, end = 0;
        unsigned long count = 0;
        const std::size_t at = child->Out.find("opens ");
        if (at == std::string::npos ||
            std::sscanf(child->Out.c_str() + at, "opens %lf %lf %lu", &start, &end, &count) != 3) {
            std::fprintf(stderr, "  opens: %s\n", child->Out.c_str());
            continue;
        }
        first = std::min(first, start);
        last = std::max(last, end);
        opened += count;
    }
    return last > first ? opened / (last - first) : 0;
}

constexpr int kStarts = 10;

struct TStartCase {
    const char* Label;
    std::string CommandLine;
};

std::vector<TStartCase> StartCases(const std::string& bin) {
    return {{"`cmd /c exit`", "cmd /c exit"},
            {"a 32-bit program of its own (streambench --opens 0)", "\"" + bin + "streambench.exe\" --opens 0"}};
}

// From CreateProcess to the end of the process, ms.
double StartMs(const std::string& commandLine) {
    TChild child;
    const double start = Now();
    if (!child.Start(commandLine, true))
        return 0;
    child.Wait(60000);
    return (Now() - start) * 1000;
}

int RunAll(unsigned long calls, unsigned long each, unsigned long fillTo, unsigned long rtt, unsigned long opens,
           const char* csvPath) {
    const std::string bin = SelfFolder();
    std::vector<TRow> rows;
    auto program = std::make_unique<TChild>();
    if (!program->Start("\"" + bin + "TamoWatch.exe\"", false)) {
        std::fprintf(stderr, "streambench: cannot start TamoWatch.exe beside it\n");
        return 3;
    }
    HWND main = nullptr;
    for (int i = 0; i < 1000 && !main; ++i, Sleep(10)) main = FindMainWindow(program->Info.dwProcessId);
    if (!main) {
        std::fprintf(stderr, "streambench: the program's window did not show\n");
        return 3;
    }
    Sleep(300);  // the broker listens once TamoInstall has returned; the window shows after it
    const std::size_t memoryAtStart = PrivateBytes(program->Info.hProcess);
    const std::size_t textAtStart = LogTextBytes(main);

    // The workload, plain and watched in turns, in rounds, as a 32-bit and as a 64-bit program (the
    // x86-64 build's streambench64 beside this one, under tamorun64).
    struct TWorkloadMachine {
        const char* Label;
        const char* Program;
        const char* Runner;
    };
    const TWorkloadMachine machines[] = {{"", "streambench.exe", "tamorun.exe"},
                                         {"64-bit: ", "streambench64.exe", "tamorun64.exe"}};
    unsigned long workloadEvents = 0;
    for (const TWorkloadMachine& machine : machines) {
        std::vector<std::string> names;
        std::vector<std::vector<double>> plainRounds, watchedRounds;
        std::vector<std::vector<double>> bareRounds;
        TCopyDataServer bare(bin);
        for (int round = 0; round < kWorkloadRounds; ++round) {
            for (const bool underProbe : {false, true}) {
                TChild run;
                const std::string self = "\"" + bin + machine.Program + "\" --workload " + std::to_string(calls);
                run.Start(underProbe ? "\"" + bin + machine.Runner + "\" " + self : self, true);
                run.Wait(600000);
                (underProbe ? watchedRounds : plainRounds).push_back(ParseWorkload(run.Out, names));
            }
            // What the answer adds to one creation is set against one bare cross-process WM_COPYDATA
            // round trip, measured in the same round: the window's answer is one such round trip at least.
            bareRounds.push_back({bare.RoundTripUs(calls / 4 + 1)});
        }
        const std::vector<double> plain = MedianOfRounds(plainRounds, names.size());
        const std::vector<double> watched = MedianOfRounds(watchedRounds, names.size());
        const double bareUs = MedianOfRounds(bareRounds, 1).front();
        for (std::size_t i = 0; i < names.size(); ++i)
            rows.push_back({machine.Label + names[i] + ", us per call (watched vs plain)", Format("%.1f", watched[i]),
                            Format("%.1f", plain[i]), plain[i] > 0 ? watched[i] / plain[i] : 0,
                            names[i].rfind("CoCreate", 0) == 0 ? "waits: see the next row" : "<= 1.1"});
        workloadEvents += static_cast<unsigned long>(names.size() * calls * kWorkloadRounds);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i].rfind("CoCreate", 0) == 0)
                rows.push_back({std::string(machine.Label) +
                                    "object creation answered at once: us added per creation vs a bare "
                                    "WM_COPYDATA round trip",
                                Format("%.1f", watched[i] - plain[i]), Format("%.1f", bareUs),
                                bareUs > 0 ? (watched[i] - plain[i]) / bareUs : 0, "<= 1.3"});
    }

    // Real file opens from 8 processes at once, plain and watched in turns: the rate a busy machine keeps.
    {
        double plainRate = 0, watchedRate = 0;
        for (int round = 0; round < 2; ++round)
            for (const bool underProbe : {false, true}) {
                const double rate = OpensPerSecond(bin, underProbe, opens);
                (underProbe ? watchedRate : plainRate) += rate / 2;
            }
        rows.push_back({"real file opens, 8 watched processes at once, opens per second (watched vs plain)",
                        Format("%.0f", watchedRate), Format("%.0f", plainRate),
                        plainRate > 0 ? watchedRate / plainRate : 0, ">= 0.9"});
        workloadEvents += 2 * kFloods * opens;
    }

    // Starting a program under tamorun against starting it plain, in turns.
    for (const TStartCase& start : StartCases(bin)) {
        double plainMs = 0, watchedMs = 0;
        for (int i = 0; i < kStarts; ++i) {
            plainMs += StartMs(start.CommandLine) / kStarts;
            watchedMs += StartMs("\"" + bin + "tamorun.exe\" " + start.CommandLine) / kStarts;
        }
        rows.push_back({std::string("start of ") + start.Label + " to its end, ms (under tamorun vs plain)",
                        Format("%.1f", watchedMs), Format("%.1f", plainMs), plainMs > 0 ? watchedMs / plainMs : 0,
                        "tamorun's own start is in it"});
        // Started by a program that is watched itself, as under session watching: the child gets the
        // probe at its creation, and no runner's start is counted.
        double fromPlain = 0, fromWatched = 0;
        for (int round = 0; round < 2; ++round)
            for (const bool underProbe : {false, true}) {
                TChild parent;
                const std::string self =
                    "\"" + bin + "streambench.exe\" --starts " + std::to_string(kStarts) + " " + start.CommandLine;
                parent.Start(underProbe ? "\"" + bin + "tamorun.exe\" " + self : self, true);
                parent.Wait(600000);
                const std::size_t at = parent.Out.find("starts ");
                const double ms = at == std::string::npos ? 0 : std::atof(parent.Out.c_str() + at + 7);
                (underProbe ? fromWatched : fromPlain) += ms / 2;
            }
        rows.push_back(
            {std::string("start of ") + start.Label + " to its end, ms (from a watched program vs a plain one)",
             Format("%.1f", fromWatched), Format("%.1f", fromPlain), fromPlain > 0 ? fromWatched / fromPlain : 0,
             "<= 1.2"});
    }

    // Events per second into the window, at about 0 lines and, after filling, at about fillTo lines.
    const TFloodResult fresh = Flood(main, each, true);
    rows.push_back(
        {"ring flood (records put straight into 8 rings): events per second into the window, log from 0 "
         "lines",
         Format("%.0f", fresh.EventsPerSecond), fresh.Complete ? "" : "incomplete", 0, ">= 100,000"});
    rows.push_back({"worst WM_NULL wait during that flood, ms", Format("%.1f", fresh.WorstPingMs), "", 0, "<= 100"});
    const unsigned long logged = fresh.Events + workloadEvents;
    if (fillTo > logged + kFloods * each)
        Flood(main, (fillTo - logged - kFloods * each) / kFloods, false);
    const TFloodResult full = Flood(main, each, true);
    rows.push_back({"ring flood (records put straight into 8 rings): events per second into the window, log at " +
                        std::to_string(fillTo) + " lines",
                    Format("%.0f", full.EventsPerSecond), full.Complete ? "" : "incomplete", 0, ">= 100,000"});
    rows.push_back({"worst WM_NULL wait during that flood, ms", Format("%.1f", full.WorstPingMs), "", 0, "<= 100"});

    // Memory against text.
    const double text = static_cast<double>(LogTextBytes(main)) - static_cast<double>(textAtStart);
    const double memory =
        static_cast<double>(PrivateBytes(program->Info.hProcess)) - static_cast<double>(memoryAtStart);
    rows.push_back({"window's memory growth vs its log text, MB", Format("%.1f", memory / 1048576.0),
                    Format("%.1f", text / 1048576.0), text > 0 ? memory / text : 0, "<= 1.5"});

    // An object creation's round trip through the library against a bare pipe's, in turns.
    {
        std::string error;
        std::unique_ptr<tamo::TEventStream> stream = tamo::TEventStream::Open(10000, error);
        const std::string pipeName = "\\\\.\\pipe\\StreamBenchBare-" + std::to_string(GetCurrentProcessId());
        TChild server;
        server.Start("\"" + bin + "streambench.exe\" --pipe-server " + pipeName, false);
        HANDLE bare = INVALID_HANDLE_VALUE;
        for (int i = 0; i < 500 && bare == INVALID_HANDLE_VALUE; ++i, Sleep(10))
            bare = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(bare, &mode, nullptr, nullptr);
        const tamo::TEventRecord record =
            tamo::MakeEventRecord(tamo::ecCreateObject, "C:\\bench\\rtt.exe", "bench", kUnknownClass);
        double library = 0, pipe = 0;
        unsigned long failures = 0;
        for (unsigned long i = 0; stream && bare != INVALID_HANDLE_VALUE && i < rtt; ++i) {
            double start = Now();
            std::int32_t reply = 0;
            if (stream->Put(record, true, reply) != tamo::TStreamResult::Answered)
                ++failures;
            library += Now() - start;
            start = Now();
            unsigned char answer[8];
            DWORD done = 0;
            WriteFile(bare, &record, sizeof record, &done, nullptr);
            ReadFile(bare, answer, sizeof answer, &done, nullptr);
            pipe += Now() - start;
        }
        if (bare != INVALID_HANDLE_VALUE)
            CloseHandle(bare);
        server.Wait(5000);
        rows.push_back({"object creation round trip, us (library vs bare pipe)" +
                            std::string(failures ? " (some unanswered)" : ""),
                        Format("%.1f", library * 1e6 / rtt), Format("%.1f", pipe * 1e6 / rtt),
                        pipe > 0 ? library / pipe : 0, "<= 1.3"});
    }

    // WM_CLOSE under a flood: the time to the program's exit; then the same for a fresh program with
    // nothing sent to it, which is what closing costs here without any flood.
    {
        std::vector<std::unique_ptr<TChild>> floods;
        for (int i = 0; i < kFloods; ++i) {
            floods.push_back(std::make_unique<TChild>());
            floods.back()->Start("\"" + bin + "streambench.exe\" --flood 100000000 c" + std::to_string(i), true);
        }
        Sleep(1000);
        const TCloseTimes flooded = CloseAndTime(*program, main);
        floods.clear();
        auto quiet = std::make_unique<TChild>();
        HWND quietMain = nullptr;
        if (quiet->Start("\"" + bin + "TamoWatch.exe\"", false))
            for (int i = 0; i < 1000 && !quietMain; ++i, Sleep(10)) quietMain = FindMainWindow(quiet->Info.dwProcessId);
        Sleep(300);
        const TCloseTimes alone = quietMain ? CloseAndTime(*quiet, quietMain) : TCloseTimes{};
        rows.push_back({"WM_CLOSE to the window's end, ms (under the flood vs alone)", Format("%.0f", flooded.WindowMs),
                        Format("%.0f", alone.WindowMs), 0, ""});
        rows.push_back({"WM_CLOSE to exit, ms (under the flood vs alone)", Format("%.0f", flooded.ExitMs),
                        Format("%.0f", alone.ExitMs), 0, "flood adds <= 1000"});
    }
    Print(rows, csvPath);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--workload")
        return RunWorkload(std::strtoul(args[1].c_str(), nullptr, 10));
    if (args.size() == 3 && args[0] == "--flood")
        return RunFlood(std::strtoul(args[1].c_str(), nullptr, 10), args[2]);
    if (args.size() == 2 && args[0] == "--pipe-server")
        return RunPipeServer(args[1]);
    if (args.size() == 2 && args[0] == "--opens")
        return RunOpens(std::strtoul(args[1].c_str(), nullptr, 10));
    if (args.size() == 1 && args[0] == "--copydata-server")
        return RunCopyDataServer();
    if (args.size() >= 3 && args[0] == "--starts") {
        // The command line as it was given, after the count.
        const std::string line = GetCommandLineA();
        const std::size_t at = line.find(" --starts ");
        const std::size_t command = at == std::string::npos ? std::string::npos : line.find(' ', at + 10);
        if (command == std::string::npos)
            return 2;
        return RunStarts(std::strtoul(args[1].c_str(), nullptr, 10), line.substr(command + 1));
    }
    unsigned long calls = 2000, each = 25000, fill = 1000000, rtt = 2000, opens = 5000;
    const char* csv = nullptr;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const unsigned long value = std::strtoul(args[i + 1].c_str(), nullptr, 10);
        if (args[i] == "--calls")
            calls = value;
        else if (args[i] == "--flood")
            each = value;
        else if (args[i] == "--fill")
            fill = value;
        else if (args[i] == "--rtt")
            rtt = value;
        else if (args[i] == "--opens")
            opens = value;
        else if (args[i] == "--csv")
            csv = argv[i + 2];
    }
    return RunAll(calls, each, fill, rtt, opens, csv);
}
