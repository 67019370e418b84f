#pragma once
// Watching a new process of either machine: the probe is loaded from here when the process runs as this
// program's machine, and by the other machine's tamorun otherwise, since a 32-bit process cannot start
// a thread in a 64-bit one on Windows.
#include <windows.h>

#include <cstdint>
#include <string>

#include "Injector.h"
#include "tamo/ProbeMachine.h"

namespace tamo::probe {

// The machine that `process` runs as; Other when it cannot be told.
TMachine MachineOf(HANDLE process);

// Gives the suspended `process`, not yet run, the probe of its machine from `folder` (with its trailing
// backslash) as its image's first import (ImportProbe). `reply`, when given, gets the probe's start
// result once the process is resumed. The process is left suspended either way.
bool WatchProcess(HANDLE process, const std::string& folder, std::uint32_t flags, HANDLE unwatchedEvent,
                  const TProbeStartReply* reply, std::string& error);

// True on a thread while it starts the other machine's tamorun for WatchProcess: the probe lets that
// one process start unwatched (it only loads the probe into another), or it would hand it on in turn.
bool StartingHelper();

// The helper's option: "tamorun --inject-into PID FLAGS EVENT SECTION REPLY" makes the probe of
// tamorun's own machine the first import of the suspended process PID, with EVENT, SECTION and REPLY
// already handles of that process (0 for none; see TProbeStartReply). It ends with 0, or with
// kInjectFailed set when the process's image could not be changed.
constexpr char kInjectIntoOption[] = "--inject-into";
constexpr DWORD kInjectFailed = 0x40000;
int RunInjectHelper(int argc, char** argv);

}  // namespace tamo::probe
