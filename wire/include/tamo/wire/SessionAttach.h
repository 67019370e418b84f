#pragma once
// The running processes of the user's session, and the probe in each: attached when the monitor starts
// (following, or watching in full the programs that `Watch` names), and told for `tamorun --status`.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tamo/ProbeMachine.h"
#include "tamo/WatchList.h"

namespace tamo::probe {

enum class TReach {
    Watched,       // the probe runs there in full
    Followed,      // the probe follows it: its children get the probe
    Monitor,       // a monitor: left alone
    NotReached,    // could not be opened or given the probe; Why says why
    NotFollowed,   // could be reached but has no probe (status only)
    OtherMachine,  // of the other machine: the other tamorun does it
};

struct TSessionProcess {
    DWORD Id = 0;
    std::string Image;  // full path, or the file name alone when the process cannot be queried
    TReach Reach = TReach::NotReached;
    std::string Why;
};

const char* ReachText(TReach reach);

// Where an attach's time went, summed over its processes, in microseconds (for the attach's
// benchmark): several processes are attached at once, so the sums pass the attach's own time.
struct TAttachProfile {
    std::atomic<std::int64_t> Examine{0};  // opened, its session, user, integrity and machine told
    std::atomic<std::int64_t> Modules{0};  // its modules read: has it started, has it the probe
    // LoadProbe's parts (TLoadTimes), for the processes given the probe
    std::atomic<std::int64_t> Prepare{0};
    std::atomic<std::int64_t> Write{0};
    std::atomic<std::int64_t> Load{0};
    std::atomic<std::int64_t> Find{0};
    std::atomic<std::int64_t> Start{0};
    std::atomic<int> Examined{0};  // processes looked at
    std::atomic<int> Given{0};     // processes that LoadProbe was run for
};

// Gives each running process of this user's session (this one and `skipId` aside) the probe of this
// program's machine from `folder`: in full when `list` names it, following otherwise. Processes of the
// other machine come back as OtherMachine, untouched; with `ownMachineOnly` they and those whose
// machine could not be told are left out. `stop` is asked between processes. `profile`, when given,
// gets where the time went.
std::vector<TSessionProcess> AttachSession(const std::string& folder, const TWatchList& list, DWORD skipId,
                                           bool ownMachineOnly, const std::function<bool()>& stop,
                                           TAttachProfile* profile = nullptr);

// The same processes as they are, touching none.
std::vector<TSessionProcess> SessionStatus(const std::string& folder, bool ownMachineOnly);

// One line per process for the helper's output, "PID<TAB>reach<TAB>image<TAB>why", and back.
std::string FormatSessionLine(const TSessionProcess& process);
bool ParseSessionLine(const std::string& line, TSessionProcess& process);

// The helper's options: "tamorun64 --attach-session" attaches the 64-bit processes as the session's
// record says, "tamorun64 --session-status" tells them; both print FormatSessionLine lines.
constexpr char kAttachSessionOption[] = "--attach-session";
constexpr char kSessionStatusOption[] = "--session-status";
int RunAttachHelper();
int RunStatusHelper();

// Runs the other machine's tamorun with `option` and reads its lines; false, with `error`, when it
// could not be run or did not end within `timeoutMs`. `running` gets the helper's process handle
// while it runs, so that another thread can end it.
bool RunSessionHelper(const std::string& folder, const char* option, DWORD timeoutMs,
                      std::vector<TSessionProcess>& processes, std::string& error,
                      const std::function<void(HANDLE)>& running = {});

}  // namespace tamo::probe
