#include "tamo/wire/JournalListing.h"

#include <windows.h>

#include "tamo/JournalFormat.h"
#include "tamo/base/Handles.h"

namespace tamo::journal {

std::vector<std::string> FindJournalFiles(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const TUniqueFind search(::FindFirstFileA(pattern.c_str(), &found));
    if (!search)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.emplace_back(found.cFileName);
    } while (::FindNextFileA(search.Get(), &found));
    return SortJournalFiles(names);
}

}  // namespace tamo::journal
