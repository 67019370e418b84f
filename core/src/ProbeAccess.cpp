#include "tamo/ProbeAccess.h"

#include <cctype>

namespace tamo {
namespace {

bool StartsWithKey(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return text.size() == prefix.size() || text[prefix.size()] == '\\';  // "\Software" must not match "\SoftwareX"
}

}  // namespace

TAccessKind FileAccessKind(std::uint32_t desiredAccess, std::uint32_t creationDisposition) {
    using namespace win32_values;
    constexpr std::uint32_t kWriting = kGenericWrite | kGenericAll | kFileWriteData | kFileAppendData;
    if (desiredAccess & kWriting)
        return akWriteCreate;
    switch (creationDisposition) {
        case kCreateNew:
        case kCreateAlways:
        case kOpenAlways:  // creates the file when it is missing
        case kTruncateExisting: return akWriteCreate;
        default: return akReadOpen;
    }
}

std::string_view RegistryRootName(std::uint32_t keyHandle) {
    switch (keyHandle) {
        case 0x80000000: return "HKEY_CLASSES_ROOT";
        case 0x80000001: return "HKEY_CURRENT_USER";
        case 0x80000002: return "HKEY_LOCAL_MACHINE";
        case 0x80000003: return "HKEY_USERS";
        case 0x80000004: return "HKEY_PERFORMANCE_DATA";
        case 0x80000005: return "HKEY_CURRENT_CONFIG";
        case 0x80000006: return "HKEY_DYN_DATA";
        default: return {};
    }
}

std::string JoinRegistryPath(std::string_view base, std::string_view subKey) {
    while (!subKey.empty() && subKey.front() == '\\') subKey.remove_prefix(1);
    std::string path(base);
    if (!subKey.empty()) {
        path += '\\';
        path += subKey;
    }
    return path;
}

std::string UserKeyPath(std::string_view kernelName, std::string_view userSid) {
    struct TRoot {
        std::string Prefix;
        std::string_view Name;
    };
    // Longest prefixes first: the classes and the user's own hive lie inside the wider roots.
    const TRoot roots[] = {
        {"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES", "HKEY_CLASSES_ROOT"},
        {userSid.empty() ? std::string() : "\\REGISTRY\\USER\\" + std::string(userSid), "HKEY_CURRENT_USER"},
        {"\\REGISTRY\\MACHINE", "HKEY_LOCAL_MACHINE"},
        {"\\REGISTRY\\USER", "HKEY_USERS"},
    };
    for (const TRoot& root : roots) {
        if (!root.Prefix.empty() && StartsWithKey(kernelName, root.Prefix))
            return std::string(root.Name) + std::string(kernelName.substr(root.Prefix.size()));
    }
    return std::string(kernelName);
}

}  // namespace tamo
