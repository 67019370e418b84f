#pragma once
// An in-memory registry for tests and fuzzing: keys and value names match without regard to case, as
// the registry's do. Counts the keys it has open, can refuse keys and can fail fetches.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tamo/Registry.h"

namespace tamo {

class TMemoryHive final : public IRegistryApi {
public:
    struct Value {
        std::uint32_t type = kRegSz;
        std::vector<char> data;
    };

    // Paths are relative to the root, without a leading backslash ("CLSID\{...}\ProgID").
    void AddKey(TRegKey root, const std::string& path);
    void SetValue(TRegKey root, const std::string& path, const std::string& name, std::uint32_t type,
                  std::vector<char> data);
    // A REG_SZ value stored with its terminating NUL, as RegSetValueExA stores it.
    void SetString(TRegKey root, const std::string& path, const std::string& name, const std::string& text,
                   std::uint32_t type = kRegSz);
    void RemoveKey(TRegKey root, const std::string& path);
    void DenyKey(TRegKey root, const std::string& path);  // opening it fails with access denied
    void FailFetches(bool fail) { failFetches_ = fail; }  // every read with a buffer fails

    // Runs once, right after the next successful opening: lets a test change the hive mid-lookup.
    void OnNextOpen(std::function<void()> action) { onNextOpen_ = std::move(action); }

    long OpenKey(TRegKey root, const std::string& subKey, std::uint32_t access, TRegKey* key) override;
    long QueryValue(TRegKey key, const std::string& name, std::uint32_t* type, void* data,
                    std::uint32_t* size) override;
    long CloseKey(TRegKey key) override;

    int OpenKeyCount() const { return static_cast<int>(open_.size()); }
    int OpenCalls() const { return openCalls_; }
    const std::vector<std::uint32_t>& AccessRequested() const { return accessRequested_; }
    const std::vector<std::string>& PathsOpened() const { return pathsOpened_; }

private:
    static std::string Normalise(TRegKey root, const std::string& path);
    static std::string Lower(std::string text);

    std::map<std::string, std::map<std::string, Value>> keys_;  // by normalised path, then lower-case name
    std::set<std::string> denied_;
    std::map<TRegKey, std::string> open_;
    TRegKey nextHandle_ = 0x1000;
    bool failFetches_ = false;
    int openCalls_ = 0;
    std::vector<std::uint32_t> accessRequested_;
    std::vector<std::string> pathsOpened_;
    std::function<void()> onNextOpen_;
};

}  // namespace tamo
