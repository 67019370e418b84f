#pragma once
// How a message names another process.
#include <windows.h>

#include <string>

namespace tamo {

// "process 1234 (C:\path\program.exe)", or the id alone when the image cannot be told.
std::string DescribeProcess(DWORD processId);

}  // namespace tamo
