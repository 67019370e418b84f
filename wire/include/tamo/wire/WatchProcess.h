#pragma once
// Watching a new process of either machine: the probe is loaded from here when the process runs as this
// program's machine, and by the other machine's tamorun otherwise, since a 32-bit process cannot start
// a thread in a 64-bit one on Windows.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tamo/ProbeMachine.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/Injector.h"

namespace tamo::probe {

// TamoWatch's own files that a start uses: each checked to be TamoWatch's own (its version resource
// names TamoWatch and the file that it is) and held, shared for reading only, from the check until the
// start no longer needs it, so that nothing can be put in its place in between. A program or DLL that is
// not TamoWatch's own is never used.
class TProductFileHolds {
public:
    TProductFileHolds() = default;
    TProductFileHolds(const TProductFileHolds&) = delete;
    TProductFileHolds& operator=(const TProductFileHolds&) = delete;

    // Holds `path`, which is to be TamoWatch's `fileName`; false with `error` when it is missing, cannot be
    // held, or is not TamoWatch's own.
    bool Hold(const std::string& path, const char* fileName, std::string& error);
    // A file that was to be used was missing or not TamoWatch's own: what the start needs is not there.
    bool Refused() const { return refused_; }

private:
    std::vector<tamo::TUniqueKernelHandle> held_;
    bool refused_ = false;
};

// Whether the open `file` (at `path`) is TamoWatch's own `fileName`, by the version resource in the file
// itself; `error` says why not.
bool IsOwnProductFile(HANDLE file, const std::string& path, const char* fileName, std::string& error);

// The machine that `process` runs as; Other when it cannot be told.
TMachine MachineOf(HANDLE process);

// Gives the suspended `process`, not yet run, the probe of its machine from `folder` (with its trailing
// backslash) as its image's first import (ImportProbe). `reply`, when given, gets the probe's start
// result once the process is resumed. The probe and, for the other machine, its tamorun are checked and
// held in `holds`, which the caller keeps until the probe has reported in. `runSection` (tamorun's
// TRunRecord, or null) is handed on. The process is left suspended either way.
bool WatchProcess(HANDLE process, const std::string& folder, std::uint32_t flags, HANDLE runSection,
                  const TProbeStartReply* reply, TProductFileHolds& holds, std::string& error);

// True on a thread while it starts the other machine's tamorun for WatchProcess: the probe lets that
// one process start unwatched (it only loads the probe into another), or it would hand it on in turn.
bool StartingHelper();

// The helper's option: "tamorun --inject-into PID FLAGS RUN SECTION REPLY" makes the probe of
// tamorun's own machine the first import of the suspended process PID, with RUN, SECTION and REPLY
// already handles of that process (0 for none; see TProbeStartReply). It ends with 0, or with
// kInjectFailed set when the process's image could not be changed.
constexpr char kInjectIntoOption[] = "--inject-into";
constexpr DWORD kInjectFailed = 0x40000;
int RunInjectHelper(int argc, char** argv);

}  // namespace tamo::probe
