#pragma once
// Which processes hold a named kernel object open, as a message names them: a program that squats on
// one of the monitor's names is named to the user.
#include <windows.h>

#include <string>
#include <vector>

namespace tamo {

// The processes other than this one with a handle to the section of that name; none when it cannot be
// opened or the system's handle list cannot be read.
std::vector<DWORD> ProcessesHoldingSection(const std::string& name);

// "process 12 (C:\x.exe), process 34 (...)", or `unknown` for none.
std::string DescribeProcesses(const std::vector<DWORD>& processes, const std::string& unknown);

}  // namespace tamo
