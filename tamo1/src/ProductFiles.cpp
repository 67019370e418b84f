#include "ProductFiles.h"

#include "tamo/base/ErrorText.h"

namespace tamo::monitor {

const char* const kProductFiles[8] = {"TamoWatch.exe", "TAMO1.DLL",     "TamoProbe.dll", "TamoProbe64.dll",
                                      "tamorun.exe",   "tamorun64.exe", "tamosend.exe",  "tamojournal.exe"};

std::unique_ptr<TProductFiles> TProductFiles::Hold(const std::string& folder, std::vector<std::string>& problems) {
    std::unique_ptr<TProductFiles> files(new TProductFiles);
    for (const char* name : kProductFiles) {
        const std::string path = folder + name;
        // Read access takes part in the system's sharing rules (attributes alone would not); read sharing
        // lets the loader and every reader in, and nobody who would write, rename or delete.
        TUniqueKernelHandle held(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (held) {
            files->held_.push_back(std::move(held));
            continue;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            problems.push_back(path + " cannot be held while TamoWatch runs, so another program could replace it: " +
                               Win32ErrorText(error));
    }
    return files;
}

std::string TProductFiles::OwnFolder() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&kProductFiles), &module))
        return {};
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

}  // namespace tamo::monitor
