#pragma once
// What the probe's system-call hooks make of a call: the kernel's names of files and keys in the form a
// user knows, and the access kind of what was asked for. The NT values are repeated here so that these
// rules build and are tested without windows.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "tamo/EventRecord.h"

namespace tamo {

namespace nt_values {
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
constexpr std::uint32_t kDelete = 0x00010000;
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint32_t kWriteOwner = 0x00080000;

constexpr std::uint32_t kFileReadData = 0x0001;  // FILE_LIST_DIRECTORY on a directory
constexpr std::uint32_t kFileWriteData = 0x0002;
constexpr std::uint32_t kFileAppendData = 0x0004;
constexpr std::uint32_t kFileWriteEa = 0x0010;
constexpr std::uint32_t kFileWriteAttributes = 0x0100;

// NtCreateFile's dispositions and options
constexpr std::uint32_t kFileSupersede = 0;
constexpr std::uint32_t kFileOpen = 1;
constexpr std::uint32_t kFileCreate = 2;
constexpr std::uint32_t kFileOpenIf = 3;
constexpr std::uint32_t kFileOverwrite = 4;
constexpr std::uint32_t kFileOverwriteIf = 5;
constexpr std::uint32_t kFileDirectoryFile = 0x0001;
constexpr std::uint32_t kFileDeleteOnClose = 0x1000;

constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
constexpr std::uint32_t kKeyCreateLink = 0x0020;
}  // namespace nt_values

// The Win32 form of a kernel file name: "\??\C:\x" is "C:\x", "\??\UNC\srv\share" is "\\srv\share",
// a named device "\??\CONIN$" is "\\.\CONIN$", "\Device\NamedPipe\p" is "\\.\pipe\p" and
// "\Device\Mup\srv\share" is "\\srv\share". A name of no known form comes back unchanged.
std::string Win32PathOfNtPath(std::string_view ntPath);

// True for the folder of named pipes or mail slots itself ("\\.\pipe\"), which WaitNamedPipe and
// the like open to wait on a pipe, not to reach one.
bool IsPipeFolder(std::string_view win32Path);

// `name` as it is resolved against the open directory or key named `base`: joined by one backslash;
// an empty `name` names `base` itself.
std::string JoinObjectPath(std::string_view base, std::string_view name);

// The folder or key that holds `path`: everything before its last backslash ("C:\a\b" gives "C:\a").
std::string_view ParentPath(std::string_view path);

// A kernel key name in the form users know. `userKey` is the kernel's name of the current user's own
// hive ("\REGISTRY\USER\S-1-5-21-..."): it and its class registrations are HKEY_CURRENT_USER and
// HKEY_CLASSES_ROOT, the machine's class registrations are HKEY_CLASSES_ROOT, the rest of
// \REGISTRY\MACHINE and \REGISTRY\USER are HKEY_LOCAL_MACHINE and HKEY_USERS. Prefixes are compared
// without regard to case, at whole key names; a name under no known root comes back unchanged.
std::string RegistryPathOfNtKey(std::string_view kernelName, std::string_view userKey);

// True when `path` (as RegistryPathOfNtKey gives it) is one of the predefined root keys themselves,
// which the system opens on the program's behalf before any key under them.
bool IsRegistryRoot(std::string_view path);

// What opening or creating a file asks for. Delete when it is deleted on close or only the right to
// delete is asked; Write/Create when it may write data, attributes or security, or may create,
// replace or truncate the file; Read/Open otherwise.
TAccessKind NtFileAccessKind(std::uint32_t desiredAccess, std::uint32_t disposition, std::uint32_t options);

// True for an opening that only lists a directory: it is reported at the listing, as Enum.
bool IsDirectoryListingOpen(std::uint32_t desiredAccess, std::uint32_t disposition, std::uint32_t options);

// What opening a key asks for: Write/Create with any right to change it or create under it (the
// generic and maximum rights included), Delete with the right to delete it alone, Read/Open otherwise.
// A creation of a key is always Write/Create; that is the caller's to say.
TAccessKind NtKeyAccessKind(std::uint32_t desiredAccess);

}  // namespace tamo
