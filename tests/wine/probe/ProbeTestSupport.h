#pragma once
// Running a program under tamorun from a test, and the files and folders that such a test needs.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../common/WinTestSupport.h"
#include "TestMonitor.h"

namespace tamo::testing {

// A script for the script host: writes "written" to the file named by its argument; exits 3 when the object cannot be
// created.
inline constexpr char kWriteScript[] =
    "On Error Resume Next\r\n"
    "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"
    "If Err.Number <> 0 Then WScript.Quit 3\r\n"
    "On Error GoTo 0\r\n"
    "Set f = fso.CreateTextFile(WScript.Arguments(0), True)\r\n"
    "f.WriteLine \"written\"\r\n"
    "f.Close\r\n"
    "WScript.Quit 0\r\n";

// The folder of the test programs, tamorun and the probe, with a trailing backslash.
std::string BinFolder();

// Runs "tamorun.exe ARGUMENTS" from BinFolder() and waits for it, at most `timeoutMs`.
TRunResult RunTamorun(const std::string& arguments, DWORD timeoutMs = 30000);
// The same with another runner of BinFolder(), such as "tamorun64.exe".
TRunResult RunWatched(const std::string& runner, const std::string& arguments, DWORD timeoutMs = 30000);

std::string Lower(std::string text);
int CountOf(const std::string& text, const std::string& part);

// The events of the list that match, for messages.
std::string Describe(const std::vector<TRecordedEvent>& events);

// There is exactly one event with this code, access kind and target, and it names `subject` and `context`.
::testing::AssertionResult HasOneEvent(const std::vector<TRecordedEvent>& events, std::uint32_t code,
                                       std::uint32_t access, const std::string& target, const std::string& subject,
                                       const std::string& context);

}  // namespace tamo::testing
