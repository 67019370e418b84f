#pragma once
// Which process is the monitor: the one that has TAMO1.DLL, whatever its program is called. In the
// monitor's own process the probe must stand aside (its window thread would wait on its own broker for
// every call it makes, and nothing would ever answer); in a watched program the monitor's windows and
// threads are out of its reach.
#include <windows.h>

namespace tamo::probe {

// The library the monitor is known by.
inline constexpr char kMonitorLibrary[] = "TAMO1.DLL";

// The process `processId` has TAMO1.DLL: loaded, or for this process also imported already (the probe
// runs before the program's own start-up, when its imports may not be loaded yet). Another process that
// keeps others from reading its modules is told by its program's name, TamoWatch.exe. What was found
// about another process is remembered for a while: a message loop may ask about the same windows over
// and over. False for no process (0).
bool IsMonitorProcess(DWORD processId);

}  // namespace tamo::probe
