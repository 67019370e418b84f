#pragma once
// The registry class that class-name lookups use, over a narrow interface to the registry itself:
// the real Win32 calls in the program, an in-memory hive in the tests.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamo {

using TRegKey = std::uintptr_t;

// The values Win32 gives these, so a realisation can pass them straight on.
constexpr TRegKey kHkeyClassesRoot = 0x80000000u;
constexpr TRegKey kHkeyCurrentUser = 0x80000001u;
constexpr std::uint32_t kKeyRead = 0x20019;
constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorMoreData = 234;
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;

class IRegistryApi {
public:
    virtual ~IRegistryApi() = default;
    // RegOpenKeyExA: opens an existing key; never creates one.
    virtual long OpenKey(TRegKey root, const std::string& subKey, std::uint32_t access, TRegKey* key) = 0;
    // RegQueryValueExA: with data null, gives the type and size only.
    virtual long QueryValue(TRegKey key, const std::string& name, std::uint32_t* type, void* data,
                            std::uint32_t* size) = 0;
    virtual long CloseKey(TRegKey key) = 0;
};

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One object per lookup; holds at most one open key and closes it on every way out.
class TRegistry {
public:
    explicit TRegistry(IRegistryApi& api, std::uint32_t access = kKeyRead) : api_(api), access_(access) {}
    ~TRegistry() { CloseKey(); }
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // The root key that paths start from: HKEY_CURRENT_USER until set.
    void SetRootKey(TRegKey root);

    // Opens an existing key below the root key; a leading backslash is dropped. Closes the key that
    // was open first. False, with nothing raised, for any failure.
    bool OpenKey(std::string_view path);
    void CloseKey();

    // The named value of the open key as text: empty when it is missing or has no data; a registry
    // error when its data cannot be fetched or is not text.
    std::string ReadString(const std::string& name);

private:
    IRegistryApi& api_;
    std::uint32_t access_;
    TRegKey root_ = kHkeyCurrentUser;
    TRegKey key_ = 0;
};

}  // namespace tamo
