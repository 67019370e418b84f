#pragma once
// The registry as the class-name lookup reaches it: RegOpenKeyExA, RegQueryValueExA, RegCloseKey.
#include "tamo/Registry.h"

namespace tamo {

class TWin32RegistryApi final : public tamo::IRegistryApi {
public:
    long OpenKey(tamo::TRegKey root, const std::string& subKey, std::uint32_t access, tamo::TRegKey* key) override;
    long QueryValue(tamo::TRegKey key, const std::string& name, std::uint32_t* type, void* data,
                    std::uint32_t* size) override;
    long CloseKey(tamo::TRegKey key) override;
};

}  // namespace tamo
