#include "tamo/NtNames.h"

#include <cctype>

#include "tamo/TextFormat.h"

namespace tamo {
namespace {

// A prefix that ends at a whole name: "\Software" is a prefix of "\Software\X", not of "\SoftwareX".
bool StartsWithName(std::string_view text, std::string_view prefix) {
    return StartsWithIgnoringCase(text, prefix) && (text.size() == prefix.size() || text[prefix.size()] == '\\');
}

bool IsDriveLetter(std::string_view text) {
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
           (text.size() == 2 || text[2] == '\\');
}

constexpr std::string_view kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

}  // namespace

std::string Win32PathOfNtPath(std::string_view ntPath) {
    struct TForm {
        std::string_view Prefix;
        std::string_view Win32;
    };
    // Longer prefixes first where one lies inside another.
    static constexpr TForm kDevices[] = {
        {"\\Device\\NamedPipe", "\\\\.\\pipe"},
        {"\\Device\\Mailslot", "\\\\.\\mailslot"},
        {"\\Device\\Mup", "\\"},
        {"\\Device\\LanmanRedirector", "\\"},
    };
    for (const TForm& form : kDevices) {
        if (StartsWithName(ntPath, form.Prefix))
            return std::string(form.Win32) + std::string(ntPath.substr(form.Prefix.size()));
    }
    // The folder of DOS device names, under its three spellings.
    static constexpr std::string_view kDosDevices[] = {"\\??\\", "\\DosDevices\\", "\\GLOBAL??\\"};
    for (std::string_view prefix : kDosDevices) {
        if (!StartsWithIgnoringCase(ntPath, prefix))
            continue;
        const std::string_view rest = ntPath.substr(prefix.size());
        if (IsDriveLetter(rest))
            return std::string(rest);
        if (StartsWithName(rest, "UNC"))
            return "\\" + std::string(rest.substr(3));
        return "\\\\.\\" + std::string(rest);
    }
    return std::string(ntPath);
}

bool IsPipeFolder(std::string_view win32Path) {
    while (!win32Path.empty() && win32Path.back() == '\\') win32Path.remove_suffix(1);
    return EqualsIgnoringCase(win32Path, "\\\\.\\pipe") || EqualsIgnoringCase(win32Path, "\\\\.\\mailslot");
}

std::string JoinObjectPath(std::string_view base, std::string_view name) {
    while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    while (!name.empty() && !base.empty() && base.back() == '\\') base.remove_suffix(1);
    std::string path(base);
    if (!name.empty()) {
        path += '\\';
        path += name;
    }
    return path;
}

std::string_view ParentPath(std::string_view path) {
    const std::size_t slash = path.find_last_of('\\');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string RegistryPathOfNtKey(std::string_view kernelName, std::string_view userKey) {
    struct TRoot {
        std::string Prefix;
        std::string_view Name;
    };
    const std::string user(userKey);
    // Longest prefixes first: the classes and the user's own hive lie inside the wider roots.
    const TRoot roots[] = {
        {user.empty() ? std::string() : user + "_Classes", "HKEY_CLASSES_ROOT"},
        {user.empty() ? std::string() : user + "\\Software\\Classes", "HKEY_CLASSES_ROOT"},
        {"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES", "HKEY_CLASSES_ROOT"},
        {user, "HKEY_CURRENT_USER"},
        {"\\REGISTRY\\MACHINE", "HKEY_LOCAL_MACHINE"},
        {"\\REGISTRY\\USER", "HKEY_USERS"},
    };
    for (const TRoot& root : roots) {
        if (!root.Prefix.empty() && StartsWithName(kernelName, root.Prefix))
            return std::string(root.Name) + std::string(kernelName.substr(root.Prefix.size()));
    }
    return std::string(kernelName);
}

bool IsRegistryRoot(std::string_view path) {
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    for (std::string_view root : kRoots) {
        if (EqualsIgnoringCase(path, root))
            return true;
    }
    return false;
}

TAccessKind NtFileAccessKind(std::uint32_t desiredAccess, std::uint32_t disposition, std::uint32_t options) {
    using namespace nt_values;
    constexpr std::uint32_t kChanging = kGenericWrite | kGenericAll | kMaximumAllowed | kFileWriteData |
                                        kFileAppendData | kFileWriteEa | kFileWriteAttributes | kWriteDac | kWriteOwner;
    if (options & kFileDeleteOnClose)
        return akDelete;
    if (desiredAccess & kChanging)
        return akWriteCreate;
    switch (disposition) {
        case kFileSupersede:
        case kFileCreate:
        case kFileOpenIf:  // creates the file when it is missing
        case kFileOverwrite:
        case kFileOverwriteIf: return akWriteCreate;
        default: break;
    }
    return desiredAccess & kDelete ? akDelete : akReadOpen;
}

bool IsDirectoryListingOpen(std::uint32_t desiredAccess, std::uint32_t disposition, std::uint32_t options) {
    using namespace nt_values;
    return (options & kFileDirectoryFile) && (desiredAccess & kFileReadData) && disposition == kFileOpen &&
           NtFileAccessKind(desiredAccess, disposition, options) == akReadOpen;
}

TAccessKind NtKeyAccessKind(std::uint32_t desiredAccess) {
    using namespace nt_values;
    constexpr std::uint32_t kChanging = kGenericWrite | kGenericAll | kMaximumAllowed | kKeySetValue |
                                        kKeyCreateSubKey | kKeyCreateLink | kWriteDac | kWriteOwner;
    if (desiredAccess & kChanging)
        return akWriteCreate;
    return desiredAccess & kDelete ? akDelete : akReadOpen;
}

}  // namespace tamo
