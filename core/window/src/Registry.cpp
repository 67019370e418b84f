#include "tamo/Registry.h"

#include <cstring>
#include <vector>

namespace tamo {

void TRegistry::SetRootKey(TRegKey root) {
    CloseKey();
    root_ = root;
}

bool TRegistry::OpenKey(std::string_view path) {
    CloseKey();
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    TRegKey key = 0;
    if (api_.OpenKey(root_, std::string(path), access_, &key) != kErrorSuccess)
        return false;
    key_ = key;
    return true;
}

void TRegistry::CloseKey() {
    if (key_ != 0) {
        api_.CloseKey(key_);
        key_ = 0;
    }
}

std::string TRegistry::ReadString(const std::string& name) {
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0;
    if (key_ == 0 || api_.QueryValue(key_, name, &type, nullptr, &size) != kErrorSuccess || size == 0)
        return {};

    const std::uint32_t capacity = size;
    std::vector<char> buffer(static_cast<std::size_t>(capacity) + 1, '\0');  // a NUL of its own behind the data
    if (api_.QueryValue(key_, name, &type, buffer.data(), &size) != kErrorSuccess)
        throw ERegistryException("Failed to get data for registry value '" + name + "'");
    if (type != kRegSz && type != kRegExpandSz)
        throw ERegistryException("Invalid data type for registry value '" + name + "'");

    if (size > capacity)
        size = capacity;
    const char* nul = static_cast<const char*>(std::memchr(buffer.data(), '\0', size));
    return std::string(buffer.data(), nul ? static_cast<std::size_t>(nul - buffer.data()) : size);
}

}  // namespace tamo
