#pragma once
// TamoWatch's own ground against the watched program: its install folder, its settings key, its journal
// and setup's folders of files in use (tamo/OwnGround.h). Writing, creating, renaming, linking or
// deleting there is refused whatever the monitor would answer, and reported as the program's process
// check, as its taking the monitor's pipe or claim is. Reading stays allowed.
#include <windows.h>
#include <winternl.h>

#include <string>

#include "ProbeCall.h"

namespace tamo::probe {

// Learns where the ground lies; called once before the file and registry hooks are installed.
void PrepareOwnGround();

// A change of the file or folder `path` (by the call named `call`): refused and reported when it is
// ground, or, with `moves` (a rename or a deletion), a folder above the ground.
bool RefusesFileChange(TProbeCall& probeCall, const char* call, const std::string& path, bool moves);

// The same for a change made through the open `file` known by `name` (empty when unknown): the name and
// the file that the handle is, as the system names it, are both looked at.
bool RefusesHandleChange(TProbeCall& probeCall, const char* call, HANDLE file, const std::string& name, bool moves);

// After `file` was opened with rights to change it under the name `path`: refused and reported when the
// file that the system opened is ground all the same (through a link, a short name, a device's name).
// The handle is then closed, and a file or folder that the opening created is removed again.
bool RefusesOpenedFile(TProbeCall& probeCall, const char* call, const std::string& path, HANDLE file, bool created,
                       bool directory);

// The name that a rename or link's new name ends up at, its folder resolved as the system resolves it;
// `name` as it is when its folder cannot be opened.
std::string ResolvedNewName(const std::string& name);

// A change of the key `keyPath` (a value set or deleted, the key created, opened to be changed, deleted
// or renamed): refused and reported when it is the settings key or below it, or, with `moves`, above it.
bool RefusesKeyChange(TProbeCall& probeCall, const char* call, const std::string& keyPath, bool moves);

// After `key` was opened with rights to change it under the name `keyPath`: refused and reported when the
// key that the system opened is the settings key all the same (through a registry link). The handle is
// then closed, and a key that the opening created is deleted again.
bool RefusesOpenedKey(TProbeCall& probeCall, const char* call, const std::string& keyPath,
                      const std::string& openedName, HANDLE key, bool created);

}  // namespace tamo::probe
