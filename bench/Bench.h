#pragma once
// What the benchmark's four programs share: the controller (LogBench.cpp) starts the receivers, the
// pinger and the pipe servers as copies of this one program, each in a process of its own.
#include <windows.h>

#include <string>

#include "tamo/base/Handles.h"

namespace bench {

constexpr UINT kPreload = WM_APP + 1;  // wParam lines: fill the log without timing
constexpr const char* kSubject = "C:\\Program Files\\Watched\\watched.exe";
constexpr const char* kContext = "1234";
constexpr const char* kFileTarget = "C:\\Users\\user\\Documents\\report-0001.txt";
constexpr const char* kUnknownClsid = "{8C7B6A5D-1234-4321-ABCD-0123456789AB}";

// The line the program logs for the file-access record the benchmark sends.
std::string FileLine();

// What a receiver hosts: nothing (answers WM_COPYDATA at once), the log pane, or the system's edit
// control appended to by the memo's rule.
enum class TReceiverKind { Bare, Pane, Edit };

// `--receiver KIND TITLE`: a window of the main window's layout titled TITLE, until WM_CLOSE.
int RunReceiver(TReceiverKind kind, const char* title);
// `--pinger HWND STOP`: asks the window WM_NULL every 5 ms until the named event is set, then prints
// the worst wait in ms and how many were answered and timed out.
int RunPinger(HWND target, const char* stopName);
// `--pipe-server NAME [hop]`: the broker's pipe with nothing behind it, for one client.
int RunPipeServer(const char* pipeName, bool hop);

// A started copy of a program.
struct TChild {
    tamo::TUniqueKernelHandle Process;
    tamo::TUniqueKernelHandle Output;  // read end of its standard output, or none
};

std::string SelfPath();
bool StartChild(const std::string& commandLine, TChild& child, bool captureOutput);

}  // namespace bench
