#include "tamo/ProbeMachine.h"

namespace tamo {
namespace {

constexpr std::uint16_t kImageMachineI386 = 0x014C;
constexpr std::uint16_t kImageMachineAmd64 = 0x8664;

}  // namespace

TMachine MachineOfProcess(std::uint16_t processMachine, std::uint16_t nativeMachine) {
    switch (processMachine ? processMachine : nativeMachine) {
        case kImageMachineI386: return TMachine::X86;
        case kImageMachineAmd64: return TMachine::X64;
        default: return TMachine::Other;
    }
}

// The files of each machine, side by side in one folder.
struct TMachineFiles {
    TMachine Machine;
    const char* Probe;
    const char* Runner;
};
constexpr TMachineFiles kFiles[] = {
    {TMachine::X86, "TamoProbe.dll", "tamorun.exe"},
    {TMachine::X64, "TamoProbe64.dll", "tamorun64.exe"},
};

const char* ProbeFileFor(TMachine machine) {
    for (const TMachineFiles& files : kFiles) {
        if (files.Machine == machine)
            return files.Probe;
    }
    return "";
}

const char* RunnerFileFor(TMachine machine) {
    for (const TMachineFiles& files : kFiles) {
        if (files.Machine == machine)
            return files.Runner;
    }
    return "";
}

}  // namespace tamo
