// attachbench: what following costs an idle program in memory, and how long attaching a session of
// idle programs takes. In one run, without a window:
//   - starts N idle programs of this machine (attachidle.exe, or attachidle64.exe for a 64-bit
//     attachbench) and N of the other machine's, when its twin is beside it, and as many again that
//     have started and ended a thread of their own before they idle;
//   - reads each one's private memory unfollowed: under Wine the Unix side's Private_Dirty (the sum
//     over /proc/PID/smaps, found through Z:), and the private bytes that the system reports;
//   - publishes the session's record itself, as the monitor does, and attaches the session (this
//     machine's processes here, the other machine's through its tamorun, at once), timed;
//   - reads the same figures again, now that each program is followed.
// It prints a table of figures. Nothing is asserted.
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MonitorStandIn.h"
#include "tamo/ProbeMachine.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/Injector.h"
#include "tamo/wire/MonitorIdentity.h"
#include "tamo/wire/SessionAttach.h"
#include "tamo/wire/SessionRecord.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string SelfPath() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string Folder() {
    const std::string self = SelfPath();
    return self.substr(0, self.find_last_of('\\') + 1);
}

bool Is64() {
    return sizeof(void*) == 8;
}

std::string TwinPath() {
    return Folder() + (Is64() ? "attachidle.exe" : "attachidle64.exe");
}

std::string IdlePath() {
    return Folder() + (Is64() ? "attachidle64.exe" : "attachidle.exe");
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadWhole(const std::string& path) {
    std::string text;
    const tamo::TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_EXISTING, 0, nullptr));
    if (!file || file.Get() == INVALID_HANDLE_VALUE)
        return text;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

// ---- the controller ----

struct TIdle {
    tamo::TUniqueKernelHandle Process;
    DWORD Id = 0;
    std::string Tag;  // in its command line: how its Unix process is told under Wine
    unsigned UnixId = 0;
    bool Is64 = false;
    bool EndedThread = false;  // started and ended a thread of its own before it idled
};

bool StartIdle(const std::string& exe, const std::string& tag, bool is64, bool endedThread, TIdle& idle) {
    const std::string eventName = "attachbench-ready-" + tag;
    const tamo::TUniqueKernelHandle ready(::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
    std::string commandLine = "\"" + exe + "\" " + eventName + (endedThread ? " --ended-thread" : "");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!ready || !::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                    nullptr, &startup, &info))
        return false;
    idle.Process.Reset(info.hProcess);
    ::CloseHandle(info.hThread);
    idle.Id = info.dwProcessId;
    idle.Tag = eventName;
    idle.Is64 = is64;
    idle.EndedThread = endedThread;
    const HANDLE waits[] = {ready.Get(), idle.Process.Get()};
    return ::WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0;
}

// The Unix processes whose command line holds each tag (Wine shows a process's own command line there).
void FindUnixIds(std::vector<TIdle>& idles) {
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char* end = nullptr;
        const unsigned long id = std::strtoul(found.cFileName, &end, 10);
        if (id == 0 || *end != '\0')
            continue;
        std::string line = ReadWhole("Z:\\proc\\" + std::string(found.cFileName) + "\\cmdline");
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        line += ' ';
        for (TIdle& idle : idles)
            if (line.find(" " + idle.Tag + " ") != std::string::npos)
                idle.UnixId = static_cast<unsigned>(id);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
}

// Private_Dirty over all of the process's mappings, in bytes; 0 when it cannot be read.
double UnixPrivateDirty(unsigned unixId) {
    if (unixId == 0)
        return 0;
    const std::string smaps = ReadWhole("Z:\\proc\\" + std::to_string(unixId) + "\\smaps");
    double kb = 0;
    const std::string key = "\nPrivate_Dirty:";
    for (std::size_t at = smaps.find(key); at != std::string::npos; at = smaps.find(key, at + 1))
        kb += std::strtod(smaps.c_str() + at + key.size(), nullptr);
    return kb * 1024;
}

double SystemPrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return 0;
    return static_cast<double>(counters.PrivateUsage);
}

struct TMemory {
    double unix = 0;    // mean per process, bytes
    double system = 0;  // mean per process, bytes
    int counted = 0;
};

TMemory Measure(const std::vector<TIdle>& idles, bool is64, bool endedThread) {
    TMemory memory;
    for (const TIdle& idle : idles) {
        if (idle.Is64 != is64 || idle.EndedThread != endedThread)
            continue;
        memory.unix += UnixPrivateDirty(idle.UnixId);
        memory.system += SystemPrivateBytes(idle.Process.Get());
        ++memory.counted;
    }
    if (memory.counted > 0) {
        memory.unix /= memory.counted;
        memory.system /= memory.counted;
    }
    return memory;
}

// The bytes of the probe's image that a system which maps images shared (Windows) gives each process
// a copy of at most: its writable sections.
double WritableImageBytes(const std::string& path) {
    const std::string image = ReadWhole(path);
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    const std::size_t ntAt = static_cast<std::size_t>(dos->e_lfanew);
    if (ntAt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) > image.size())
        return 0;
    const auto* file = reinterpret_cast<const IMAGE_FILE_HEADER*>(image.data() + ntAt + sizeof(DWORD));
    const std::size_t sectionsAt = ntAt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) + file->SizeOfOptionalHeader;
    double bytes = 0;
    for (WORD i = 0; i < file->NumberOfSections; ++i) {
        if (sectionsAt + (i + 1) * sizeof(IMAGE_SECTION_HEADER) > image.size())
            break;
        const auto* section =
            reinterpret_cast<const IMAGE_SECTION_HEADER*>(image.data() + sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
        if (section->Characteristics & IMAGE_SCN_MEM_WRITE)
            bytes += (section->Misc.VirtualSize + 0xFFF) & ~0xFFFu;
    }
    return bytes;
}

void Row(const char* measure, double figure, const char* baselineText, double baseline, const char* target) {
    if (baselineText)
        std::printf("| %s | %.2f | %s %.2f | %s |\n", measure, figure, baselineText, baseline, target);
    else
        std::printf("| %s | %.2f | | %s |\n", measure, figure, target);
}

// Where the attach's time went, per process looked at or given the probe, summed over the threads
// that attach at once.
void PrintProfile(const char* what, const tamo::probe::TAttachProfile& profile) {
    const auto perProcess = [](const std::atomic<std::int64_t>& us, int processes) {
        return processes > 0 ? static_cast<double>(us.load()) / 1000.0 / processes : 0.0;
    };
    const int examined = profile.Examined;
    const int given = profile.Given;
    const struct {
        const char* part;
        const std::atomic<std::int64_t>& us;
        int processes;
    } parts[] = {
        {"opened and told (session, user, integrity, machine)", profile.Examine, examined},
        {"its modules read", profile.Modules, examined},
        {"the probe's file held and checked, the export's offset", profile.Prepare, given},
        {"the start block allocated and written", profile.Write, given},
        {"the LoadLibraryA thread, started and ended", profile.Load, given},
        {"the loaded probe found among its modules", profile.Find, given},
        {"the start routine's thread, started and ended", profile.Start, given},
    };
    for (const auto& part : parts) {
        char measure[256];
        std::snprintf(measure, sizeof measure, "%s, ms a process (of %d): %s", what, part.processes, part.part);
        Row(measure, perProcess(part.us, part.processes), nullptr, 0, "");
    }
}

struct TBareCosts {
    double threadMs = 0;
    double readMs = 0;
};

