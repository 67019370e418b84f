#pragma once
// The journal's files as a folder holds them: what the library rotates and tamojournal reads back.
#include <string>
#include <vector>

namespace tamo::journal {

// The names of the files (not folders) that `pattern`, a path ending in "tamowatch-*.jsonl", finds, in
// the journal's order.
std::vector<std::string> FindJournalFiles(const std::string& pattern);

}  // namespace tamo::journal
