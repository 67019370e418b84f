// tamorun [--deny-unwatched] [--] PROGRAM [ARGS...]
// Runs PROGRAM with the probe loaded before any of its code, so that the monitor sees and may refuse
// what it does; waits for it and ends with its exit code.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tamo/Notification.h"
#include "tamo/ProbeCommandLine.h"
#include "tamo/TextFormat.h"
#include "tamo/ToolOptions.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Win32Registry.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/MonitorIdentity.h"
#include "tamo/wire/Session.h"

namespace {

using tamo::TUniqueKernelHandle;

// Exit codes of tamorun itself, as shells use them: the program was not run.
constexpr int kExitUsage = 125;
constexpr int kExitNotWatched = 126;
constexpr int kExitNotStarted = 127;

// The probe connects to the monitor before it lets the program go on; a monitor that takes long to
// answer is waited for (10 s at most there), one that hangs is not.
constexpr DWORD kProbeStartTimeoutMs = 60000;

// tamorun64 is built from this file too; its messages carry its own name.
constexpr const char* kToolName = sizeof(void*) == 8 ? "tamorun64" : "tamorun";

// "%1" stands for the tool's own name.
constexpr char kUsage[] =
    "Usage: %1 [--deny-unwatched] [--] PROGRAM [ARGS...]\n"
    "       %1 --status\n"
    "       %1 --help | -h | /?\n"
    "       %1 --version\n"
    "Runs PROGRAM watched by this user's TamoWatch monitor: TamoProbe.dll (beside tamorun) is loaded\n"
    "into it before any of its code runs, and reports what it does; the monitor may refuse an action,\n"
    "which then fails in PROGRAM as a denied access does. Its children are watched the same way.\n"
    "PROGRAM and ARGS are passed on exactly as typed.\n"
    "  --deny-unwatched  refuse PROGRAM's watched actions while no monitor answers (else they are\n"
    "                    allowed, and tamorun says once that nothing is being watched)\n"
    "  --                ends tamorun's options: what follows is the program\n"
    "  --status          lists this session's programs as watched, followed or not reached, and why\n"
    "A monitor (a program that loads TAMO1.DLL, TamoWatch.exe itself) is never watched: it runs as it is.\n"
    "When PROGRAM has ended, the object creations the monitor refused to it or its children are\n"
    "counted on standard error.\n"
    "Exit codes:\n"
    "  PROGRAM's own exit code once it has ended, else:\n"
    "  125  bad usage: nothing was run\n"
    "  126  PROGRAM could not be watched: it was ended before it ran\n"
    "  127  PROGRAM could not be started\n"
    "--status: 0 with a monitor running, 3 with none\n";

constexpr int kExitStatusNoMonitor = 3;

struct TOptions {
    std::uint32_t Flags = tamo::probe::kByTamorun;
    bool Help = false;
    bool Version = false;
    bool Status = false;
    std::size_t Consumed = 1;  // arguments before the program, tamorun's own name included
};

void Say(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kToolName, line.c_str());
}

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            options.Consumed = i + 1;
            if (i + 1 < argc)
                return true;
            Say("no program given after --");
            return false;
        }
        if (tamo::IsHelpArgument(argument)) {
            options.Help = true;
            return true;
        }
        if (tamo::IsVersionArgument(argument)) {
            options.Version = true;
            return true;
        }
        if (argument == "--status" && i == 1 && argc == 2) {
            options.Status = true;
            return true;
        }
        if (argument == "--deny-unwatched") {
            options.Flags |= tamo::probe::kDenyUnwatched;
            continue;
        }
        // A program whose name starts with "-" goes after "--".
        if (argument.size() > 1 && argument[0] == '-') {
            Say("unknown option " + argument);
            return false;
        }
        options.Consumed = i;
        return true;
    }
    Say("no program given");
    return false;
}

// The system's text for a failed start names the program as "%1" (ERROR_BAD_EXE_FORMAT and others).
std::string StartErrorText(DWORD code, const std::string& program) {
    std::string text = tamo::Win32ErrorText(code);
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + program.size()))
        text.replace(at, 2, program);
    return text;
}

// Tells the user once that the monitor does not answer, whoever found out first.
class TUnwatchedNotice {
public:
    explicit TUnwatchedNotice(std::uint32_t flags) : flags_(flags) {}
    void Give() {
        if (given_)
            return;
        given_ = true;
        Say((flags_ & tamo::probe::kDenyUnwatched)
                ? "no monitor is watching, so the program's watched actions are refused: start TamoWatch.exe, then "
                  "run it again"
                : "no monitor is watching, so the program runs unwatched and its actions are allowed: start "
                  "TamoWatch.exe, then run it again to watch it");
    }

private:
    std::uint32_t flags_;
    bool given_ = false;
};

