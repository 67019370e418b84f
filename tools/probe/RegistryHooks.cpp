// Registry keys (code 14) and values (code 15). kernelbase.dll implements the calls; advapi32's exports
// either jump there or call them.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Hooks.h"
#include "ProbeCall.h"
#include "tamo/ProbeAccess.h"
#include "tamo/base/Security.h"

namespace tamo::probe {
namespace {

decltype(&::RegOpenKeyExA) RealRegOpenKeyExA;
decltype(&::RegOpenKeyExW) RealRegOpenKeyExW;
decltype(&::RegCreateKeyExA) RealRegCreateKeyExA;
decltype(&::RegCreateKeyExW) RealRegCreateKeyExW;
decltype(&::RegEnumKeyExA) RealRegEnumKeyExA;
decltype(&::RegEnumKeyExW) RealRegEnumKeyExW;
decltype(&::RegDeleteKeyExA) RealRegDeleteKeyExA;
decltype(&::RegDeleteKeyExW) RealRegDeleteKeyExW;
decltype(&::RegQueryValueExA) RealRegQueryValueExA;
decltype(&::RegQueryValueExW) RealRegQueryValueExW;
decltype(&::RegSetValueExA) RealRegSetValueExA;
decltype(&::RegSetValueExW) RealRegSetValueExW;
decltype(&::RegEnumValueA) RealRegEnumValueA;
decltype(&::RegEnumValueW) RealRegEnumValueW;
decltype(&::RegDeleteValueA) RealRegDeleteValueA;
decltype(&::RegDeleteValueW) RealRegDeleteValueW;

// The kernel's name of an open key, "\REGISTRY\USER\<sid>\Software\...".
using TNtQueryKey = LONG(WINAPI*)(HANDLE key, int informationClass, void* information, ULONG length, ULONG* needed);
constexpr int kKeyNameInformation = 3;
TNtQueryKey gNtQueryKey;
std::string gUserSid;

std::string KeyPath(HKEY key) {
    const std::string_view root = RegistryRootName(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)));
    if (!root.empty())
        return std::string(root);
    if (!gNtQueryKey)
        return {};
    ULONG needed = 0;
    std::vector<unsigned char> buffer(1024);
    LONG status = gNtQueryKey(key, kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status < 0 && needed > buffer.size()) {
        buffer.resize(needed);
        status = gNtQueryKey(key, kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    }
    if (status < 0)
        return "(unknown key)";
    // KEY_NAME_INFORMATION: a byte count, then the name without a NUL.
    ULONG bytes = 0;
    std::memcpy(&bytes, buffer.data(), sizeof bytes);
    bytes = std::min<ULONG>(bytes, static_cast<ULONG>(buffer.size() - sizeof bytes));
    const auto* name = reinterpret_cast<const wchar_t*>(buffer.data() + sizeof bytes);
    return UserKeyPath(Narrow(name, bytes / sizeof(wchar_t)), gUserSid);
}

std::string KeyPath(HKEY key, const std::string& subKey) {
    return JoinRegistryPath(KeyPath(key), subKey);
}
std::string ValuePath(HKEY key, const std::string& name) {
    return KeyPath(key) + "\\" + name;
}

std::string Text(const wchar_t* text) {
    return Narrow(text);
}
std::string Text(const char* text) {
    return probe::Text(text);
}

template <typename TChar>
bool AllowsKey(TProbeCall& call, std::uint32_t accessKind, HKEY key, const TChar* subKey) {
    return call.Allows(ecRegKey, accessKind, [&] { return KeyPath(key, Text(subKey)); });
}

template <typename TChar>
bool AllowsValue(TProbeCall& call, std::uint32_t accessKind, HKEY key, const TChar* name) {
    return call.Allows(ecRegValue, accessKind, [&] { return ValuePath(key, Text(name)); });
}

void NoKey(PHKEY result) {
    if (result)
        *result = nullptr;
}

LSTATUS WINAPI HookRegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
    TProbeCall call;
    if (!AllowsKey(call, akReadOpen, key, subKey))
        return NoKey(result), ERROR_ACCESS_DENIED;
    return RealRegOpenKeyExA(key, subKey, options, sam, result);
}

LSTATUS WINAPI HookRegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
    TProbeCall call;
    if (!AllowsKey(call, akReadOpen, key, subKey))
        return NoKey(result), ERROR_ACCESS_DENIED;
    return RealRegOpenKeyExW(key, subKey, options, sam, result);
}

LSTATUS WINAPI HookRegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM sam,
                                   const LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    TProbeCall call;
    if (!AllowsKey(call, akWriteCreate, key, subKey))
        return NoKey(result), ERROR_ACCESS_DENIED;
    return RealRegCreateKeyExA(key, subKey, reserved, keyClass, options, sam, security, result, disposition);
}

LSTATUS WINAPI HookRegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM sam,
                                   const LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    TProbeCall call;
    if (!AllowsKey(call, akWriteCreate, key, subKey))
        return NoKey(result), ERROR_ACCESS_DENIED;
    return RealRegCreateKeyExW(key, subKey, reserved, keyClass, options, sam, security, result, disposition);
}

LSTATUS WINAPI HookRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                                 LPSTR keyClass, LPDWORD classLength, PFILETIME written) {
    TProbeCall call;
    if (!AllowsKey(call, akEnum, key, static_cast<const char*>(nullptr)))
        return ERROR_ACCESS_DENIED;
    return RealRegEnumKeyExA(key, index, name, nameLength, reserved, keyClass, classLength, written);
}

