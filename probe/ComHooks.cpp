// Object creation, code 11: the three ways to create an object from its class identifier, which live in
// combase.dll (ole32's exports only forward there), and the class factory that a program takes from an
// in-process server's DllGetClassObject itself, without COM.
#include <objbase.h>
#include <psapi.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HookEngine.h"

#include "Hooks.h"
#include "ProbeCall.h"
#include "tamo/ProbeText.h"
#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

decltype(&::CoGetClassObject) RealCoGetClassObject;
decltype(&::CoCreateInstance) RealCoCreateInstance;
decltype(&::CoCreateInstanceEx) RealCoCreateInstanceEx;

std::string ClassOf(REFCLSID clsid) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, &clsid, sizeof bytes);
    return ClassIdText(bytes);
}

template <typename TGuid>
bool AllowsCreation(TProbeCall& call, const TGuid* clsid) {
    if (!clsid)
        return true;  // the real call rejects it
    return call.Allows(ecCreateObject, 0, [&] { return ClassOf(*clsid); });
}

HRESULT WINAPI HookCoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID iid, void** object) {
    TProbeCall call;
    if (!AllowsCreation(call, &clsid)) {
        if (object)
            *object = nullptr;
        return E_ACCESSDENIED;
    }
    return RealCoGetClassObject(clsid, context, server, iid, object);
}

HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    TProbeCall call;
    if (!AllowsCreation(call, &clsid)) {
        if (object)
            *object = nullptr;
        return E_ACCESSDENIED;
    }
    return RealCoCreateInstance(clsid, outer, context, iid, object);
}

HRESULT WINAPI HookCoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* server, DWORD count,
                                      MULTI_QI* results) {
    TProbeCall call;
    if (!AllowsCreation(call, &clsid)) {
        for (DWORD i = 0; results && i < count; ++i) {
            results[i].pItf = nullptr;
            results[i].hr = E_ACCESSDENIED;
        }
        return E_ACCESSDENIED;
    }
    return RealCoCreateInstanceEx(clsid, outer, context, server, count, results);
}

// One detour per hooked server, each knowing its own real function; a process loads few servers.
constexpr std::size_t kServerSlots = 64;
using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

struct TServer {
    HMODULE Module;
    const std::uint8_t* Export;
};

std::array<TDllGetClassObject, kServerSlots> g_realGetClassObject;
std::vector<TServer>* g_servers;  // guarded by g_serversLock; never freed, like the hooks
CRITICAL_SECTION g_serversLock;
bool g_serversReady = false;

template <std::size_t Slot>
HRESULT STDAPICALLTYPE HookDllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    TProbeCall call;
    if (!AllowsCreation(call, &clsid)) {
        if (object)
            *object = nullptr;
        return E_ACCESSDENIED;
    }
    return g_realGetClassObject[Slot](clsid, iid, object);
}

template <std::size_t... Slots>
constexpr std::array<void*, kServerSlots> MakeDetours(std::index_sequence<Slots...>) {
    return {reinterpret_cast<void*>(&HookDllGetClassObject<Slots>)...};
}
const std::array<void*, kServerSlots> g_detours = MakeDetours(std::make_index_sequence<kServerSlots>());

// A server whose factory export cannot be hooked is named as the probe names the functions it could
// not hook at the start.
void SayServerNotWatched(HMODULE module, THookResult result, const std::string& why) {
    char path[MAX_PATH] = {};
    if (!::GetModuleFileNameA(module, path, sizeof path))
        path[0] = 0;
    const char* name = std::strrchr(path, '\\');
    SayNotWatched(std::string(name ? name + 1 : path) + "!DllGetClassObject (" + HookResultText(result) +
                  (why.empty() ? "" : ": " + why) + ")");
}

}  // namespace

void WatchClassFactories(HMODULE module) {
    if (!g_serversReady || !module)
        return;
    const auto* code =
        reinterpret_cast<const std::uint8_t*>(::GetProcAddress(module, "DllGetClassObject"));  // no system call
    if (!code)
        return;
    TCriticalSectionLock lock(g_serversLock);
    // The engine knows its hooks: a server hooked already (or whose export leads to one hooked already)
    // takes no slot; a module loaded again at the same place has its own code again and is hooked anew.
    const std::size_t slot = g_servers->size();
    if (slot >= kServerSlots)
        return;
    void* original = nullptr;
    std::string why;
    const THookResult result = InstallHook(const_cast<std::uint8_t*>(code), g_detours[slot], &original, &why);
    if (result == THookResult::AlreadyHooked)
        return;
    if (result != THookResult::Hooked) {
        SayServerNotWatched(module, result, why);
        return;
    }
    g_realGetClassObject[slot] = reinterpret_cast<TDllGetClassObject>(original);
    g_servers->push_back({module, code});
}

void WatchLoadedClassFactories() {
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!::EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &bytes))
        return;
    const DWORD count = bytes / sizeof(HMODULE);
    for (DWORD i = 0; i < count && i < 512; ++i) WatchClassFactories(modules[i]);
}

const TDetour kCoGetClassObjectDetour = DetourOf(HookCoGetClassObject, &RealCoGetClassObject);
const TDetour kCoCreateInstanceDetour = DetourOf(HookCoCreateInstance, &RealCoCreateInstance);
const TDetour kCoCreateInstanceExDetour = DetourOf(HookCoCreateInstanceEx, &RealCoCreateInstanceEx);

void PrepareComHooks() {
    ::InitializeCriticalSection(&g_serversLock);
    g_servers = new std::vector<TServer>;
    g_servers->reserve(kServerSlots);
    g_serversReady = true;
}

}  // namespace tamo::probe
