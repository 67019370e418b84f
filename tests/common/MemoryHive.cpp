#include "MemoryHive.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tamo {

std::string TMemoryHive::Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string TMemoryHive::Normalise(TRegKey root, const std::string& path) {
    // As the registry does: a trailing backslash names the same key.
    std::string key = Lower(path);
    if (!key.empty() && key.back() == '\\')
        key.pop_back();
    return std::to_string(root) + "\\" + key;
}

void TMemoryHive::AddKey(TRegKey root, const std::string& path) {
    keys_[Normalise(root, path)];
}

void TMemoryHive::SetValue(TRegKey root, const std::string& path, const std::string& name, std::uint32_t type,
                           std::vector<char> data) {
    keys_[Normalise(root, path)][Lower(name)] = Value{type, std::move(data)};
}

void TMemoryHive::SetString(TRegKey root, const std::string& path, const std::string& name, const std::string& text,
                            std::uint32_t type) {
    std::vector<char> data(text.begin(), text.end());
    data.push_back('\0');
    SetValue(root, path, name, type, std::move(data));
}

void TMemoryHive::RemoveKey(TRegKey root, const std::string& path) {
    keys_.erase(Normalise(root, path));
}

void TMemoryHive::DenyKey(TRegKey root, const std::string& path) {
    denied_.insert(Normalise(root, path));
}

long TMemoryHive::OpenKey(TRegKey root, const std::string& subKey, std::uint32_t access, TRegKey* key) {
    ++openCalls_;
    accessRequested_.push_back(access);
    pathsOpened_.push_back(subKey);
    const std::string normalised = Normalise(root, subKey);
    if (denied_.count(normalised))
        return kErrorAccessDenied;
    if (!keys_.count(normalised))
        return kErrorFileNotFound;
    *key = nextHandle_++;
    open_[*key] = normalised;
    if (onNextOpen_) {
        auto action = std::move(onNextOpen_);
        onNextOpen_ = nullptr;
        action();
    }
    return kErrorSuccess;
}

long TMemoryHive::QueryValue(TRegKey key, const std::string& name, std::uint32_t* type, void* data,
                             std::uint32_t* size) {
    const auto openKey = open_.find(key);
    if (openKey == open_.end())
        return 6;  // ERROR_INVALID_HANDLE
    const auto stored = keys_.find(openKey->second);
    if (stored == keys_.end())
        return kErrorFileNotFound;  // removed while open
    const auto value = stored->second.find(Lower(name));
    if (value == stored->second.end())
        return kErrorFileNotFound;
    const auto length = static_cast<std::uint32_t>(value->second.data.size());
    if (type)
        *type = value->second.type;
    if (data == nullptr) {
        if (size)
            *size = length;
        return kErrorSuccess;
    }
    if (failFetches_)
        return kErrorAccessDenied;
    if (size == nullptr || *size < length) {
        if (size)
            *size = length;
        return kErrorMoreData;
    }
    std::memcpy(data, value->second.data.data(), length);
    *size = length;
    return kErrorSuccess;
}

long TMemoryHive::CloseKey(TRegKey key) {
    return open_.erase(key) ? kErrorSuccess : 6;
}

}  // namespace tamo
