#pragma once
// Which machine a watched program runs as, and so which probe and which tamorun serve it.
#include <cstdint>

namespace tamo {

enum class TMachine {
    X86,
    X64,
    Other,  // a machine that no probe is built for
};

// From IsWow64Process2's two answers: `processMachine` is 0 (IMAGE_FILE_MACHINE_UNKNOWN) for a program
// that runs as the system's own machine, `nativeMachine`.
TMachine MachineOfProcess(std::uint16_t processMachine, std::uint16_t nativeMachine);

// The files that serve programs of `machine`, kept side by side in one folder.
const char* ProbeFileFor(TMachine machine);   // "TamoProbe.dll", "TamoProbe64.dll"
const char* RunnerFileFor(TMachine machine);  // "tamorun.exe", "tamorun64.exe"

}  // namespace tamo
