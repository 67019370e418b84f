#include "tamo/base/Win32Registry.h"

#include <windows.h>

namespace tamo {

long TWin32RegistryApi::OpenKey(tamo::TRegKey root, const std::string& subKey, std::uint32_t access,
                                tamo::TRegKey* key) {
    HKEY opened = nullptr;
    const LONG result =
        ::RegOpenKeyExA(reinterpret_cast<HKEY>(root), subKey.c_str(), 0, static_cast<REGSAM>(access), &opened);
    if (result == ERROR_SUCCESS)
        *key = reinterpret_cast<tamo::TRegKey>(opened);
    return result;
}

long TWin32RegistryApi::QueryValue(tamo::TRegKey key, const std::string& name, std::uint32_t* type, void* data,
                                   std::uint32_t* size) {
    DWORD valueType = 0;
    DWORD valueSize = size ? *size : 0;
    const LONG result = ::RegQueryValueExA(reinterpret_cast<HKEY>(key), name.c_str(), nullptr, &valueType,
                                           static_cast<BYTE*>(data), size ? &valueSize : nullptr);
    if (type)
        *type = valueType;
    if (size)
        *size = valueSize;
    return result;
}

long TWin32RegistryApi::CloseKey(tamo::TRegKey key) {
    return ::RegCloseKey(reinterpret_cast<HKEY>(key));
}

}  // namespace tamo
