// tamorun [--deny-unwatched] [--] PROGRAM [ARGS...]
// Runs PROGRAM with the probe loaded before any of its code, so that the monitor sees and may refuse
// what it does; waits for it and ends with its exit code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Injector.h"
#include "ProbeStart.h"
#include "WatchProcess.h"
#include "tamo/ProbeCommandLine.h"
#include "tamo/base/ErrorText.h"
#include "tamo1/BrokerClient.h"
#include "tamo1/OwnedHandle.h"

namespace {

using tamo::broker::TOwnedHandle;

// Exit codes of tamorun itself, as shells use them: the program was not run.
constexpr int kExitUsage = 125;
constexpr int kExitNotWatched = 126;
constexpr int kExitNotStarted = 127;

struct TOptions {
    std::uint32_t Flags = 0;
    std::size_t Consumed = 1;  // arguments before the program, tamorun's own name included
};

void Say(const std::string& line) {
    std::fprintf(stderr, "tamorun: %s\n", line.c_str());
}

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            options.Consumed = i + 1;
            return i + 1 < argc;
        }
        if (argument == "--deny-unwatched") {
            options.Flags |= tamo::probe::kDenyUnwatched;
            continue;
        }
        if (argument.rfind("--", 0) == 0) {
            Say("unknown option " + argument);
            return false;
        }
        options.Consumed = i;
        return true;
    }
    return false;
}

// Tells the user once that the monitor does not answer, whoever found out first.
class TUnwatchedNotice {
public:
    explicit TUnwatchedNotice(std::uint32_t flags) : Flags_(flags) {}
    void Give() {
        if (Given_)
            return;
        Given_ = true;
        Say((Flags_ & tamo::probe::kDenyUnwatched)
                ? "no monitor is watching: the program's watched actions are refused"
                : "no monitor is watching: nothing is being watched, the program's actions are allowed");
    }

private:
    std::uint32_t Flags_;
    bool Given_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // tamorun of the other machine, asked by a watcher to load the probe into a new process.
    if (argc >= 2 && std::strcmp(argv[1], tamo::probe::kInjectIntoOption) == 0)
        return tamo::probe::RunInjectHelper(argc - 2, argv + 2);
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: tamorun [--deny-unwatched] [--] PROGRAM [ARGS...]\n");
        return kExitUsage;
    }
    // The program's part of our own command line, exactly as it was typed.
    std::string commandLine(tamo::CommandLineTail(::GetCommandLineA(), options.Consumed));

    const std::string folder = tamo::probe::FolderOf(tamo::probe::ProbePathBeside(nullptr));
    TUnwatchedNotice notice(options.Flags);
    {
        std::string error;
        if (!tamo::TBrokerClient::Connect(0, error))
            notice.Give();
    }
    // Set by the probe in the program or its children when an event finds no monitor.
    TOwnedHandle unwatched(::CreateEventA(nullptr, TRUE, FALSE, nullptr));

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &info)) {
        Say("cannot start " + commandLine + ": " + tamo::Win32ErrorText(::GetLastError()));
        return kExitNotStarted;
    }
    TOwnedHandle process(info.hProcess);
    TOwnedHandle thread(info.hThread);

    DWORD startResult = 0;
    std::string error;
    if (!tamo::probe::WatchProcess(process.Get(), folder, options.Flags, unwatched.Get(), startResult, error)) {
        // Never let it run unwatched behind the user's back.
        ::TerminateProcess(process.Get(), kExitNotWatched);
        Say("cannot watch " + commandLine + ": " + error);
        return kExitNotWatched;
    }
    if ((startResult & 0xFFFF) != 0)
        Say(std::to_string(startResult & 0xFFFF) + " of the watched functions could not be hooked");

    ::ResumeThread(thread.Get());
    HANDLE waits[2] = {process.Get(), unwatched.Get()};
    DWORD count = unwatched ? 2 : 1;
    for (;;) {
        const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 + 1) {
            notice.Give();
            count = 1;
            continue;
        }
        break;
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    return static_cast<int>(exitCode);
}
