#pragma once
// The processes that this probe started and gave the probe: it holds them while they run. A watched
// program's writes into their memory, protection changes and views mapped there are refused, so that
// none of them runs without its probe (the import table that the probe was given in is not put back,
// its code is not written over).
#include <windows.h>

namespace tamo::probe {

// Notes the child, created and given the probe just now. `process` stays the caller's.
void HoldChild(HANDLE process);
// The process is one of the children held, and runs still; one whose end cannot be told counts.
bool IsHeldChild(DWORD processId);

}  // namespace tamo::probe
