// Registry keys (code 14) and values (code 15), where every registry call of the program meets: the
// system calls of ntdll that create, open, query, enumerate, rename and delete keys and values.
#include <algorithm>
#include <cstring>

#include "NtNamesTable.h"
#include "OwnGroundGuard.h"
#include "ProbeCall.h"
#include "ProgramMemory.h"
#include "tamo/NtNames.h"

namespace tamo::probe {
namespace {

constexpr int kKeyNameInformation = 3;
constexpr std::uint32_t kValuesListed = 0x100000;  // beside the access kinds in THandleEntry::Asked
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);

using TNtCreateKey = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PUNICODE_STRING, ULONG, PULONG);
using TNtOpenKey = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using TNtOpenKeyEx = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG);
using TNtSetValueKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, ULONG, ULONG, PVOID, ULONG);
using TNtQueryValueKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, int, PVOID, ULONG, PULONG);
using TNtDeleteValueKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING);
using TNtDeleteKey = NTSTATUS(NTAPI*)(HANDLE);
using TNtEnumerateKey = NTSTATUS(NTAPI*)(HANDLE, ULONG, int, PVOID, ULONG, PULONG);
using TNtRenameKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING);
using TNtQueryKey = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
using TRtlFormatCurrentUserKeyPath = NTSTATUS(NTAPI*)(PUNICODE_STRING);
using TRtlFreeUnicodeString = VOID(NTAPI*)(PUNICODE_STRING);

TNtCreateKey RealNtCreateKey;
TNtOpenKey RealNtOpenKey;
TNtOpenKeyEx RealNtOpenKeyEx;
TNtSetValueKey RealNtSetValueKey;
TNtQueryValueKey RealNtQueryValueKey;
TNtDeleteValueKey RealNtDeleteValueKey;
TNtDeleteKey RealNtDeleteKey;
TNtEnumerateKey RealNtEnumerateKey;
TNtEnumerateKey RealNtEnumerateValueKey;
TNtRenameKey RealNtRenameKey;
TNtQueryKey RealNtQueryKey;
TNtQueryKey g_ntQueryKey;  // the export itself, for names asked before the hooks are in place

std::string g_userKey;  // "\REGISTRY\USER\<sid>", the kernel's name of HKEY_CURRENT_USER

// The last query of this thread that the system answered "buffer too small": the same query again is
// the caller's second try with a larger buffer, not a second action.
DWORD g_retrySlot = TLS_OUT_OF_INDEXES;

// A name that cannot be read counts as none: the system fails that query anyway.
std::uintptr_t QueryMark(HANDLE key, std::uint32_t kind, const UNICODE_STRING* name, ULONG index) {
    std::uintptr_t mark = reinterpret_cast<std::uintptr_t>(key) * 31 + kind;
    mark = mark * 31 + index;
    if (name) {
        for (const char16_t each : ReadString(name).Text) mark = mark * 31 + each;
    }
    return mark | 1;  // never null
}

bool IsRetry(std::uintptr_t mark) {
    const DWORD error = ::GetLastError();
    const bool retry = g_retrySlot != TLS_OUT_OF_INDEXES && ::TlsGetValue(g_retrySlot) == reinterpret_cast<void*>(mark);
    ::SetLastError(error);
    return retry;
}

void NoteOutcome(std::uintptr_t mark, NTSTATUS status) {
    if (g_retrySlot == TLS_OUT_OF_INDEXES)
        return;
    const DWORD error = ::GetLastError();
    const bool tooSmall = status == kStatusBufferOverflow || status == kStatusBufferTooSmall;
    ::TlsSetValue(g_retrySlot, tooSmall ? reinterpret_cast<void*>(mark) : nullptr);
    ::SetLastError(error);
}

