// Starting the benchmark's other programs.
#include "Bench.h"

namespace bench {

std::string FileLine() {
    return std::string(kSubject) + "/" + kContext + ":ON_EVENT_FILE(Read/Open:" + kFileTarget + ")";
}

std::string SelfPath() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

bool StartChild(const std::string& commandLine, TChild& child, bool captureOutput) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    tamo::TUniqueKernelHandle readEnd;
    tamo::TUniqueKernelHandle writeEnd;
    if (captureOutput) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 0))
            return false;
        readEnd.Reset(read);
        writeEnd.Reset(write);
        SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd.Get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION info{};
    std::string mutableLine = commandLine;
    const BOOL ok =
        CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, captureOutput, 0, nullptr, nullptr, &startup, &info);
    writeEnd.Reset();  // the child holds its own copy
    if (!ok)
        return false;
    const tamo::TUniqueKernelHandle thread(info.hThread);
    child.Process.Reset(info.hProcess);
    child.Output = std::move(readEnd);
    return true;
}

}  // namespace bench
