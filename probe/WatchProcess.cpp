#include "WatchProcess.h"

#include <cstdio>
#include <cstdlib>

#include "Injector.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Text.h"

namespace tamo::probe {
namespace {

using tamo::TUniqueKernelHandle;

// The helper only reads and writes the process's memory; a bound against one that is stuck.
constexpr DWORD kHelperTimeoutMs = 45000;

thread_local bool g_startingHelper = false;

class TStartingHelper {
public:
    TStartingHelper() { g_startingHelper = true; }
    ~TStartingHelper() { g_startingHelper = false; }
    TStartingHelper(const TStartingHelper&) = delete;
    TStartingHelper& operator=(const TStartingHelper&) = delete;
};

TMachine OwnMachine() {
    return sizeof(void*) == 8 ? TMachine::X64 : TMachine::X86;
}

bool ParseNumber(const char* text, unsigned long long& value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *end == '\0';
}

bool WatchThroughHelper(HANDLE process, TMachine machine, const std::string& folder, std::uint32_t flags,
                        std::uint32_t remoteEvent, std::uint32_t replySection, std::uint32_t replyEvent,
                        std::string& error) {
    const std::string helper = folder + RunnerFileFor(machine);
    std::string line = "\"" + helper + "\" " + kInjectIntoOption + " " + std::to_string(::GetProcessId(process)) + " " +
                       std::to_string(flags) + " " + std::to_string(remoteEvent) + " " + std::to_string(replySection) +
                       " " + std::to_string(replyEvent);
    std::wstring commandLine = Widen(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handles inherited: the helper opens the process by its id, which stays the child's while it
    // is suspended and held.
    BOOL started = FALSE;
    {
        TStartingHelper starting;
        started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &info);
    }
    if (!started) {
        error = "cannot start " + helper + ": " + Win32ErrorText(::GetLastError());
        return false;
    }
    tamo::TUniqueKernelHandle helperProcess(info.hProcess);
    tamo::TUniqueKernelHandle helperThread(info.hThread);
    if (::WaitForSingleObject(helperProcess.Get(), kHelperTimeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(helperProcess.Get(), kInjectFailed);
        error = helper + " did not finish";
        return false;
    }
    DWORD exitCode = kInjectFailed;
    ::GetExitCodeProcess(helperProcess.Get(), &exitCode);
    if (exitCode != 0) {
        error = helper + " could not watch it (exit code " + std::to_string(exitCode) + ")";
        return false;
    }
    return true;
}

}  // namespace

TMachine MachineOf(HANDLE process) {
    using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    const auto isWow64Process2 =
        reinterpret_cast<TIsWow64Process2>(reinterpret_cast<void*>(::GetProcAddress(kernel32, "IsWow64Process2")));
    if (isWow64Process2) {
        USHORT processMachine = 0;
        USHORT nativeMachine = 0;
        if (!isWow64Process2(process, &processMachine, &nativeMachine))
            return TMachine::Other;
        return MachineOfProcess(processMachine, nativeMachine);
    }
    // Before Windows 10 only x86 programs ran under WoW64; the others run as the system's machine.
    BOOL wow64 = FALSE;
    if (!::IsWow64Process(process, &wow64))
        return TMachine::Other;
    if (wow64)
        return TMachine::X86;
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: return TMachine::X86;
        case PROCESSOR_ARCHITECTURE_AMD64: return TMachine::X64;
        default: return TMachine::Other;
    }
}

bool StartingHelper() {
    return g_startingHelper;
}

bool WatchProcess(HANDLE process, const std::string& folder, std::uint32_t flags, HANDLE unwatchedEvent,
                  const TProbeStartReply* reply, std::string& error) {
    const TMachine machine = MachineOf(process);
    if (machine == TMachine::Other) {
        error = "it runs as a machine that no probe is built for";
        return false;
    }
    std::uint32_t remoteEvent = 0;
    std::uint32_t replySection = 0;
    std::uint32_t replyEvent = 0;
    if (unwatchedEvent && !DuplicateIntoProcess(process, unwatchedEvent, remoteEvent, error))
        return false;
    if (reply && !reply->HandTo(process, replySection, replyEvent, error))
        return false;
    if (machine == OwnMachine())
        return ImportProbe(process, folder + ProbeFileFor(machine), flags, remoteEvent, replySection, replyEvent,
                           error);
    return WatchThroughHelper(process, machine, folder, flags, remoteEvent, replySection, replyEvent, error);
}

int RunInjectHelper(int argc, char** argv) {
    unsigned long long numbers[5] = {};
    bool valid = argc == 5;
    for (int i = 0; valid && i < 5; ++i) valid = ParseNumber(argv[i], numbers[i]) && numbers[i] <= 0xFFFFFFFFu;
    if (!valid) {
        std::fprintf(stderr, "usage: tamorun %s PID FLAGS EVENT SECTION REPLY\n", kInjectIntoOption);
        return static_cast<int>(kInjectFailed);
    }
    const auto processId = static_cast<DWORD>(numbers[0]);
    const DWORD access = PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE;
    tamo::TUniqueKernelHandle process(::OpenProcess(access, FALSE, processId));
    if (!process) {
        std::fprintf(stderr, "tamorun: cannot open process %lu: %s\n", static_cast<unsigned long>(processId),
                     Win32ErrorText(::GetLastError()).c_str());
        return static_cast<int>(kInjectFailed);
    }
    std::string error;
    if (!ImportProbe(process.Get(), ProbePathBeside(nullptr), static_cast<std::uint32_t>(numbers[1]),
                     static_cast<std::uint32_t>(numbers[2]), static_cast<std::uint32_t>(numbers[3]),
                     static_cast<std::uint32_t>(numbers[4]), error)) {
        std::fprintf(stderr, "tamorun: cannot watch process %lu: %s\n", static_cast<unsigned long>(processId),
                     error.c_str());
        return static_cast<int>(kInjectFailed);
    }
    return 0;
}

}  // namespace tamo::probe
