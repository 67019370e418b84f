#pragma once
// A process's command line and current folder as its own memory holds them (its PEB's process
// parameters), read through whatever reads that memory: the same walk for a process of the reader's
// machine and for a 64-bit one read by a 32-bit monitor through WoW64.
#include <cstdint>
#include <functional>
#include <string>

#include "tamo/ProbeMachine.h"

namespace tamo {

// Where the walk goes: PEB.ProcessParameters, and in RTL_USER_PROCESS_PARAMETERS the current folder
// (CurrentDirectory.DosPath) and CommandLine, each a UNICODE_STRING of `StringSize` bytes whose Buffer
// is at `BufferOffset`. Windows has kept these since XP.
struct TParametersLayout {
    std::uint32_t PointerSize;
    std::uint32_t PebParameters;
    std::uint32_t CurrentDirectory;
    std::uint32_t CommandLine;
    std::uint32_t StringSize;
    std::uint32_t BufferOffset;
};
// For TMachine::X86 and X64; nothing for another.
const TParametersLayout* ParametersLayoutOf(TMachine machine);

// Reads `size` bytes at `address` of the process's memory into `into`; false when it cannot.
using TReadProcessBytes = std::function<bool(std::uint64_t address, void* into, std::size_t size)>;

struct TProcessParameters {
    std::u16string CommandLine;
    std::u16string Folder;
    bool CommandLineRead = false;
    bool FolderRead = false;
};
// From the PEB at `peb`: false when not even the parameters' address can be read. A string whose
// length is odd, longer than its room, or whose text cannot be read is left unread.
bool ReadProcessParameters(const TParametersLayout& layout, std::uint64_t peb, const TReadProcessBytes& read,
                           TProcessParameters& parameters);

}  // namespace tamo