// The name of a key handle that the probe did not see opened (HKEY_CURRENT_USER's, opened by the system
// before the probe): asked of the system once, then remembered like one it saw opened, until closed.
std::string QueriedKeyName(HANDLE key) {
    const TNtQueryKey query = RealNtQueryKey ? RealNtQueryKey : g_ntQueryKey;  // never the hook
    if (!query || !key)
        return {};
    alignas(ULONG) unsigned char buffer[2048];
    ULONG needed = 0;
    if (query(key, kKeyNameInformation, buffer, sizeof buffer - sizeof(wchar_t), &needed) < 0)
        return {};
    // KEY_NAME_INFORMATION: a byte count, then the name without a NUL.
    ULONG bytes = 0;
    std::memcpy(&bytes, buffer, sizeof bytes);
    bytes = std::min<ULONG>(bytes, sizeof buffer - sizeof bytes);
    std::string name = RegistryPathOfNtKey(
        Narrow(reinterpret_cast<const wchar_t*>(buffer + sizeof bytes), bytes / sizeof(wchar_t)), g_userKey);
    if (!name.empty())
        RememberHandle(key, THandleKind::Key, name, 0);
    return name;
}

std::string KeyHandleName(HANDLE key) {
    THandleEntry entry;
    return FindHandle(key, entry) ? entry.Name : QueriedKeyName(key);
}

// Throws EUnreadableArgument when the attributes or their name cannot be read.
std::string KeyNameOf(const OBJECT_ATTRIBUTES* attributes) {
    const TObjectAttributes read = ReadAttributes(attributes);
    if (read.Result == TArgumentRead::Unreadable)
        throw EUnreadableArgument{};
    const std::string name = NarrowText(read.Name);
    if (!read.RootDirectory)
        return RegistryPathOfNtKey(name, g_userKey);
    return JoinObjectPath(KeyHandleName(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(read.RootDirectory))),
                          name);
}

// An opening or creation. The root keys themselves are opened by the system for every program that
// names HKEY_CURRENT_USER and the like, so they are remembered but not asked about. TamoWatch's settings
// are the monitor's: a watched program that would change them is refused, by whatever name it reaches
// them. `disposition`, for a creation, says afterwards whether the key was made.
template <typename TOpen>
NTSTATUS OpenKey(const char* callName, PHANDLE key, ACCESS_MASK access, TAccessKind kind,
                 const OBJECT_ATTRIBUTES* attributes, const ULONG* disposition, TOpen open) {
    TProbeCall call;
    std::string name;
    try {
        name = KeyNameOf(attributes);
    } catch (const EUnreadableArgument&) {
        return open();  // the system fails it as it fails unreadable attributes
    } catch (...) {
        name.clear();
    }
    const bool changes = kind != akReadOpen;
    if (changes && RefusesKeyChange(call, callName, name, (access & DELETE) != 0)) {
        if (key)
            *key = nullptr;
        return kStatusAccessDenied;
    }
    std::uint32_t asked = 0;
    if (call.Watched() && !IsRegistryRoot(name)) {
        if (!Ask(call, ecRegKey, kind, [&] { return name; })) {
            if (key)
                *key = nullptr;
            return kStatusAccessDenied;
        }
        asked = kind;
    }
    const NTSTATUS status = open();
    if (NT_SUCCESS(status) && key && changes && call.Watched()) {
        const bool created = disposition && *disposition == REG_CREATED_NEW_KEY;
        if (RefusesOpenedKey(call, callName, name, QueriedKeyName(*key), *key, created)) {
            ForgetHandle(*key);
            *key = nullptr;
            return kStatusAccessDenied;
        }
    }
    if (NT_SUCCESS(status) && key)
        RememberHandle(*key, THandleKind::Key, std::move(name), asked);
    return status;
}

NTSTATUS NTAPI HookNtCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG titleIndex,
                               PUNICODE_STRING keyClass, ULONG options, PULONG disposition) {
    ULONG made = 0;
    PULONG result = disposition ? disposition : &made;
    return OpenKey("NtCreateKey", key, access, akWriteCreate, attributes, result,
                   [&] { return RealNtCreateKey(key, access, attributes, titleIndex, keyClass, options, result); });
}

NTSTATUS NTAPI HookNtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes) {
    return OpenKey("NtOpenKey", key, access, NtKeyAccessKind(access), attributes, nullptr,
                   [&] { return RealNtOpenKey(key, access, attributes); });
}

