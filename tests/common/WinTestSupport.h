#pragma once
// What the Windows tests share: scratch folders, whole files, and running a program with its output
// collected.
#include <windows.h>

#include <string>
#include <vector>

#include "tamo/base/Handles.h"

namespace tamo::testing {

// A folder of its own under the temporary folder, removed with everything in it at the end of the
// scope. Made at once, or (kNotMade) only named, for a test of what makes it.
class TScratchFolder {
public:
    enum TMaking { kMade, kNotMade };
    explicit TScratchFolder(TMaking making = kMade);
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::string& Path() const { return path_; }  // a full path with no trailing backslash
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// Deletes a folder with everything in it.
void DeleteTree(const std::string& folder);
bool FileExists(const std::string& path);
// The whole file, read while others may still write it; empty when it cannot be opened.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
std::string FullPathOf(const std::string& path);

// A pipe for a child's standard input (kChildReads) or output: `Ours` stays in this process and is not
// inherited; `Child` is inheritable, to be handed to the child and closed here once it has started.
struct TChildPipe {
    enum TWay { kChildReads, kChildWrites };
    explicit TChildPipe(TWay way);
    tamo::TUniqueKernelHandle Ours;
    tamo::TUniqueKernelHandle Child;
};

// Starts `commandLine` with these standard handles, which it inherits with every other inheritable
// handle; `creationFlags` are CreateProcess's. The process, empty when it could not be started (the
// last error says why); its id in `processId`.
tamo::TUniqueKernelHandle StartWithStandardHandles(std::string commandLine, HANDLE input, HANDLE output, HANDLE errors,
                                                   DWORD creationFlags = 0, DWORD* processId = nullptr);

struct TRunResult {
    bool Finished = false;  // false: did not start, or was still running at the bound (and was ended)
    DWORD ExitCode = 0;
    std::string Output;  // standard output of the program and all that it started
    std::string Errors;  // standard error, the same (empty when it went with the output)
};

enum class TErrorsGo { Apart, WithOutput };

// Runs a command line with its standard output and error collected, waits for it at most `timeoutMs`
// (and ends it then). `creationFlags` are CreateProcess's.
TRunResult RunProgram(const std::string& commandLine, DWORD timeoutMs, TErrorsGo errors = TErrorsGo::Apart,
                      DWORD creationFlags = 0);

// The lines of a program's output, each without its "\n" and a "\r" before it (text mode).
std::vector<std::string> LinesOf(const std::string& text);
// How opening `path` for `access`, sharing everything, ends: 0 when it opened (closed again at once,
// nothing written), else the system's error.
DWORD OpenError(const std::string& path, DWORD access);
// Whether this user's settings (HKEY_CURRENT_USER\Software\TamoWatch) hold a value `name`.
bool SettingPresent(const char* name);

// This user's settings (HKEY_CURRENT_USER\Software\TamoWatch) for the length of a scope: the journal's
// folder alone, so the journal is off; the key is removed at the start and at the end.
class TJournalOffScope {
public:
    explicit TJournalOffScope(const std::string& journalFolder);
    ~TJournalOffScope();
    TJournalOffScope(const TJournalOffScope&) = delete;
    TJournalOffScope& operator=(const TJournalOffScope&) = delete;
    bool Made() const { return made_; }  // false: the settings could not be written

private:
    bool made_ = false;
};

// A running program that the test tells what to do, one line an order and one line back (the
// launchers of the session tests). Told "quit" at the end, and ended when it has not gone within 10 s.
class TLineDrivenProgram {
public:
    // `path` a full path; `answerTimeoutMs` how long Tell waits unless told otherwise.
    TLineDrivenProgram(std::string path, DWORD answerTimeoutMs);
    ~TLineDrivenProgram();
    TLineDrivenProgram(const TLineDrivenProgram&) = delete;
    TLineDrivenProgram& operator=(const TLineDrivenProgram&) = delete;

    DWORD Id() const { return id_; }
    const std::string& Program() const { return program_; }

    // The program's answer to `command`, without its line end; empty when none came within the bound.
    std::string Tell(const std::string& command) { return Tell(command, answerTimeoutMs_); }
    std::string Tell(const std::string& command, DWORD timeoutMs);

private:
    std::string program_;
    DWORD answerTimeoutMs_;
    tamo::TUniqueKernelHandle process_;
    tamo::TUniqueKernelHandle input_;
    tamo::TUniqueKernelHandle output_;
    std::string pending_;
    DWORD id_ = 0;
};

}  // namespace tamo::testing
