#pragma once
// What the benchmarks that install the monitor themselves share: a window that answers every
// notification with 0 at once, and the count of the journal's lines.
#include <windows.h>

#include <string>

namespace tamo::bench {

// A window of the class `className` (registered here) that answers WM_COPYDATA with 0.
HWND MakeAnsweringWindow(const char* className, const char* caption);

// The lines in the journal's files (tamowatch-*.jsonl) of `folder`.
long JournalLines(const std::string& folder);

}  // namespace tamo::bench
