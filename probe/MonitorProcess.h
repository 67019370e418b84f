#pragma once
// Whether the probe is in a monitor's own process. There it must stand aside: the monitor's window
// thread would wait on its own broker for every call it makes, and nothing would ever answer.
namespace tamo::probe {

// The program imports TAMO1.DLL, or has it loaded already.
bool IsMonitorProcess();

}  // namespace tamo::probe
