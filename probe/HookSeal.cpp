#include "HookSeal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <winternl.h>

#include "Hooks.h"
#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

// The jump that a hook writes and the bytes right behind it: putting back any of them undoes it.
constexpr std::size_t kSealBytes = 16;

struct TSeal {
    const std::uint8_t* Code;
    HMODULE Module;
    std::uint8_t Bytes[kSealBytes];
    std::string Name;
};

SRWLOCK g_sealLock = SRWLOCK_INIT;
std::vector<TSeal>* g_seals;  // never freed: hooks may run until the process ends
std::atomic<bool> g_broken{false};

// A server's hook is looked at only while its module is still mapped where it was. Asked of the memory
// itself, not of the loader: the loader's lock may be held by a thread that waits for the seals.
bool StillLoaded(const TSeal& seal) {
    if (!seal.Module)
        return true;
    MEMORY_BASIC_INFORMATION region{};
    return ::VirtualQuery(seal.Code, &region, sizeof region) == sizeof region && region.Type == MEM_IMAGE &&
           region.AllocationBase == seal.Module;
}

bool Holds(const TSeal& seal) {
    return std::memcmp(seal.Code, seal.Bytes, kSealBytes) == 0;
}

// The loader's word that a module goes (LdrRegisterDllNotification, ntdll's own types): sent before its
// image is unmapped. A module loaded again later, at the same place or another, is a fresh image that
// has none of the hooks written into the one before, and is hooked as any first load is.
struct TDllNotification {
    ULONG Flags;
    const UNICODE_STRING* FullDllName;
    const UNICODE_STRING* BaseDllName;
    void* DllBase;
    ULONG SizeOfImage;
};
using TDllNotificationFunction = VOID(NTAPI*)(ULONG reason, const TDllNotification* data, void* context);
using TLdrRegisterDllNotification = NTSTATUS(NTAPI*)(ULONG, TDllNotificationFunction, void*, void**);
constexpr ULONG kDllUnloaded = 2;

VOID NTAPI ModuleNotification(ULONG reason, const TDllNotification* data, void*) {
    if (reason == kDllUnloaded && data && data->DllBase)
        ForgetSealsOf(static_cast<HMODULE>(data->DllBase));
}

}  // namespace

void SealHook(const void* code, HMODULE module, std::string name) {
    TSeal seal{static_cast<const std::uint8_t*>(code), module, {}, std::move(name)};
    std::memcpy(seal.Bytes, code, kSealBytes);
    TSrwLock lock(g_sealLock, TLockMode::Exclusive);
    if (!g_seals)
        g_seals = new std::vector<TSeal>;
    for (TSeal& each : *g_seals) {
        if (each.Code == seal.Code) {
            each = std::move(seal);  // hooked again: a server loaded again at the same place
            return;
        }
    }
    g_seals->push_back(std::move(seal));
}

void ForgetSealsOf(HMODULE module) {
    TSrwLock lock(g_sealLock, TLockMode::Exclusive);
    if (!g_seals || !module)
        return;
    g_seals->erase(
        std::remove_if(g_seals->begin(), g_seals->end(), [module](const TSeal& seal) { return seal.Module == module; }),
        g_seals->end());
}

bool WatchUnloadedModules() {
    static void* cookie = nullptr;
    if (cookie)
        return true;
    const auto registerNotification = reinterpret_cast<TLdrRegisterDllNotification>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "LdrRegisterDllNotification")));
    return registerNotification && registerNotification(0, ModuleNotification, nullptr, &cookie) >= 0;
}

bool HookSealHolds() {
    if (g_broken.load())
        return false;
    std::string broken;
    {
        TSrwLock lock(g_sealLock, TLockMode::Shared);
        if (!g_seals)
            return true;
        for (const TSeal& seal : *g_seals) {
            if (StillLoaded(seal) && !Holds(seal)) {
                broken = seal.Name;
                break;
            }
        }
    }
    if (broken.empty())
        return true;
    if (!g_broken.exchange(true))
        ReportRefused("the probe's hook of " + broken +
                      " has been written over: every object creation of this program is refused from now on");
    return false;
}

bool HookSealHoldsAt(const void* code) {
    TSrwLock lock(g_sealLock, TLockMode::Shared);
    if (!g_seals)
        return false;
    for (const TSeal& seal : *g_seals)
        if (seal.Code == code)
            return StillLoaded(seal) && Holds(seal);
    return false;
}

}  // namespace tamo::probe
