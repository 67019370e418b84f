#include "MonitorProcess.h"

#include <windows.h>

#include <cstring>

namespace tamo::probe {
namespace {

constexpr char kMonitorLibrary[] = "TAMO1.DLL";

// The probe runs before the program's own start-up, when its imports may not be loaded yet; the import
// table of the mapped image tells already.
bool ImportsMonitorLibrary(HMODULE module) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    if (!base)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return false;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0)
        return false;
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry)
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), kMonitorLibrary) == 0)
            return true;
    return false;
}

}  // namespace

bool IsMonitorProcess() {
    return ::GetModuleHandleA(kMonitorLibrary) != nullptr || ImportsMonitorLibrary(::GetModuleHandleA(nullptr));
}

}  // namespace tamo::probe
