#pragma once
// TamoWatch's own program files, held while the monitor runs: opened for reading and shared for reading
// only, so that nobody, watched or not, can write, replace, rename or delete them meanwhile. A helper or
// probe that a watched program's parent starts from the install folder is then the one that was
// installed. Reading, running and loading them stay possible.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tamo/base/Handles.h"

namespace tamo::monitor {

// The files that TamoWatch installs beside TAMO1.DLL (the others than the monitor's own are not there in
// a folder of only part of them, and are then not held).
extern const char* const kProductFiles[8];

class TProductFiles {
public:
    // Holds each product file of `folder` (with its trailing backslash) that is there. `problems` gets one
    // line per file that is there but could not be held, with the system's reason.
    static std::unique_ptr<TProductFiles> Hold(const std::string& folder, std::vector<std::string>& problems);
    // The folder of the module that holds this code, with its trailing backslash.
    static std::string OwnFolder();

    TProductFiles(const TProductFiles&) = delete;
    TProductFiles& operator=(const TProductFiles&) = delete;
    std::size_t Held() const { return held_.size(); }

private:
    TProductFiles() = default;
    std::vector<TUniqueKernelHandle> held_;
};

}  // namespace tamo::monitor
