#pragma once
// Loading the probe into a process that was created suspended, before any of its own code runs.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tamo::probe {

// Loads the probe at `probePath` into `process` with a remote LoadLibraryA and runs its start routine
// there, waiting for both. `unwatchedEvent` (a handle of the calling process, or null) is duplicated
// into the target. `startResult` gets the start routine's result. False, with `error` set, when the
// probe could not be loaded or started; the process is left suspended either way.
bool InjectProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, HANDLE unwatchedEvent,
                 DWORD& startResult, std::string& error);

// The same with the event already in the target: `remoteEvent` is its handle value there, or 0.
bool LoadProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteEvent,
               DWORD& startResult, std::string& error);

// Where the export `name` lies in the probe at `probePath`, from its base: the same in every process.
std::optional<std::uintptr_t> ExportOffset(const std::string& probePath, const char* name, std::string& error);

// `handle` of this process duplicated into `process`, as the value that it has there.
bool DuplicateIntoProcess(HANDLE process, HANDLE handle, std::uint32_t& remoteValue, std::string& error);

// The probe's file for this program's own machine beside the module `module` (null: the program).
std::string ProbePathBeside(HMODULE module);

// The folder of a file's path, with its trailing backslash; empty when the path has none.
std::string FolderOf(const std::string& path);

}  // namespace tamo::probe