// What the system's own calls cost, one process at a time: a remote thread that does nothing, and a
// read of another process's memory.
TBareCosts MeasureBareCosts(const std::vector<TIdle>& idles) {
    TBareCosts costs;
    auto* sleep = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "Sleep")));
    int threads = 0;
    int reads = 0;
    for (const TIdle& idle : idles) {
        if (idle.Is64 != Is64())
            continue;
        const auto started = Clock::now();
        const tamo::TUniqueKernelHandle thread(
            ::CreateRemoteThread(idle.Process.Get(), nullptr, 0, sleep, nullptr, 0, nullptr));
        if (thread && ::WaitForSingleObject(thread.Get(), 10000) == WAIT_OBJECT_0) {
            costs.threadMs += MsSince(started);
            ++threads;
        }
        const auto reading = Clock::now();
        IMAGE_DOS_HEADER header{};
        SIZE_T read = 0;
        if (::ReadProcessMemory(idle.Process.Get(), reinterpret_cast<const void*>(::GetModuleHandleA("kernel32.dll")),
                                &header, sizeof header, &read)) {
            costs.readMs += MsSince(reading);
            ++reads;
        }
    }
    costs.threadMs = threads > 0 ? costs.threadMs / threads : 0;
    costs.readMs = reads > 0 ? costs.readMs / reads : 0;
    return costs;
}

