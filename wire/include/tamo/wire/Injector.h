#pragma once
// Loading the probe into another process: into a new one, created suspended, as its image's first
// import (before any of its code runs); into one that runs already, with remote threads.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamo/base/Handles.h"

namespace tamo::probe {

// Where one LoadProbe's time went, in microseconds (the attach's benchmark sums them).
struct TLoadTimes {
    std::int64_t Prepare = 0;  // the probe's file held and checked, its start routine's offset
    std::int64_t Write = 0;    // the start block allocated and written in the process
    std::int64_t Load = 0;     // the LoadLibraryA thread, from its start to its end
    std::int64_t Find = 0;     // the loaded probe found among the process's modules
    std::int64_t Start = 0;    // the start routine's thread, from its start to its end
};

// Loads the probe at `probePath` into `process` with a remote LoadLibraryA and runs its start routine
// there, waiting for both (a round trip each, and in a new process the loader's start-up, TLS callbacks
// included, would run before it: new processes get ImportProbe). `remoteRun` is the run section's
// handle value in the target, or 0. `startResult` gets the start routine's result. False, with `error`
// set, when the probe could not be loaded or started; the process is left suspended either way.
// `times`, when given, gets where the time went.
bool LoadProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteRun,
               DWORD& startResult, std::string& error, TLoadTimes* times = nullptr);
// The same for a probe that the caller holds, checked as TamoWatch's own (TProductFileHolds), until
// this returns: the session's attach holds it once for all of its processes.
bool LoadHeldProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteRun,
                   DWORD& startResult, std::string& error, TLoadTimes* times = nullptr);

// Where the export `name` lies in the probe at `probePath`, from its base: the same in every process.
std::optional<std::uintptr_t> ExportOffset(const std::string& probePath, const char* name, std::string& error);

// Makes the probe at `probePath` the first import of the image of `process`, created suspended and
// not yet run, and of this program's own machine: when it is resumed, the system's loader loads the
// probe, whose start-up starts it, before any other module's start-up code and before the image's own
// TLS callbacks run. No thread is started in the process. `remoteRun` and the reply's handles are
// handle values there (0 for none). False, with `error` set, when the image could not be changed; the
// process is left suspended either way.
bool ImportProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteRun,
                 std::uint32_t replySection, std::uint32_t replyEvent, std::string& error);

// The image of `process`, created suspended and of this program's own machine, has the probe at
// `probePath` as its first import already, to watch it in full (ImportProbe by another: the probe of a
// watched parent, which holds the process): it is not to be given it again.
bool ImportsProbe(HANDLE process, const std::string& probePath);

// Where the probe in a new process puts its start result for the process that started it: a section
// and an event of the starter's, duplicated into the process.
class TProbeStartReply {
public:
    TProbeStartReply();
    TProbeStartReply(const TProbeStartReply&) = delete;
    TProbeStartReply& operator=(const TProbeStartReply&) = delete;

    // Both handles duplicated into `process`, as the values that they have there.
    bool HandTo(HANDLE process, std::uint32_t& section, std::uint32_t& event, std::string& error) const;
    // After the process was resumed: true with `startResult` once its probe has started; false when the
    // process ended before that (its probe could not start, so none of its code ran) or did not start
    // it within `timeoutMs`. `reported`, when given, says whether the probe answered at all.
    bool Wait(HANDLE process, DWORD timeoutMs, DWORD& startResult, std::string& error, bool* reported = nullptr) const;

private:
    tamo::TUniqueKernelHandle section_;
    tamo::TUniqueKernelHandle event_;
};

// `handle` of this process duplicated into `process`, as the value that it has there.
bool DuplicateIntoProcess(HANDLE process, HANDLE handle, std::uint32_t& remoteValue, std::string& error);

// The probe's file for this program's own machine beside the module `module` (null: the program).
std::string ProbePathBeside(HMODULE module);

// The folder of a file's path, with its trailing backslash; empty when the path has none.
std::string FolderOf(const std::string& path);

// The modules loaded in another process of this program's machine; none when they cannot be listed
// (and none in a process held suspended before its loader ran).
std::vector<HMODULE> RemoteModules(HANDLE process);

struct TLoadedModule {
    std::uintptr_t Base = 0;
    std::string Path;  // in the system's code page
};
// The same with each module's full path, read from the process's loader list in one walk (two reads
// of its memory per module), in load order or the newest first, at most `atMost` of them.
std::vector<TLoadedModule> LoadedModules(HANDLE process, bool newestFirst = false,
                                         std::size_t atMost = static_cast<std::size_t>(-1));
// Only the modules whose file name is `fileName` (in any case), in one read of the process's memory
// per module (a module's path is read only when its name is as long). `listed` says whether the
// process lists any module at all (none before its loader ran).
std::vector<TLoadedModule> LoadedModulesNamed(HANDLE process, const std::string& fileName, bool& listed,
                                              bool newestFirst = false,
                                              std::size_t atMost = static_cast<std::size_t>(-1));

}  // namespace tamo::probe