NTSTATUS NTAPI HookNtOpenKeyEx(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG options) {
    return OpenKey("NtOpenKeyEx", key, access, NtKeyAccessKind(access), attributes, nullptr,
                   [&] { return RealNtOpenKeyEx(key, access, attributes, options); });
}

// Asks about `accessKind` on the open `key` unless it was asked when the key was opened.
bool AllowsOnKey(TProbeCall& call, HANDLE key, TAccessKind accessKind) {
    THandleEntry entry;
    const bool known = FindHandle(key, entry);
    if (known && (entry.Asked & accessKind))
        return true;
    if (!Ask(call, ecRegKey, accessKind, [&] { return known ? entry.Name : QueriedKeyName(key); }))
        return false;
    MarkAsked(key, accessKind);
    return true;
}

// A value's name that cannot be read leaves the call to the system, which fails it.
bool AllowsValue(TProbeCall& call, TAccessKind accessKind, HANDLE key, const UNICODE_STRING* name) {
    if (!call.Watched())
        return true;
    std::string valueName;
    try {
        valueName = NarrowName(name);
    } catch (const EUnreadableArgument&) {
        return true;
    } catch (...) {
        valueName.clear();
    }
    return Ask(call, ecRegValue, accessKind, [&] { return KeyHandleName(key) + "\\" + valueName; });
}

// A change of a value or of the key itself through `key`: refused when the key is TamoWatch's settings.
bool RefusesChangeThrough(TProbeCall& call, const char* callName, HANDLE key, bool moves) {
    if (!call.Watched())
        return false;
    std::string name;
    try {
        name = KeyHandleName(key);
    } catch (...) {
        name.clear();
    }
    return RefusesKeyChange(call, callName, name, moves);
}

NTSTATUS NTAPI HookNtSetValueKey(HANDLE key, PUNICODE_STRING name, ULONG titleIndex, ULONG type, PVOID data,
                                 ULONG size) {
    TProbeCall call;
    if (RefusesChangeThrough(call, "NtSetValueKey", key, false))
        return kStatusAccessDenied;
    if (!AllowsValue(call, akWriteCreate, key, name))
        return kStatusAccessDenied;
    return RealNtSetValueKey(key, name, titleIndex, type, data, size);
}

NTSTATUS NTAPI HookNtQueryValueKey(HANDLE key, PUNICODE_STRING name, int infoClass, PVOID information, ULONG length,
                                   PULONG needed) {
    TProbeCall call;
    const std::uintptr_t mark = QueryMark(key, ecRegValue, name, 0);
    if (call.Watched() && !IsRetry(mark) && !AllowsValue(call, akReadOpen, key, name))
        return NoteOutcome(mark, kStatusAccessDenied), kStatusAccessDenied;
    const NTSTATUS status = RealNtQueryValueKey(key, name, infoClass, information, length, needed);
    NoteOutcome(mark, status);
    return status;
}

NTSTATUS NTAPI HookNtDeleteValueKey(HANDLE key, PUNICODE_STRING name) {
    TProbeCall call;
    if (RefusesChangeThrough(call, "NtDeleteValueKey", key, false))
        return kStatusAccessDenied;
    if (!AllowsValue(call, akDelete, key, name))
        return kStatusAccessDenied;
    return RealNtDeleteValueKey(key, name);
}

NTSTATUS NTAPI HookNtDeleteKey(HANDLE key) {
    TProbeCall call;
    if (RefusesChangeThrough(call, "NtDeleteKey", key, true))
        return kStatusAccessDenied;
    if (call.Watched() && !AllowsOnKey(call, key, akDelete))
        return kStatusAccessDenied;
    return RealNtDeleteKey(key);
}

