#pragma once
// How the probe names what a call asks for: the access kind of a file call, the path of a registry key.
// The Win32 values are repeated here so that these rules build and are tested without windows.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "tamo/EventRecord.h"

namespace tamo {

namespace win32_values {
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kFileWriteData = 0x0002;
constexpr std::uint32_t kFileAppendData = 0x0004;
constexpr std::uint32_t kDelete = 0x00010000;
constexpr std::uint32_t kCreateNew = 1;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kOpenAlways = 4;
constexpr std::uint32_t kTruncateExisting = 5;
}  // namespace win32_values

// Write/Create when the call asks to write or may create or truncate the file, Read/Open otherwise.
TAccessKind FileAccessKind(std::uint32_t desiredAccess, std::uint32_t creationDisposition);

// The name of a predefined root key ("HKEY_CURRENT_USER" for 0x80000001), empty for any other handle.
std::string_view RegistryRootName(std::uint32_t keyHandle);

// `base` and `subKey` joined by one backslash; an empty or all-backslash sub key names `base` itself.
std::string JoinRegistryPath(std::string_view base, std::string_view subKey);

// A kernel key name ("\REGISTRY\USER\<sid>\Software\X") in the form that users know
// ("HKEY_CURRENT_USER\Software\X"). The class registrations under the machine's Software\Classes are
// named HKEY_CLASSES_ROOT, the current user's hive HKEY_CURRENT_USER; a name under no known root
// comes back unchanged. Prefixes are compared without regard to case, at whole key names.
std::string UserKeyPath(std::string_view kernelName, std::string_view userSid);

}  // namespace tamo
