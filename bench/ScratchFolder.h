#pragma once
// A benchmark's folder of its own under the temporary folder, and its removal afterwards.
#include <windows.h>

#include <string>

namespace bench {

// Deletes the files of `folder` (it holds no folders) and then the folder.
inline void DeleteFolder(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do ::DeleteFileA((folder + "\\" + found.cFileName).c_str());
        while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(folder.c_str());
}

}  // namespace bench