// A listing is one question: at its first entry, or when the handle was never listed before.
template <typename TEnumerate>
NTSTATUS Enumerate(std::uint32_t eventCode, HANDLE key, ULONG index, TEnumerate enumerate) {
    TProbeCall call;
    const std::uintptr_t mark = QueryMark(key, eventCode, nullptr, index);
    if (call.Watched() && !IsRetry(mark)) {
        // Listing the sub keys and listing the values are told apart on the same handle.
        const std::uint32_t listed = eventCode == ecRegKey ? akEnum : kValuesListed;
        THandleEntry entry;
        if (!FindHandle(key, entry)) {  // learnt once, so the rest of the listing is not asked again
            entry.Name = QueriedKeyName(key);
            RememberHandle(key, THandleKind::Key, entry.Name, 0);
        }
        if (index == 0 || !(entry.Asked & listed)) {
            if (!Ask(call, eventCode, akEnum, [&] { return entry.Name; }))
                return NoteOutcome(mark, kStatusAccessDenied), kStatusAccessDenied;
            MarkAsked(key, listed);
        }
    }
    const NTSTATUS status = enumerate();
    NoteOutcome(mark, status);
    return status;
}

NTSTATUS NTAPI HookNtEnumerateKey(HANDLE key, ULONG index, int infoClass, PVOID information, ULONG length,
                                  PULONG needed) {
    return Enumerate(ecRegKey, key, index,
                     [&] { return RealNtEnumerateKey(key, index, infoClass, information, length, needed); });
}

NTSTATUS NTAPI HookNtEnumerateValueKey(HANDLE key, ULONG index, int infoClass, PVOID information, ULONG length,
                                       PULONG needed) {
    return Enumerate(ecRegValue, key, index,
                     [&] { return RealNtEnumerateValueKey(key, index, infoClass, information, length, needed); });
}

// A rename takes the key away from its old name and gives it the new one, beside it.
NTSTATUS NTAPI HookNtRenameKey(HANDLE key, PUNICODE_STRING newName) {
    TProbeCall call;
    std::string renamed;
    try {
        renamed = NarrowName(newName);
    } catch (const EUnreadableArgument&) {
        return RealNtRenameKey(key, newName);  // the system fails it
    } catch (...) {
        renamed.clear();
    }
    if (RefusesChangeThrough(call, "NtRenameKey", key, true) ||
        (call.Watched() &&
         RefusesKeyChange(call, "NtRenameKey", JoinObjectPath(ParentPath(KeyHandleName(key)), renamed), false)))
        return kStatusAccessDenied;
    if (call.Watched()) {
        if (!AllowsOnKey(call, key, akDelete))
            return kStatusAccessDenied;
        if (!Ask(call, ecRegKey, akWriteCreate,
                 [&] { return JoinObjectPath(ParentPath(KeyHandleName(key)), renamed); }))
            return kStatusAccessDenied;
    }
    return RealNtRenameKey(key, newName);
}

NTSTATUS NTAPI HookNtQueryKey(HANDLE key, int infoClass, PVOID information, ULONG length, PULONG needed) {
    TProbeCall call;
    const std::uintptr_t mark = QueryMark(key, ecRegKey, nullptr, static_cast<ULONG>(infoClass) + 0x10000);
    if (call.Watched() && !IsRetry(mark) && !Ask(call, ecRegKey, akReadOpen, [&] { return KeyHandleName(key); }))
        return NoteOutcome(mark, kStatusAccessDenied), kStatusAccessDenied;
    const NTSTATUS status = RealNtQueryKey(key, infoClass, information, length, needed);
    NoteOutcome(mark, status);
    return status;
}

void LearnUserKey() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    const auto format = reinterpret_cast<TRtlFormatCurrentUserKeyPath>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlFormatCurrentUserKeyPath")));
    const auto release = reinterpret_cast<TRtlFreeUnicodeString>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlFreeUnicodeString")));
    UNICODE_STRING path{};
    if (format && release && format(&path) >= 0) {
        g_userKey = NarrowName(&path);
        release(&path);
    }
}

}  // namespace

TAMO_BIND_DETOURS(Registry)

void PrepareRegistryHooks() {
    g_retrySlot = ::TlsAlloc();
    g_ntQueryKey = reinterpret_cast<TNtQueryKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryKey")));
    LearnUserKey();
}

}  // namespace tamo::probe