LSTATUS WINAPI HookRegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                 LPWSTR keyClass, LPDWORD classLength, PFILETIME written) {
    TProbeCall call;
    if (!AllowsKey(call, akEnum, key, static_cast<const char*>(nullptr)))
        return ERROR_ACCESS_DENIED;
    return RealRegEnumKeyExW(key, index, name, nameLength, reserved, keyClass, classLength, written);
}

LSTATUS WINAPI HookRegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM sam, DWORD reserved) {
    TProbeCall call;
    if (!AllowsKey(call, akDelete, key, subKey))
        return ERROR_ACCESS_DENIED;
    return RealRegDeleteKeyExA(key, subKey, sam, reserved);
}

LSTATUS WINAPI HookRegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM sam, DWORD reserved) {
    TProbeCall call;
    if (!AllowsKey(call, akDelete, key, subKey))
        return ERROR_ACCESS_DENIED;
    return RealRegDeleteKeyExW(key, subKey, sam, reserved);
}

LSTATUS WINAPI HookRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD dataLength) {
    TProbeCall call;
    if (!AllowsValue(call, akReadOpen, key, name))
        return ERROR_ACCESS_DENIED;
    return RealRegQueryValueExA(key, name, reserved, type, data, dataLength);
}

LSTATUS WINAPI HookRegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD dataLength) {
    TProbeCall call;
    if (!AllowsValue(call, akReadOpen, key, name))
        return ERROR_ACCESS_DENIED;
    return RealRegQueryValueExW(key, name, reserved, type, data, dataLength);
}

LSTATUS WINAPI HookRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD dataLength) {
    TProbeCall call;
    if (!AllowsValue(call, akWriteCreate, key, name))
        return ERROR_ACCESS_DENIED;
    return RealRegSetValueExA(key, name, reserved, type, data, dataLength);
}

LSTATUS WINAPI HookRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD dataLength) {
    TProbeCall call;
    if (!AllowsValue(call, akWriteCreate, key, name))
        return ERROR_ACCESS_DENIED;
    return RealRegSetValueExW(key, name, reserved, type, data, dataLength);
}

LSTATUS WINAPI HookRegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD dataLength) {
    TProbeCall call;
    if (!call.Allows(ecRegValue, akEnum, [&] { return KeyPath(key); }))
        return ERROR_ACCESS_DENIED;
    return RealRegEnumValueA(key, index, name, nameLength, reserved, type, data, dataLength);
}

LSTATUS WINAPI HookRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD dataLength) {
    TProbeCall call;
    if (!call.Allows(ecRegValue, akEnum, [&] { return KeyPath(key); }))
        return ERROR_ACCESS_DENIED;
    return RealRegEnumValueW(key, index, name, nameLength, reserved, type, data, dataLength);
}

LSTATUS WINAPI HookRegDeleteValueA(HKEY key, LPCSTR name) {
    TProbeCall call;
    if (!AllowsValue(call, akDelete, key, name))
        return ERROR_ACCESS_DENIED;
    return RealRegDeleteValueA(key, name);
}

LSTATUS WINAPI HookRegDeleteValueW(HKEY key, LPCWSTR name) {
    TProbeCall call;
    if (!AllowsValue(call, akDelete, key, name))
        return ERROR_ACCESS_DENIED;
    return RealRegDeleteValueW(key, name);
}

template <typename T>
void Add(std::vector<THookSpec>& hooks, const char* name, T detour, T* original) {
    hooks.push_back({"kernelbase.dll", name, reinterpret_cast<void*>(detour), reinterpret_cast<void**>(original)});
}

}  // namespace

void AddRegistryHooks(std::vector<THookSpec>& hooks) {
    gNtQueryKey = reinterpret_cast<TNtQueryKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryKey")));
    std::string error;
    if (const auto sid = UserSidOfCurrentProcess(error)) {
        if (const auto text = SidText(*sid, error))
            gUserSid = *text;
    }
    Add(hooks, "RegOpenKeyExA", HookRegOpenKeyExA, &RealRegOpenKeyExA);
    Add(hooks, "RegOpenKeyExW", HookRegOpenKeyExW, &RealRegOpenKeyExW);
    Add(hooks, "RegCreateKeyExA", HookRegCreateKeyExA, &RealRegCreateKeyExA);
    Add(hooks, "RegCreateKeyExW", HookRegCreateKeyExW, &RealRegCreateKeyExW);
    Add(hooks, "RegEnumKeyExA", HookRegEnumKeyExA, &RealRegEnumKeyExA);
    Add(hooks, "RegEnumKeyExW", HookRegEnumKeyExW, &RealRegEnumKeyExW);
    Add(hooks, "RegDeleteKeyExA", HookRegDeleteKeyExA, &RealRegDeleteKeyExA);
    Add(hooks, "RegDeleteKeyExW", HookRegDeleteKeyExW, &RealRegDeleteKeyExW);
    Add(hooks, "RegQueryValueExA", HookRegQueryValueExA, &RealRegQueryValueExA);
    Add(hooks, "RegQueryValueExW", HookRegQueryValueExW, &RealRegQueryValueExW);
    Add(hooks, "RegSetValueExA", HookRegSetValueExA, &RealRegSetValueExA);
    Add(hooks, "RegSetValueExW", HookRegSetValueExW, &RealRegSetValueExW);
    Add(hooks, "RegEnumValueA", HookRegEnumValueA, &RealRegEnumValueA);
    Add(hooks, "RegEnumValueW", HookRegEnumValueW, &RealRegEnumValueW);
    Add(hooks, "RegDeleteValueA", HookRegDeleteValueA, &RealRegDeleteValueA);
    Add(hooks, "RegDeleteValueW", HookRegDeleteValueW, &RealRegDeleteValueW);
}

}  // namespace tamo::probe
