#include "BrokerTestSupport.h"

#include <tlhelp32.h>

#include <cstring>

namespace tamo::testing {
namespace {

std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string ExeDirectory() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path);
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::string TempFile(const char* prefix) {
    char directory[MAX_PATH] = {};
    char path[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, directory);
    ::GetTempFileNameA(directory, prefix, 0, path);
    return path;
}

tamo::TUniqueKernelHandle InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return tamo::TUniqueKernelHandle(::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                   disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string ReadWholeFile(const std::string& path) {
    tamo::TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (file && ::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

std::string WithoutCarriageReturns(std::string text) {
    std::string::size_type at;
    while ((at = text.find("\r\n")) != std::string::npos) text.erase(at, 1);
    return text;
}

void DispatchPending() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

}  // namespace

::testing::AssertionResult PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        DispatchPending();
        if (done())
            return ::testing::AssertionSuccess();
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            return ::testing::AssertionFailure() << "condition not met within " << timeoutMs << " ms";
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(20, deadline - now)),
                                    QS_ALLINPUT);
    }
}

::testing::AssertionResult WaitForIncomingSend(DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!(HIWORD(::GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) {
        if (::GetTickCount64() >= deadline)
            return ::testing::AssertionFailure() << "no message was sent to this thread within " << timeoutMs << " ms";
        ::Sleep(5);
    }
    return ::testing::AssertionSuccess();
}

TEventRecord Record(std::uint32_t word, const std::string& subject, const std::string& context,
                    const std::string& target) {
    return MakeEventRecord(word, subject, context, target);
}

std::vector<unsigned char> BytesOf(const TEventRecord& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    return {bytes, bytes + sizeof record};
}

std::string PipeName() {
    std::string error;
    const std::optional<std::string> name = BrokerPipeName(error);
    return name ? *name : std::string();
}

tamo::TUniqueKernelHandle OpenRawClient(DWORD timeoutMs) {
    const std::string name = PipeName();
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        tamo::TUniqueKernelHandle pipe(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            ::SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr);
            return pipe;
        }
        if (::GetTickCount64() >= deadline)
            return {};
        if (::GetLastError() == ERROR_PIPE_BUSY)
            ::WaitNamedPipeA(name.c_str(), 100);
        else
            ::Sleep(10);
    }
}

bool WriteMessage(HANDLE pipe, const void* data, DWORD size) {
    OVERLAPPED overlapped{};
    tamo::TUniqueKernelHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.Get();
    DWORD written = 0;
    if (!::WriteFile(pipe, data, size, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    return ::GetOverlappedResult(pipe, &overlapped, &written, TRUE) && written == size;
}

bool ReadMessage(HANDLE pipe, std::vector<unsigned char>& out, DWORD timeoutMs) {
    OVERLAPPED overlapped{};
    tamo::TUniqueKernelHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.Get();
    out.assign(1024, 0);
    DWORD read = 0;
    if (!::ReadFile(pipe, out.data(), static_cast<DWORD>(out.size()), nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        out.clear();
        return false;
    }
    if (::WaitForSingleObject(event.Get(), timeoutMs) != WAIT_OBJECT_0) {
        ::CancelIo(pipe);
        ::GetOverlappedResult(pipe, &overlapped, &read, TRUE);
        out.clear();
        return false;
    }
    if (!::GetOverlappedResult(pipe, &overlapped, &read, FALSE)) {
        out.clear();
        return false;
    }
    out.resize(read);
    return true;
}

::testing::AssertionResult IsDisconnected(DWORD error) {
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << error << " is not a broken or disconnected pipe";
}

int ThreadCount(DWORD processId) {
    tamo::TUniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == processId)
            ++count;
    return count;
}

int HandleCount(DWORD processId) {
    // SystemHandleInformation (16): a count, then one 16-byte entry per handle in the system.
    struct TEntry {
        ULONG OwnerProcessId;
        BYTE ObjectType;
        BYTE Flags;
        USHORT Value;
        PVOID Object;
        ULONG Access;
    };
    using TQuery = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return -1;
    std::vector<unsigned char> buffer(1 << 16);
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    LONG status;
    ULONG needed = 0;
    while ((status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) == kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    const auto* entries = reinterpret_cast<const TEntry*>(buffer.data() + sizeof(ULONG_PTR));
    int own = 0;
    for (ULONG i = 0; i < count; ++i)
        if (entries[i].OwnerProcessId == processId)
            ++own;
    return own;
}

TChildProgram::~TChildProgram() {
    if (process_ && !Ended()) {
        ::TerminateProcess(process_.Get(), 99);
        ::WaitForSingleObject(process_.Get(), kBoundMs);
    }
    for (const std::string* path : {&in_, &out_, &err_})
        if (!path->empty())
            ::DeleteFileA(path->c_str());
}

::testing::AssertionResult TChildProgram::Start(const std::string& exe, const std::vector<std::string>& args,
                                                const std::string& input) {
    in_ = TempFile("tin");
    out_ = TempFile("tou");
    err_ = TempFile("ter");
    {
        tamo::TUniqueKernelHandle in(::CreateFileA(in_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        if (!input.empty())
            ::WriteFile(in.Get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    tamo::TUniqueKernelHandle in = InheritableFile(in_, GENERIC_READ, OPEN_EXISTING);
    tamo::TUniqueKernelHandle out = InheritableFile(out_, GENERIC_WRITE, CREATE_ALWAYS);
    tamo::TUniqueKernelHandle err = InheritableFile(err_, GENERIC_WRITE, CREATE_ALWAYS);

    const bool fullPath = exe.size() > 2 && exe[1] == ':' && exe[2] == '\\';
    std::string commandLine = QuoteArgument(fullPath ? exe : ExeDirectory() + exe);
    for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.Get();
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION process{};
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    if (!::CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &process))
        return ::testing::AssertionFailure() << "cannot start " << commandLine << ": error " << ::GetLastError();
    process_.Reset(process.hProcess);
    ::CloseHandle(process.hThread);
    return ::testing::AssertionSuccess();
}

TProcessResult TChildProgram::Result() const {
    TProcessResult result;
    ::GetExitCodeProcess(process_.Get(), &result.ExitCode);
    // The console streams are text mode: lines end in CR LF.
    result.Out = WithoutCarriageReturns(ReadWholeFile(out_));
    result.Err = WithoutCarriageReturns(ReadWholeFile(err_));
    return result;
}

::testing::AssertionResult RunTamoSend(const std::vector<std::string>& args, TProcessResult& result,
                                       const std::string& input) {
    TChildProgram tamosend;
    const ::testing::AssertionResult started = tamosend.Start("tamosend.exe", args, input);
    if (!started)
        return started;
    const ::testing::AssertionResult finished = PumpUntil([&] { return tamosend.Ended(); });
    if (!finished)
        return ::testing::AssertionFailure() << "tamosend did not end: " << finished.message();
    result = tamosend.Result();
    return ::testing::AssertionSuccess();
}

}  // namespace tamo::testing
