#include "WinTestSupport.h"

#include <fstream>
#include <utility>

#include "tamo/base/Handles.h"

namespace tamo::testing {
namespace {

tamo::TUniqueKernelHandle InheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    return tamo::TUniqueKernelHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

TScratchFolder::TScratchFolder(TMaking making) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    static LONG counter = 0;
    for (;;) {
        const std::string name = std::string(temp) + "tamotest-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(::InterlockedIncrement(&counter));
        if (::CreateDirectoryA(name.c_str(), nullptr)) {
            path_ = FullPathOf(name);
            break;
        }
    }
    if (making == kNotMade)
        ::RemoveDirectoryA(path_.c_str());  // the name stays this test's: no other takes the same number
}

TScratchFolder::~TScratchFolder() {
    DeleteTree(path_);
}

void DeleteTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(path);
            else
                ::DeleteFileA(path.c_str());
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(folder.c_str());
}

bool FileExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadWholeFile(const std::string& path) {
    tamo::TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file)
        return bytes;
    char block[65536];
    DWORD read = 0;
    while (::ReadFile(file.Get(), block, sizeof block, &read, nullptr) && read > 0) bytes.append(block, read);
    return bytes;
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

TChildPipe::TChildPipe(TWay way) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inheritable, 0))
        return;
    Ours.Reset(way == kChildReads ? write : read);
    Child.Reset(way == kChildReads ? read : write);
    ::SetHandleInformation(Ours.Get(), HANDLE_FLAG_INHERIT, 0);
}

tamo::TUniqueKernelHandle StartWithStandardHandles(std::string commandLine, HANDLE input, HANDLE output, HANDLE errors,
                                                   DWORD creationFlags, DWORD* processId) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr,
                          &startup, &info))
        return {};
    ::CloseHandle(info.hThread);
    if (processId)
        *processId = info.dwProcessId;
    return tamo::TUniqueKernelHandle(info.hProcess);
}

TRunResult RunProgram(const std::string& commandLine, DWORD timeoutMs, TErrorsGo errors, DWORD creationFlags) {
    TRunResult result;
    TScratchFolder capture;
    const std::string outPath = capture.File("stdout.txt");
    const std::string errPath = capture.File("stderr.txt");
    {
        tamo::TUniqueKernelHandle out = InheritableFile(outPath);
        tamo::TUniqueKernelHandle err;
        if (errors == TErrorsGo::Apart)
            err = InheritableFile(errPath);
        const tamo::TUniqueKernelHandle process =
            StartWithStandardHandles(commandLine, ::GetStdHandle(STD_INPUT_HANDLE), out.Get(),
                                     errors == TErrorsGo::Apart ? err.Get() : out.Get(), creationFlags);
        if (!process) {
            // Said where a test prints what the program wrote, so that a start that failed tells why.
            result.Errors = "cannot start " + commandLine + ": Win32 error " + std::to_string(::GetLastError());
            return result;
        }
        if (::WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.Get(), 1);
            ::WaitForSingleObject(process.Get(), 5000);
        } else {
            result.Finished = ::GetExitCodeProcess(process.Get(), &result.ExitCode) != FALSE;
        }
    }
    result.Output = ReadWholeFile(outPath);
    if (errors == TErrorsGo::Apart)
        result.Errors = ReadWholeFile(errPath);
    return result;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

DWORD OpenError(const std::string& path, DWORD access) {
    const HANDLE file = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(file);
    return 0;
}

bool SettingPresent(const char* name) {
    return ::RegGetValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

TJournalOffScope::TJournalOffScope(const std::string& journalFolder) {
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TamoWatch");
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoWatch", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    made_ = ::RegSetValueExA(key, "JournalFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(journalFolder.c_str()),
                             static_cast<DWORD>(journalFolder.size() + 1)) == ERROR_SUCCESS;
    ::RegCloseKey(key);
}

TJournalOffScope::~TJournalOffScope() {
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TamoWatch");
}

TLineDrivenProgram::TLineDrivenProgram(std::string path, DWORD answerTimeoutMs)
    : program_(std::move(path)), answerTimeoutMs_(answerTimeoutMs) {
    TChildPipe input(TChildPipe::kChildReads), output(TChildPipe::kChildWrites);
    input_ = std::move(input.Ours);
    output_ = std::move(output.Ours);
    process_ = StartWithStandardHandles("\"" + program_ + "\"", input.Child.Get(), output.Child.Get(),
                                        output.Child.Get(), 0, &id_);
}

TLineDrivenProgram::~TLineDrivenProgram() {
    if (!process_)
        return;
    Tell("quit", 5000);
    if (::WaitForSingleObject(process_.Get(), 10000) != WAIT_OBJECT_0)
        ::TerminateProcess(process_.Get(), 1);
}

std::string TLineDrivenProgram::Tell(const std::string& command, DWORD timeoutMs) {
    const std::string line = command + "\n";
    DWORD written = 0;
    if (!::WriteFile(input_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
        return {};
    for (const DWORD started = ::GetTickCount();;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            while (!answer.empty() && answer.back() == '\r') answer.pop_back();
            return answer;
        }
        DWORD available = 0;
        if (!::PeekNamedPipe(output_.Get(), nullptr, 0, nullptr, &available, nullptr))
            return {};
        if (available == 0) {
            if (::GetTickCount() - started > timeoutMs)
                return {};
            ::Sleep(20);
            continue;
        }
        char buffer[1024];
        DWORD read = 0;
        if (!::ReadFile(output_.Get(), buffer, sizeof buffer, &read, nullptr))
            return {};
        pending_.append(buffer, read);
    }
}

}  // namespace tamo::testing