int RunController(int perMachine) {
    const bool twin = Exists(TwinPath());
    std::vector<TIdle> idles;
    for (int i = 0; i < 2 * perMachine; ++i)
        for (int machine = 0; machine < (twin ? 2 : 1); ++machine) {
            const bool is64 = machine == 0 ? Is64() : !Is64();
            const bool endedThread = i >= perMachine;
            TIdle idle;
            const std::string tag =
                std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(i) + (is64 ? "-x64" : "-x86");
            if (!StartIdle(machine == 0 ? IdlePath() : TwinPath(), tag, is64, endedThread, idle)) {
                std::fprintf(stderr, "attachbench: an idle program did not start\n");
                return 1;
            }
            idles.push_back(std::move(idle));
        }
    ::Sleep(500);  // their start-up's last allocations settle before the first count
    FindUnixIds(idles);
    const TMemory before[2][2] = {{Measure(idles, false, false), Measure(idles, false, true)},
                                  {Measure(idles, true, false), Measure(idles, true, true)}};

    tamo::TWatchList list = tamo::DefaultWatchList();
    bench::TMonitorStandIn monitor;
    if (!bench::StandInForMonitor("attachbench", list, monitor))
        return 1;
    const std::string folder = tamo::probe::FolderOf(tamo::probe::ProbePathBeside(nullptr));
    const auto attachStart = Clock::now();
    std::vector<tamo::probe::TSessionProcess> others;
    double otherMs = 0;
    std::thread helper;
    if (twin)
        helper = std::thread([&] {
            std::string helperError;
            tamo::probe::RunSessionHelper(folder, tamo::probe::kAttachSessionOption, 120000, others, helperError);
            otherMs = MsSince(attachStart);
        });
    tamo::probe::TAttachProfile profile;
    std::vector<tamo::probe::TSessionProcess> processes = tamo::probe::AttachSession(
        folder, list, 0, true, [] { return false; }, &profile);
    const double ownMs = MsSince(attachStart);
    if (helper.joinable())
        helper.join();
    const double allMs = MsSince(attachStart);
    int followed[2] = {};
    for (const auto* set : {&processes, &others})
        for (const auto& process : *set)
            if (process.Reach == tamo::probe::TReach::Followed || process.Reach == tamo::probe::TReach::Watched)
                ++followed[set == &processes ? 0 : 1];
    for (const auto* set : {&processes, &others})
        for (const auto& process : *set)
            if (process.Reach != tamo::probe::TReach::Followed && process.Reach != tamo::probe::TReach::Watched)
                std::fprintf(stderr, "attachbench: %s (%lu) %s: %s\n", process.Image.c_str(), process.Id,
                             tamo::probe::ReachText(process.Reach), process.Why.c_str());
    int idleFollowed = 0;
    for (const TIdle& idle : idles)
        for (const auto* set : {&processes, &others})
            for (const auto& process : *set)
                idleFollowed += process.Id == idle.Id && process.Reach == tamo::probe::TReach::Followed;

    // Once more, every process followed already: what looking at them costs, without the probe's load.
    const auto againStart = Clock::now();
    tamo::probe::TAttachProfile againProfile;
    const std::size_t againCount = tamo::probe::AttachSession(
                                       folder, list, 0, true, [] { return false; }, &againProfile)
                                       .size();
    const double againMs = MsSince(againStart);

    ::Sleep(500);
    const TMemory after[2][2] = {{Measure(idles, false, false), Measure(idles, false, true)},
                                 {Measure(idles, true, false), Measure(idles, true, true)}};
    const TBareCosts bare = MeasureBareCosts(idles);

    std::printf("| measure | figure | baseline | target |\n|---|---:|---:|---|\n");
    const char* names[2] = {"32-bit", "64-bit"};
    for (int m = 0; m < 2; ++m) {
        if (before[m][0].counted == 0)
            continue;
        const double mb = 1024.0 * 1024.0;
        char measure[256];
        for (int ended = 0; ended < 2; ++ended) {
            const char* kind = ended ? "that has ended a thread of its own" : "that has ended no thread";
            std::snprintf(measure, sizeof measure,
                          "%s: an idle program %s, private memory under Wine (Private_Dirty), MB, followed vs "
                          "unfollowed (%d programs)",
                          names[m], kind, before[m][ended].counted);
            Row(measure, after[m][ended].unix / mb, "unfollowed", before[m][ended].unix / mb, "");
            std::snprintf(measure, sizeof measure, "%s: an idle program %s, what following adds, MB (Private_Dirty)",
                          names[m], kind);
            Row(measure, (after[m][ended].unix - before[m][ended].unix) / mb, nullptr, 0, "<= 0.25");
        }
        std::snprintf(measure, sizeof measure, "%s: what following adds, MB (private bytes as the system counts them)",
                      names[m]);
        Row(measure, (after[m][0].system - before[m][0].system) / mb, nullptr, 0, "");
        const std::string probe = folder + tamo::ProbeFileFor(m == 1 ? tamo::TMachine::X64 : tamo::TMachine::X86);
        std::snprintf(measure, sizeof measure,
                      "%s: the probe image's writable sections, MB (at most what Windows, which maps images shared, "
                      "makes private)",
                      names[m]);
        Row(measure, WritableImageBytes(probe) / mb, nullptr, 0, "");
    }
    const int all = followed[0] + followed[1];
    char measure[256];
    std::snprintf(measure, sizeof measure,
                  "attach: %d processes followed (%d of the %zu idle ones), ms (this machine's %d in %.0f ms, the "
                  "other's %d in %.0f ms)",
                  all, idleFollowed, idles.size(), followed[0], ownMs, followed[1], otherMs);
    Row(measure, allMs, nullptr, 0, "");
    Row("attach: ms per process", all > 0 ? allMs / all : 0, nullptr, 0, "<= 5");
    std::snprintf(measure, sizeof measure, "attach again, this machine's %zu processes all followed already, ms",
                  againCount);
    Row(measure, againMs, nullptr, 0, "");
    Row("attach: a 200-process session at that pace, ms", all > 0 ? allMs / all * 200 : 0, nullptr, 0, "<= 1000");
    PrintProfile("attach", profile);
    PrintProfile("attach again", againProfile);
    Row("baseline: a bare remote thread (Sleep(0)) in an idle program, started and waited for, ms", bare.threadMs,
        nullptr, 0, "");
    Row("baseline: one read of an idle program's memory, ms", bare.readMs, nullptr, 0, "");
    std::fflush(stdout);
    for (TIdle& idle : idles) ::TerminateProcess(idle.Process.Get(), 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int perMachine = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-programs") == 0 && i + 1 < argc)
            perMachine = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: attachbench [--idle-programs N]   (N idle programs of each machine, 10)\n");
            return 2;
        }
    }
    return RunController(perMachine);
}
