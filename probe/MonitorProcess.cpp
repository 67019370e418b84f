#include "MonitorProcess.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"
#include "tamo/wire/MonitorIdentity.h"

namespace tamo::probe {
namespace {

std::atomic<bool> g_candidate{false};
std::atomic<bool> g_thisIsMonitor{false};

bool ImageImportsMonitorLibrary(HMODULE module) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    if (!base)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return false;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0)
        return false;
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry)
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), kMonitorLibrary) == 0)
            return true;
    return false;
}

bool LooksUpMonitor(DWORD processId) {
    return MonitorProcessId() == processId;
}

constexpr ULONGLONG kRememberMs = 2000;
constexpr std::size_t kRemembered = 16;

struct TKnownProcess {
    DWORD Id = 0;
    bool Monitor = false;
    ULONGLONG Since = 0;
};

SRWLOCK g_knownLock = SRWLOCK_INIT;
TKnownProcess g_known[kRemembered];
std::size_t g_nextKnown = 0;

}  // namespace

bool IsMonitorLibrary(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD length = module ? ::GetModuleFileNameA(module, path, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH)
        return false;
    const char* name = std::strrchr(path, '\\');
    return lstrcmpiA(name ? name + 1 : path, kMonitorLibrary) == 0;
}

// Asked of the modules loaded, not with GetModuleHandle: for a name that is not loaded the loader
// searches the program's path for the file, a millisecond under Wine at every start.
bool ImportsMonitorLibrary() {
    HMODULE modules[512];
    DWORD needed = 0;
    if (::K32EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &needed)) {
        const DWORD count = (needed < sizeof modules ? needed : sizeof modules) / sizeof(HMODULE);
        for (DWORD i = 0; i < count; ++i)
            if (IsMonitorLibrary(modules[i]))
                return true;
    }
    return ImageImportsMonitorLibrary(::GetModuleHandleA(nullptr));
}

void NoteMonitorCandidate() {
    g_candidate = true;
}

bool IsThisProcessTheMonitor() {
    if (g_thisIsMonitor.load())
        return true;
    if (!g_candidate.load() || MonitorClaimHolder() != ::GetCurrentProcessId())
        return false;
    g_thisIsMonitor = true;
    return true;
}

bool IsMonitorProcess(DWORD processId) {
    if (processId == 0 || processId == ::GetCurrentProcessId())
        return false;
    const ULONGLONG now = ::GetTickCount64();
    {
        TSrwLock lock(g_knownLock, TLockMode::Shared);
        for (const TKnownProcess& known : g_known)
            if (known.Id == processId && now - known.Since < kRememberMs)
                return known.Monitor;
    }
    const bool monitor = LooksUpMonitor(processId);
    TSrwLock lock(g_knownLock, TLockMode::Exclusive);
    g_known[g_nextKnown] = {processId, monitor, now};
    g_nextKnown = (g_nextKnown + 1) % kRemembered;
    return monitor;
}

DWORD ProcessOfThread(DWORD threadId) {
    if (const TUniqueKernelHandle thread{::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId)})
        return ::GetProcessIdOfThread(thread.Get());
    // A thread that keeps others from asking is found in the system's list of threads.
    const TUniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
        if (entry.th32ThreadID == threadId)
            return entry.th32OwnerProcessID;
    return 0;
}

}  // namespace tamo::probe