// The section that the program's probes write to (TRunRecord), made and read here.
class TRunRecordOwner {
public:
    TRunRecordOwner()
        : section_(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(tamo::probe::TRunRecord), nullptr)),
          view_(section_ ? ::MapViewOfFile(section_.Get(), FILE_MAP_WRITE, 0, 0, sizeof(tamo::probe::TRunRecord))
                         : nullptr) {}
    // Null when there is none: the program runs without one, and nothing is said at its end.
    HANDLE Section() const { return view_ ? section_.Get() : nullptr; }
    bool Unwatched() const { return view_ && Record().Unwatched != 0; }
    LONG Refused() const { return view_ ? Record().Refused : 0; }
    // The refused objects' class identifiers that fitted, in order.
    std::vector<std::string> RefusedClassIds() const {
        std::vector<std::string> ids;
        if (!view_)
            return ids;
        const LONG taken = Record().NamesBytes;
        const std::size_t bytes =
            taken < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(taken), tamo::probe::kRunRecordNamesBytes);
        const std::string_view names(Record().Names, bytes);
        for (std::size_t at = 0; at < names.size();) {
            const std::size_t end = names.find('\0', at);
            if (end == std::string_view::npos)
                break;  // cut off at the end of the room
            ids.emplace_back(names.substr(at, end - at));
            at = end + 1;
        }
        return ids;
    }

private:
    const tamo::probe::TRunRecord& Record() const { return *static_cast<const tamo::probe::TRunRecord*>(view_.Get()); }
    TUniqueKernelHandle section_;
    tamo::TMappedView view_;
};

// The class name the window shows for a class identifier, from this machine's registry.
std::string ClassNameOf(const std::string& classId) {
    tamo::TWin32RegistryApi registry;
    std::string name;
    try {
        name = tamo::ShownClassName(registry, classId);
    } catch (const tamo::ERegistryException&) {
        name = classId;  // the window would show an error box; the summary names the identifier
    }
    return tamo::PrintableUtf8(name);
}

// "1 object creation was refused: Scripting.FileSystemObject", the names in the order first refused
// and each repeated one counted; empty when none was.
std::string RefusalText(const TRunRecordOwner& run) {
    const LONG refused = run.Refused();
    if (refused <= 0)
        return {};
    std::vector<std::pair<std::string, int>> names;
    for (const std::string& id : run.RefusedClassIds()) {
        const std::string name = ClassNameOf(id);
        const auto known =
            std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.first == name; });
        if (known != names.end())
            ++known->second;
        else
            names.emplace_back(name, 1);
    }
    std::string text =
        std::to_string(refused) + (refused == 1 ? " object creation was refused" : " object creations were refused");
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? ": " : ", ";
        text += names[i].first;
        if (names[i].second > 1)
            text += " (" + std::to_string(names[i].second) + " times)";
    }
    return text;
}

