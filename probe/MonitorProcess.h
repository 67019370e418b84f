#pragma once
// Which processes are the monitor. The monitor is the process that holds the monitor's claim while it
// runs (MonitorProcessId): the broker's own process, whose pipe the probe's connection accepts. Only
// that lets the probe stand aside in a process (its window thread would otherwise wait on its own
// broker for every call it makes), and only that is kept out of a watched program's reach. A module's
// or a program's name makes no process the monitor: a program that imports or loads a TAMO1.DLL of
// its own is watched like any other.
#include <windows.h>

namespace tamo::probe {

// The library the monitor is known by.
inline constexpr char kMonitorLibrary[] = "TAMO1.DLL";

// This program imports TAMO1.DLL or has it loaded (the probe runs before the program's own start-up,
// when its imports may not be loaded yet): it may become the monitor once it holds the claim.
bool ImportsMonitorLibrary();
// The module is TAMO1.DLL, told by its file's name.
bool IsMonitorLibrary(HMODULE module);
// Noted at start and when the loader brings TAMO1.DLL in.
void NoteMonitorCandidate();

// This process is a candidate that holds the monitor's claim. Once true, stays true.
bool IsThisProcessTheMonitor();

// Another process that is the monitor: the claim's holder while it runs. What was found is remembered
// for a while: a message loop may ask about the same windows over and over. False for no process (0)
// and for this one.
bool IsMonitorProcess(DWORD processId);

// The process that owns the thread, 0 when it cannot be told.
DWORD ProcessOfThread(DWORD threadId);

}  // namespace tamo::probe
