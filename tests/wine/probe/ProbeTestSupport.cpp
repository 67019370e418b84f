#include "ProbeTestSupport.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "tamo/base/Handles.h"

namespace tamo::testing {
namespace {

using tamo::TUniqueKernelHandle;

tamo::TUniqueKernelHandle InheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    return tamo::TUniqueKernelHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string full = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                ::DeleteFileA(full.c_str());
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(path.c_str());
}

}  // namespace

std::string BinFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

TRunResult RunTamorun(const std::string& arguments, DWORD timeoutMs) {
    return RunWatched("tamorun.exe", arguments, timeoutMs);
}

TRunResult RunWatched(const std::string& runner, const std::string& arguments, DWORD timeoutMs) {
    TRunResult result;
    TScratchFolder capture;
    const std::string outPath = capture.File("stdout.txt");
    const std::string errPath = capture.File("stderr.txt");
    {
        tamo::TUniqueKernelHandle out = InheritableFile(outPath);
        tamo::TUniqueKernelHandle err = InheritableFile(errPath);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out.Get();
        startup.hStdError = err.Get();
        std::string commandLine = "\"" + BinFolder() + runner + "\" " + arguments;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &info))
            return result;
        tamo::TUniqueKernelHandle process(info.hProcess);
        tamo::TUniqueKernelHandle thread(info.hThread);
        if (::WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.Get(), 1);
            ::WaitForSingleObject(process.Get(), 5000);
        } else {
            result.Finished = ::GetExitCodeProcess(process.Get(), &result.ExitCode) != FALSE;
        }
    }
    result.Output = ReadWholeFile(outPath);
    result.Errors = ReadWholeFile(errPath);
    return result;
}

TScratchFolder::TScratchFolder() {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    static LONG counter = 0;
    for (;;) {
        std::ostringstream name;
        name << temp << "tamoprobe-" << ::GetCurrentProcessId() << "-" << ::InterlockedIncrement(&counter);
        if (::CreateDirectoryA(name.str().c_str(), nullptr)) {
            path_ = FullPathOf(name.str());
            return;
        }
    }
}

TScratchFolder::~TScratchFolder() {
    RemoveTree(path_);
}

bool FileExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string FullPathOf(const std::string& path) {
    char full[MAX_PATH] = {};
    const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::string(full, length) : path;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string Describe(const std::vector<TRecordedEvent>& events) {
    std::ostringstream text;
    text << events.size() << " events:\n";
    for (const TRecordedEvent& e : events)
        text << "  code " << e.Code << " access 0x" << std::hex << e.Access << std::dec << " [" << e.Subject << "] ["
             << e.Context << "] [" << e.Target << "]\n";
    return text.str();
}

::testing::AssertionResult HasOneEvent(const std::vector<TRecordedEvent>& events, std::uint32_t code,
                                       std::uint32_t access, const std::string& target, const std::string& subject,
                                       const std::string& context) {
    std::vector<const TRecordedEvent*> matches;
    for (const TRecordedEvent& e : events) {
        if (e.Code == code && e.Access == access && Lower(e.Target) == Lower(target))
            matches.push_back(&e);
    }
    if (matches.size() != 1)
        return ::testing::AssertionFailure()
               << matches.size() << " events of code " << code << " access 0x" << std::hex << access << std::dec
               << " for [" << target << "] instead of one; " << Describe(events);
    if (Lower(matches[0]->Subject) != Lower(subject) || matches[0]->Context != context)
        return ::testing::AssertionFailure()
               << "event for [" << target << "] names [" << matches[0]->Subject << "] [" << matches[0]->Context
               << "] instead of [" << subject << "] [" << context << "]";
    return ::testing::AssertionSuccess();
}

}  // namespace tamo::testing