// Every process of the session, those of the other machine told by the other tamorun.
int ShowStatus() {
    const std::string folder = tamo::probe::FolderOf(tamo::probe::ProbePathBeside(nullptr));
    std::vector<tamo::probe::TSessionProcess> processes = tamo::probe::SessionStatus(folder, false);
    bool otherMachine = false;
    for (const auto& process : processes)
        otherMachine = otherMachine || process.Reach == tamo::probe::TReach::OtherMachine;
    if (otherMachine) {
        std::vector<tamo::probe::TSessionProcess> others;
        std::string error;
        if (!tamo::probe::RunSessionHelper(folder, tamo::probe::kSessionStatusOption, 60000, others, error))
            Say(error);
        for (auto& process : processes)
            for (const auto& other : others)
                if (process.Id == other.Id && process.Reach == tamo::probe::TReach::OtherMachine)
                    process = other;
    }
    std::string error;
    const std::optional<std::string> name = tamo::SessionRecordName(error);
    const std::optional<tamo::TSessionState> session = name ? tamo::ReadSessionRecord(*name) : std::nullopt;
    bool noMonitor = false;
    if (session && !session->FromMonitor && tamo::MonitorProcessId() != 0) {
        std::printf(
            "monitor: process %lu; the session's record is not its own: followed programs watch what they "
            "start in full\n",
            static_cast<unsigned long>(tamo::MonitorProcessId()));
    } else if (!session || !session->FromMonitor) {
        noMonitor = true;
        std::printf("no monitor runs in this session, so followed programs pass nothing on: start TamoWatch.exe\n");
    } else {
        std::printf("monitor: process %lu, reporting %s\n", static_cast<unsigned long>(session->MonitorId),
                    session->Reporting ? "on" : "off");
    }
    for (const auto& process : processes) {
        const char* reach =
            process.Reach == tamo::probe::TReach::OtherMachine ? "not reached" : tamo::probe::ReachText(process.Reach);
        std::string why = process.Why;
        if (process.Reach == tamo::probe::TReach::OtherMachine && why.empty())
            why = std::string("a program of the other machine, which ") +
                  (sizeof(void*) == 8 ? "tamorun.exe" : "tamorun64.exe") + " tells about: it could not (see above)";
        std::printf("%6lu  %-12s  %s%s%s\n", static_cast<unsigned long>(process.Id), reach, process.Image.c_str(),
                    why.empty() ? "" : ": ", why.c_str());
    }
    return noMonitor ? kExitStatusNoMonitor : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // tamorun of the other machine, asked by a watcher to load the probe into a new process.
    if (argc >= 2 && std::strcmp(argv[1], tamo::probe::kInjectIntoOption) == 0)
        return tamo::probe::RunInjectHelper(argc - 2, argv + 2);
    // ... or by the monitor to attach the running programs of its machine, or tell them.
    if (argc == 2 && std::strcmp(argv[1], tamo::probe::kAttachSessionOption) == 0)
        return tamo::probe::RunAttachHelper();
    if (argc == 2 && std::strcmp(argv[1], tamo::probe::kSessionStatusOption) == 0)
        return tamo::probe::RunStatusHelper();
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "Run '%s --help' for usage.\n", kToolName);
        return kExitUsage;
    }
    if (options.Help) {
        std::string usage = kUsage;
        for (std::size_t at = usage.find("%1"); at != std::string::npos; at = usage.find("%1", at))
            usage.replace(at, 2, kToolName);
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::fputs(tamo::VersionText(kToolName, TAMO_VERSION).c_str(), stdout);
        return 0;
    }
    if (options.Status)
        return ShowStatus();
    const std::string program = argv[options.Consumed];
    // The program's part of our own command line, exactly as it was typed.
    std::string commandLine(tamo::CommandLineTail(::GetCommandLineA(), options.Consumed));

    const std::string folder = tamo::probe::FolderOf(tamo::probe::ProbePathBeside(nullptr));
    TUnwatchedNotice notice(options.Flags);
    bool noMonitor = false;
    {
        std::string error;
        noMonitor = !tamo::TBrokerClient::Connect(0, error);
    }
    // What the probes in the program and its children tell us: no monitor answered, creations refused.
    TRunRecordOwner run;

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &info)) {
        const DWORD code = ::GetLastError();
        const std::string arguments(tamo::CommandLineTail(commandLine.c_str(), 1));
        std::string reason = StartErrorText(code, program);
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            reason += !reason.empty() && reason.back() == '.' ? " Check its name, or give its full path."
                                                              : "; check its name, or give its full path";
        Say("cannot start " + program + (arguments.empty() ? "" : " (with the arguments " + arguments + ")") + ": " +
            reason);
        return kExitNotStarted;
    }
    TUniqueKernelHandle process(info.hProcess);
    TUniqueKernelHandle thread(info.hThread);
    if (noMonitor)
        notice.Give();

    // Under a watched parent (a tamorun under tamorun), the probe there has made the probe the program's
    // first import already, and holds the program: it is watched, and not this tamorun's to change.
    const tamo::TMachine ownMachine = sizeof(void*) == 8 ? tamo::TMachine::X64 : tamo::TMachine::X86;
    const bool prepared = tamo::probe::MachineOf(process.Get()) == ownMachine &&
                          tamo::probe::ImportsProbe(process.Get(), folder + tamo::ProbeFileFor(ownMachine));
    // The probe's start, reported once the program is resumed: the probe runs first, as its first import.
    const tamo::probe::TProbeStartReply reply;
    DWORD startResult = 0;
    if (prepared) {
        ::ResumeThread(thread.Get());
    } else {
        // The probe and helper used are TamoWatch's own, held from their check until the probe has
        // reported in (and not while the program runs on: setup may move a loaded probe aside).
        tamo::probe::TProductFileHolds holds;
        std::string error;
        if (!tamo::probe::WatchProcess(process.Get(), folder, options.Flags, run.Section(), &reply, holds, error)) {
            // Never let it run unwatched behind the user's back.
            ::TerminateProcess(process.Get(), kExitNotWatched);
            Say("cannot watch " + commandLine + ": " + error);
            return kExitNotWatched;
        }
        ::ResumeThread(thread.Get());
        if (!reply.Wait(process.Get(), kProbeStartTimeoutMs, startResult, error)) {
            // A probe that could not start, or not guard the program in full, ended the start-up before
            // any of the program's code ran; one that is not TamoWatch's own was never used.
            ::TerminateProcess(process.Get(), kExitNotWatched);
            Say("cannot watch " + commandLine + ": " + error);
            return kExitNotWatched;
        }
    }
    if (startResult & tamo::probe::kStartMonitorCandidate)
        Say(program +
            " is a monitor once it holds the monitor's place (it loads TAMO1.DLL): it is watched until then and not "
            "after, since a monitor that watched itself would wait on itself");

    // The probes set a flag rather than an event, so it is looked at now and then while the program runs.
    while (::WaitForSingleObject(process.Get(), 200) == WAIT_TIMEOUT)
        if (run.Unwatched())
            notice.Give();
    if (run.Unwatched())
        notice.Give();
    if (const std::string refused = RefusalText(run); !refused.empty())
        Say(refused);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    return static_cast<int>(exitCode);
}
