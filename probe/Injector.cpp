#include "Injector.h"

#include <psapi.h>

#include <cstring>
#include <vector>

#include "ProbeStart.h"
#include "tamo/ProbeMachine.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"

namespace tamo::probe {
namespace {

// A remote thread that should end at once; bounded so that a stuck target does not hang its parent.
constexpr DWORD kRemoteThreadTimeoutMs = 20000;

bool RunRemote(HANDLE process, LPTHREAD_START_ROUTINE start, void* parameter, DWORD& exitCode, const char* what,
               std::string& error) {
    tamo::TUniqueKernelHandle thread(::CreateRemoteThread(process, nullptr, 0, start, parameter, 0, nullptr));
    if (!thread) {
        error = std::string("cannot start ") + what + " in the process: " + Win32ErrorText(::GetLastError());
        return false;
    }
    const DWORD waited = ::WaitForSingleObject(thread.Get(), kRemoteThreadTimeoutMs);
    if (waited != WAIT_OBJECT_0) {
        error = std::string(what) + " did not finish in the process";
        return false;
    }
    if (!::GetExitCodeThread(thread.Get(), &exitCode)) {
        error = std::string("cannot read the result of ") + what + ": " + Win32ErrorText(::GetLastError());
        return false;
    }
    return true;
}

// A thread's exit code holds only the low 32 bits of the module that LoadLibraryA returned: the whole
// address is that of the loaded module of this name whose low bits they are.
std::uintptr_t RemoteModule(HANDLE process, DWORD lowBits, const std::string& probePath) {
    if (sizeof(std::uintptr_t) == sizeof(DWORD))
        return lowBits;
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (;;) {
        const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!::K32EnumProcessModules(process, modules.data(), size, &needed))
            return 0;
        if (needed <= size)
            break;
        modules.resize(needed / sizeof(HMODULE));
    }
    modules.resize(needed / sizeof(HMODULE));
    const std::string wanted = probePath.substr(FolderOf(probePath).size());
    for (HMODULE module : modules) {
        const auto address = reinterpret_cast<std::uintptr_t>(module);
        if (static_cast<DWORD>(address) != lowBits)
            continue;
        char name[MAX_PATH] = {};
        const DWORD length = ::K32GetModuleBaseNameA(process, module, name, MAX_PATH);
        if (length > 0 && ::lstrcmpiA(name, wanted.c_str()) == 0)
            return address;
    }
    return 0;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProbePathBeside(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    const TMachine own = sizeof(void*) == 8 ? TMachine::X64 : TMachine::X86;
    return FolderOf(std::string(path, length)) + ProbeFileFor(own);
}

bool DuplicateIntoProcess(HANDLE process, HANDLE handle, std::uint32_t& remoteValue, std::string& error) {
    HANDLE remote = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, process, &remote, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        error = "cannot hand the process its event: " + Win32ErrorText(::GetLastError());
        return false;
    }
    // Handle values fit in 32 bits on either machine, so that both can share them.
    remoteValue = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(remote));
    return true;
}

bool InjectProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, HANDLE unwatchedEvent,
                 DWORD& startResult, std::string& error) {
    std::uint32_t remoteEvent = 0;
    if (unwatchedEvent && !DuplicateIntoProcess(process, unwatchedEvent, remoteEvent, error))
        return false;
    return LoadProbe(process, probePath, flags, remoteEvent, startResult, error);
}

bool LoadProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteEvent,
               DWORD& startResult, std::string& error) {
    if (probePath.empty() || probePath.size() >= MAX_PATH) {
        error = "the probe's path is empty or too long";
        return false;
    }
    // The start routine's offset in the probe, the same in every process: found from a copy loaded here
    // (in the probe itself this is the probe).
    std::uintptr_t localStart = 0;
    std::uintptr_t startOffset = 0;
    {
        const TUniqueModule localProbe(::LoadLibraryA(probePath.c_str()));
        if (!localProbe) {
            error = "cannot load " + probePath + ": " + Win32ErrorText(::GetLastError());
            return false;
        }
        localStart = reinterpret_cast<std::uintptr_t>(::GetProcAddress(localProbe.Get(), kProbeStartExport));
        startOffset = localStart - reinterpret_cast<std::uintptr_t>(localProbe.Get());
    }
    if (localStart == 0) {
        error = probePath + " has no " + kProbeStartExport;
        return false;
    }

    TProbeStartBlock block{};
    block.Size = sizeof block;
    block.Flags = flags;
    std::memcpy(block.ProbePath, probePath.c_str(), probePath.size() + 1);
    block.UnwatchedEvent = remoteEvent;

    TRemoteMemory remoteBlock(process, sizeof block);
    if (!remoteBlock.Get()) {
        error = "cannot allocate memory in the process: " + Win32ErrorText(::GetLastError());
        return false;
    }
    SIZE_T written = 0;
    if (!::WriteProcessMemory(process, remoteBlock.Get(), &block, sizeof block, &written) || written != sizeof block) {
        error = "cannot write into the process: " + Win32ErrorText(::GetLastError());
        return false;
    }

    // kernel32 lies at the same address in every process of a session.
    auto* loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    char* remotePath = static_cast<char*>(remoteBlock.Get()) + offsetof(TProbeStartBlock, ProbePath);
    DWORD loaded = 0;
    if (!RunRemote(process, loadLibrary, remotePath, loaded, "LoadLibraryA", error))
        return false;
    const std::uintptr_t remoteModule = loaded ? RemoteModule(process, loaded, probePath) : 0;
    if (remoteModule == 0) {
        error = "the process could not load " + probePath;
        return false;
    }
    auto* remoteStart = reinterpret_cast<LPTHREAD_START_ROUTINE>(remoteModule + startOffset);
    if (!RunRemote(process, remoteStart, remoteBlock.Get(), startResult, kProbeStartExport, error))
        return false;
    if (startResult & (kStartBadBlock | kStartNoGuard)) {
        error = "the probe could not start in the process";
        return false;
    }
    // A guard with a gap is no guard: the program would run with a way around it.
    if (!GuardInFull(startResult)) {
        error = std::to_string(startResult & 0xFFFF) + " of the watched functions could not be hooked";
        return false;
    }
    return true;
}

}  // namespace tamo::probe
