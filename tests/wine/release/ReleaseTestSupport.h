#pragma once
// Finding the windows of programs that the test did not start itself (a monitor started by tamorun, a
// box shown by the library), and the names that the monitor claims.
#include <windows.h>

#include <map>
#include <string>

namespace tamo::testing {

// The main window of TamoWatch in that process once it is visible, null at the bound.
HWND WaitForMainWindow(DWORD processId, DWORD timeoutMs = 20000);
// The first visible box (dialog) with this caption that the process shows, null at the bound.
HWND WaitForBox(DWORD processId, const std::string& caption, DWORD timeoutMs = 20000);
// The text of the first box with this caption that the process shows, empty at the bound; the box is
// answered with OK.
std::string WaitForBoxAndAnswer(DWORD processId, const std::string& caption, DWORD timeoutMs = 20000);
// A process started by `parentId` from the image of that file name (any case), 0 at the bound.
DWORD WaitForChildProcess(DWORD parentId, const std::string& imageName, DWORD timeoutMs = 20000);
// Every visible main window of TamoWatch in that process.
int VisibleMainWindows(DWORD processId);

// The name of the section by which a monitor claims its place ("Local\...-monitor").
std::string MonitorClaimName();
// The process that serves the monitor's pipe, 0 when none answers.
DWORD PipeServerProcess();

struct TVersionInfo {
    bool Found = false;
    std::string FixedFileVersion;                // "1.2.3.4" from the fixed part
    std::map<std::string, std::string> Strings;  // the US English block; every key asked for is there
};
// The version resource of a file.
TVersionInfo ReadVersionInfo(const std::string& path);

// Runs a command line with its output and errors collected in one file, waits at most `timeoutMs`.
struct TCommandResult {
    bool Finished = false;
    DWORD ExitCode = 0;
    std::string Output;
};
TCommandResult RunCommand(const std::string& commandLine, DWORD timeoutMs = 60000);

}  // namespace tamo::testing
