// sessionbench: what following the session costs. In one run, without a window:
//   - the attach time: the session's running programs given the probe, both machines;
//   - a followed program's calls (file opens, registry opens) against the same calls in a plain one,
//     in turns;
//   - a program start (a child that ends at once) from a followed parent against one from a plain
//     parent, with the session's record saying reporting is on (the child gets the probe), off, and
//     with the record gone (the monitor has ended);
//   - a program watched at the objects level (`winword.exe:objects`) against a followed one: the same
//     file and registry calls, in turns.
// The controller publishes the session's record itself, as the monitor does, so that no window and no
// broker take part. It prints a table of figures and ratios. Nothing is asserted.
// Its own modes: --worker (commands on standard input), --noop.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "MonitorStandIn.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/Injector.h"
#include "tamo/wire/MonitorIdentity.h"
#include "tamo/wire/ProbeStart.h"
#include "tamo/wire/SessionAttach.h"
#include "tamo/wire/SessionRecord.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string SelfPath() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// ---- the worker: one program, plain or followed ----

double RunCalls(unsigned long count) {
    const std::string file = SelfPath();
    const auto start = Clock::now();
    for (unsigned long i = 0; i < count; ++i) {
        HANDLE opened = ::CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (opened != INVALID_HANDLE_VALUE)
            ::CloseHandle(opened);
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key) == ERROR_SUCCESS)
            ::RegCloseKey(key);
    }
    return Since(start) / count;
}

double RunSpawns(unsigned long count) {
    std::string commandLine = "\"" + SelfPath() + "\" --noop";
    const auto start = Clock::now();
    for (unsigned long i = 0; i < count; ++i) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::string line = commandLine;
        if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &startup, &info))
            return -1;
        ::WaitForSingleObject(info.hProcess, 60000);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
    return Since(start) / count;
}

int RunWorker() {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        unsigned long count = 0;
        double mean = 0;
        if (std::sscanf(buffer, "calls %lu", &count) == 1)
            mean = RunCalls(count);
        else if (std::sscanf(buffer, "spawns %lu", &count) == 1)
            mean = RunSpawns(count);
        else
            break;
        std::printf("%.3f\n", mean);
        std::fflush(stdout);
    }
    return 0;
}

// ---- the controller ----

class TWorker {
public:
    TWorker() {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
        ::CreatePipe(&inRead, &inWrite, &inheritable, 0);
        ::CreatePipe(&outRead, &outWrite, &inheritable, 0);
        const tamo::TUniqueKernelHandle childIn(inRead), childOut(outWrite);
        input_.Reset(inWrite);
        output_.Reset(outRead);
        ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn.Get();
        startup.hStdOutput = childOut.Get();
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        std::string commandLine = "\"" + SelfPath() + "\" --worker";
        PROCESS_INFORMATION info{};
        if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &info)) {
            process_.Reset(info.hProcess);
            ::CloseHandle(info.hThread);
            id_ = info.dwProcessId;
        }
    }
    ~TWorker() {
        DWORD written = 0;
        ::WriteFile(input_.Get(), "quit\n", 5, &written, nullptr);
        if (process_ && ::WaitForSingleObject(process_.Get(), 10000) != WAIT_OBJECT_0)
            ::TerminateProcess(process_.Get(), 1);
    }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;
    DWORD Id() const { return id_; }
    HANDLE Process() const { return process_.Get(); }

    double Ask(const std::string& command) {
        const std::string line = command + "\n";
        DWORD written = 0;
        ::WriteFile(input_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        std::string answer;
        char c = 0;
        DWORD read = 0;
        while (::ReadFile(output_.Get(), &c, 1, &read, nullptr) && read == 1 && c != '\n') answer.push_back(c);
        return std::atof(answer.c_str());
    }

private:
    tamo::TUniqueKernelHandle process_;
    tamo::TUniqueKernelHandle input_;
    tamo::TUniqueKernelHandle output_;
    DWORD id_ = 0;
};

struct TPair {
    double Followed = 0;
    double Plain = 0;
};

// Rounds in turns, the order swapped each round, so that both are timed at the same moments.
TPair InTurns(TWorker& followed, TWorker& plain, const std::string& command, int rounds) {
    TPair sum;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            sum.Followed += followed.Ask(command);
            sum.Plain += plain.Ask(command);
        } else {
            sum.Plain += plain.Ask(command);
            sum.Followed += followed.Ask(command);
        }
    }
    return {sum.Followed / rounds, sum.Plain / rounds};
}

