// Object creation, code 11: the three ways to create an object from its class identifier. All three live
// in combase.dll; ole32's exports only forward there.
#include <objbase.h>

#include <cstring>

#include "Hooks.h"
#include "ProbeCall.h"
#include "tamo/ProbeText.h"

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

}  // namespace

void AddComHooks(std::vector<THookSpec>& hooks) {
    hooks.push_back({"combase.dll", "CoGetClassObject", reinterpret_cast<void*>(HookCoGetClassObject),
                     reinterpret_cast<void**>(&RealCoGetClassObject)});
    hooks.push_back({"combase.dll", "CoCreateInstance", reinterpret_cast<void*>(HookCoCreateInstance),
                     reinterpret_cast<void**>(&RealCoCreateInstance)});
    hooks.push_back({"combase.dll", "CoCreateInstanceEx", reinterpret_cast<void*>(HookCoCreateInstanceEx),
                     reinterpret_cast<void**>(&RealCoCreateInstanceEx)});
}

}  // namespace tamo::probe
