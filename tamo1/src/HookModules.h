#pragma once
// The monitor's process refuses the modules that other programs' window hooks would load into it.

namespace tamo::monitor {

// Has the system keep legacy extension modules, the modules of window hooks set for the whole desktop
// among them, out of this process from now on (ProcessExtensionPointDisablePolicy, Windows 8 and
// later; it cannot be undone). False where the system has no such policy or did not take it.
bool KeepHookModulesOut();

}  // namespace tamo::monitor