void Row(const char* what, const TPair& pair, double goal) {
    const double ratio = pair.Plain > 0 ? pair.Followed / pair.Plain : 0.0;
    std::printf("| %s | %.1f | %.1f | %.3f | <= %.2f %s |\n", what, pair.Followed, pair.Plain, ratio, goal,
                ratio <= goal ? "met" : "missed");
}

int RunController(unsigned long calls, unsigned long spawns, int rounds) {
    TWorker followed;  // running before the record is published, as the user's programs are
    if (!followed.Id()) {
        std::fprintf(stderr, "sessionbench: cannot start a worker\n");
        return 1;
    }
    std::string error;
    tamo::TWatchList list = tamo::DefaultWatchList();
    bench::TMonitorStandIn monitor;
    if (!bench::StandInForMonitor("sessionbench", list, monitor))
        return 1;
    std::optional<tamo::TSessionPublisher>& record = monitor.Record;
    const std::string folder = tamo::probe::FolderOf(tamo::probe::ProbePathBeside(nullptr));
    const auto attachStart = Clock::now();
    std::vector<tamo::probe::TSessionProcess> processes =
        tamo::probe::AttachSession(folder, list, 0, false, [] { return false; });
    const double ownMs = Since(attachStart) / 1000;
    std::vector<tamo::probe::TSessionProcess> others;
    tamo::probe::RunSessionHelper(folder, tamo::probe::kAttachSessionOption, 120000, others, error);
    const double allMs = Since(attachStart) / 1000;
    int reached = 0;
    bool workerFollowed = false;
    for (const auto& process : processes) {
        reached += process.Reach == tamo::probe::TReach::Followed || process.Reach == tamo::probe::TReach::Watched;
        workerFollowed =
            workerFollowed || (process.Id == followed.Id() && process.Reach == tamo::probe::TReach::Followed);
    }
    for (const auto& process : others)
        reached += process.Reach == tamo::probe::TReach::Followed || process.Reach == tamo::probe::TReach::Watched;
    if (!workerFollowed) {
        std::fprintf(stderr, "sessionbench: the worker was not given the probe\n");
        return 1;
    }
    TWorker plain;  // started by this program, which has no probe
    std::printf(
        "attach: %d of %zu processes given the probe in %.1f ms (%.1f ms for this machine's %zu, the "
        "rest through the other tamorun)\n\n",
        reached, processes.size(), allMs, ownMs, processes.size() - others.size());
    std::printf("| measure | followed | plain | followed / plain | goal |\n|---|---:|---:|---:|---|\n");
    Row("calls, us per file open + registry open (reporting on)",
        InTurns(followed, plain, "calls " + std::to_string(calls), rounds), 1.02);
    Row("program start, us (reporting on: the child gets the probe)",
        InTurns(followed, plain, "spawns " + std::to_string(spawns), rounds), 1.2);

    // The objects level hooks object creation and the guard of the monitor's windows, nothing of files or
    // the registry: its file calls should cost what a followed program's do. No broker runs here, so its
    // object creations would go unanswered; its file calls do not ask.
    TWorker objects;
    DWORD startResult = 0;
    if (!tamo::probe::LoadProbe(objects.Process(), tamo::probe::ProbePathBeside(nullptr),
                                tamo::probe::kAttached | tamo::probe::kObjectsOnly, 0, startResult, error)) {
        std::fprintf(stderr, "sessionbench: the objects level could not be given: %s\n", error.c_str());
        return 1;
    }
    const TPair objectsPair = InTurns(objects, followed, "calls " + std::to_string(calls), rounds);
    record->SetReporting(false);
    Row("calls, us per file open + registry open (reporting off)",
        InTurns(followed, plain, "calls " + std::to_string(calls), rounds), 1.02);
    Row("program start, us (reporting off: nothing passed on)",
        InTurns(followed, plain, "spawns " + std::to_string(spawns), rounds), 1.2);
    record.reset();  // as when the monitor has ended
    Row("calls, us per file open + registry open (no monitor)",
        InTurns(followed, plain, "calls " + std::to_string(calls), rounds), 1.02);
    Row("program start, us (no monitor: nothing passed on)",
        InTurns(followed, plain, "spawns " + std::to_string(spawns), rounds), 1.2);
    std::printf("\n| measure | objects level | followed | objects / followed | goal |\n|---|---:|---:|---:|---|\n");
    Row("calls, us per file open + registry open (objects level against followed)", objectsPair, 1.02);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--noop") == 0)
        return 0;
    if (argc == 2 && std::strcmp(argv[1], "--worker") == 0)
        return RunWorker();
    unsigned long calls = 5000;
    unsigned long spawns = 10;
    int rounds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--spawns") == 0)
            spawns = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    return RunController(calls, spawns, rounds);
}
