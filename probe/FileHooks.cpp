// Files, code 13, where every file call of the program meets: the system calls of ntdll that open,
// create, rename, link, delete, list and query files, and the mapping of a DLL or program image; and the
// creation of the monitor's own pipe and claim, which a watched program is refused.
#include <cstddef>

#include "HookSeal.h"
#include "MonitorObjects.h"
#include "MonitorProcess.h"
#include "NtNamesTable.h"
#include "OwnGroundGuard.h"
#include "ProbeCall.h"
#include "ProgramMemory.h"
#include "tamo/NtNames.h"

namespace tamo::probe {
namespace {

constexpr ULONG kSecImage = 0x01000000;
constexpr int kFileBasicInformation = 4;
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;
constexpr int kFileDispositionInformation = 13;
constexpr int kFileAllocationInformation = 19;
constexpr int kFileEndOfFileInformation = 20;
constexpr int kFileDispositionInformationEx = 64;
constexpr int kFileRenameInformationEx = 65;
constexpr int kFileLinkInformationEx = 72;
constexpr ULONG kFileDispositionDelete = 0x1;
constexpr int kObjectNameInformation = 1;

using TNtCreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using TNtOpenFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using TNtSetInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
using TNtDeleteFile = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES);
using TNtQueryAttributesFile = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, PVOID);
using TNtQueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               int, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using TNtQueryDirectoryFileEx = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                 int, ULONG, PUNICODE_STRING);
using TNtCreateSection = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PLARGE_INTEGER, ULONG, ULONG,
                                          HANDLE);
using TNtOpenSection = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using TNtCreateNamedPipeFile = NTSTATUS(NTAPI*)(PHANDLE, ULONG, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG,
                                                ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, PLARGE_INTEGER);
using TNtQueryObject = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
using TLdrLoadDll = NTSTATUS(NTAPI*)(LPCWSTR, ULONG_PTR, const UNICODE_STRING*, HMODULE*);
using TLdrGetDllHandle = NTSTATUS(NTAPI*)(LPCWSTR, ULONG, const UNICODE_STRING*, HMODULE*);
using TLdrGetDllHandleEx = NTSTATUS(NTAPI*)(ULONG, LPCWSTR, ULONG*, const UNICODE_STRING*, HMODULE*);

TNtCreateFile RealNtCreateFile;
TNtOpenFile RealNtOpenFile;
TNtSetInformationFile RealNtSetInformationFile;
TNtDeleteFile RealNtDeleteFile;
TNtQueryAttributesFile RealNtQueryAttributesFile;
TNtQueryAttributesFile RealNtQueryFullAttributesFile;
TNtQueryDirectoryFile RealNtQueryDirectoryFile;
TNtQueryDirectoryFileEx RealNtQueryDirectoryFileEx;
TNtCreateSection RealNtCreateSection;
TNtOpenSection RealNtOpenSection;
TNtCreateNamedPipeFile RealNtCreateNamedPipeFile;
TLdrLoadDll RealLdrLoadDll;
TLdrGetDllHandle RealLdrGetDllHandle;
TLdrGetDllHandleEx RealLdrGetDllHandleEx;
TNtQueryObject g_ntQueryObject;

// How deep this thread is inside the loader. Its search for a DLL (to load it, or only to find a
// loaded one) opens and queries many names; the image that it maps is what is reported.
DWORD g_loaderSlot = TLS_OUT_OF_INDEXES;

bool InLoader() {
    const DWORD error = ::GetLastError();
    const bool inside = g_loaderSlot != TLS_OUT_OF_INDEXES && ::TlsGetValue(g_loaderSlot) != nullptr;
    ::SetLastError(error);
    return inside;
}

class TLoaderScope {
public:
    TLoaderScope() : error_(::GetLastError()), depth_(Get()) {
        Set(depth_ + 1);
        ::SetLastError(error_);
    }
    ~TLoaderScope() {
        const DWORD error = ::GetLastError();
        Set(depth_);
        ::SetLastError(error);
    }
    TLoaderScope(const TLoaderScope&) = delete;
    TLoaderScope& operator=(const TLoaderScope&) = delete;

private:
    static std::uintptr_t Get() { return reinterpret_cast<std::uintptr_t>(::TlsGetValue(g_loaderSlot)); }
    static void Set(std::uintptr_t depth) { ::TlsSetValue(g_loaderSlot, reinterpret_cast<void*>(depth)); }
    DWORD error_;
    std::uintptr_t depth_;
};

// The name of a file handle that the probe did not see opened: asked of the system once, then
// remembered like one it saw opened, until closed.
std::string QueriedFileName(HANDLE file) {
    if (!g_ntQueryObject || !file)
        return {};
    alignas(UNICODE_STRING) unsigned char buffer[2048];
    ULONG needed = 0;
    if (g_ntQueryObject(file, kObjectNameInformation, buffer, sizeof buffer, &needed) < 0)
        return {};
    std::string name = Win32PathOfNtPath(NarrowName(reinterpret_cast<const UNICODE_STRING*>(buffer)));
    if (!name.empty())
        RememberHandle(file, THandleKind::File, name, 0);
    return name;
}

std::string FileHandleName(HANDLE file) {
    THandleEntry entry;
    return FindHandle(file, entry) ? entry.Name : QueriedFileName(file);
}

// Throws EUnreadableArgument when the attributes or their name cannot be read.
std::string FileNameOf(const OBJECT_ATTRIBUTES* attributes) {
    const TObjectAttributes read = ReadAttributes(attributes);
    if (read.Result == TArgumentRead::Unreadable)
        throw EUnreadableArgument{};
    const std::string name = NarrowText(read.Name);
    if (!read.RootDirectory)
        return Win32PathOfNtPath(name);
    return JoinObjectPath(FileHandleName(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(read.RootDirectory))),
                          name);
}

// The system calls set no last error: what the checks around them call must leave the program's as it was.
class TLastErrorKept {
public:
    TLastErrorKept() : error_(::GetLastError()) {}
    ~TLastErrorKept() { ::SetLastError(error_); }
    TLastErrorKept(const TLastErrorKept&) = delete;
    TLastErrorKept& operator=(const TLastErrorKept&) = delete;

private:
    DWORD error_;
};

// An opening or creation: asked about unless it only lists a directory (asked at the listing), is the
// loader's search, or opens the folder of pipes to wait on one; the handle is remembered either way.
// TamoWatch's own files and folders are the monitor's: a watched program that changes them is refused,
// whatever name it reaches them by.
template <typename TOpen>
NTSTATUS OpenFile(const char* callName, PHANDLE handle, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes,
                  PIO_STATUS_BLOCK io, ULONG disposition, ULONG options, TOpen open) {
    const TLastErrorKept kept;
    TProbeCall call;
    const TAccessKind kind = NtFileAccessKind(access, disposition, options);
    std::string name;
    try {
        name = FileNameOf(attributes);
    } catch (const EUnreadableArgument&) {
        return open();  // the system fails it as it fails unreadable attributes
    } catch (...) {
        name.clear();
    }
    const bool quiet = IsDirectoryListingOpen(access, disposition, options) || (kind == akReadOpen && InLoader()) ||
                       IsPipeFolder(name);
    const bool moves = (access & DELETE) || (options & FILE_DELETE_ON_CLOSE);
    const bool changes = kind != akReadOpen || moves;
    if (changes && RefusesFileChange(call, callName, name, moves)) {
        if (handle)
            *handle = nullptr;
        return kStatusAccessDenied;
    }
    std::uint32_t asked = 0;
    if (!quiet && call.Watched()) {
        if (!Ask(call, ecFile, kind, [&] { return name; })) {
            if (handle)
                *handle = nullptr;
            return kStatusAccessDenied;
        }
        asked = kind;
    }
    const NTSTATUS status = open();
    if (NT_SUCCESS(status) && handle && changes) {
        const bool created = io && io->Information == FILE_CREATED;
        if (RefusesOpenedFile(call, callName, name, *handle, created, (options & FILE_DIRECTORY_FILE) != 0)) {
            *handle = nullptr;
            return kStatusAccessDenied;
        }
    }
    if (NT_SUCCESS(status) && handle)
        RememberHandle(*handle, THandleKind::File, std::move(name), asked);
    return status;
}

NTSTATUS NTAPI HookNtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                                PLARGE_INTEGER size, ULONG fileAttributes, ULONG share, ULONG disposition,
                                ULONG options, PVOID ea, ULONG eaLength) {
    return OpenFile("NtCreateFile", handle, access, attributes, io, disposition, options, [&] {
        return RealNtCreateFile(handle, access, attributes, io, size, fileAttributes, share, disposition, options, ea,
                                eaLength);
    });
}

NTSTATUS NTAPI HookNtOpenFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                              ULONG share, ULONG options) {
    return OpenFile("NtOpenFile", handle, access, attributes, io, nt_values::kFileOpen, options,
                    [&] { return RealNtOpenFile(handle, access, attributes, io, share, options); });
}

// Asks about `accessKind` on the open `file` unless it was asked when the file was opened.
bool AllowsOnHandle(TProbeCall& call, HANDLE file, TAccessKind accessKind) {
    THandleEntry entry;
    const bool known = FindHandle(file, entry);
    if (known && (entry.Asked & accessKind))
        return true;
    if (!Ask(call, ecFile, accessKind, [&] { return known ? entry.Name : QueriedFileName(file); }))
        return false;
    MarkAsked(file, accessKind);
    return true;
}

// Mapping an image is reading its file, unless opening it was asked about already.
bool AllowsOnHandleUnlessOpened(TProbeCall& call, HANDLE file) {
    THandleEntry entry;
    if (FindHandle(file, entry) && (entry.Asked & (akReadOpen | akWriteCreate | akDelete)))
        return true;
    return AllowsOnHandle(call, file, akReadOpen);
}

// The new name of a rename or link, resolved as the system resolves it. False when the system rejects the
// information without a name (it then gives its own status).
bool NewNameOf(HANDLE file, const void* information, ULONG length, std::string& name) {
    const TNewNameInformation read =
        ReadNewNameInformation(ProgramMemory(), reinterpret_cast<std::uintptr_t>(information), length, kPointerBytes);
    if (read.Result != TArgumentRead::Read)
        return false;
    const std::string newName = NarrowText(read.Name);
    if (!newName.empty() && newName.front() == '\\')
        name = Win32PathOfNtPath(newName);
    else if (read.RootDirectory)
        name = JoinObjectPath(FileHandleName(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(read.RootDirectory))),
                              newName);
    else  // a bare name: beside the file itself
        name = JoinObjectPath(ParentPath(FileHandleName(file)), newName);
    return true;
}

bool AllowsSetInformation(TProbeCall& call, HANDLE file, const void* information, ULONG length, int infoClass) {
    if (!call.Watched() || !information)
        return true;
    constexpr char kCall[] = "NtSetInformationFile";
    switch (infoClass) {
        case kFileDispositionInformation: {
            BOOLEAN deletes = FALSE;
            if (length < 1 || ReadValue(information, deletes) != TArgumentRead::Read || !deletes)
                return true;  // unreadable: the system fails it
            if (RefusesHandleChange(call, kCall, file, FileHandleName(file), true))
                return false;
            return AllowsOnHandle(call, file, akDelete);
        }
        case kFileDispositionInformationEx: {
            ULONG flags = 0;
            if (length < sizeof(ULONG) || ReadValue(information, flags) != TArgumentRead::Read ||
                !(flags & kFileDispositionDelete))
                return true;
            if (RefusesHandleChange(call, kCall, file, FileHandleName(file), true))
                return false;
            return AllowsOnHandle(call, file, akDelete);
        }
        case kFileRenameInformation:
        case kFileRenameInformationEx:
        case kFileLinkInformation:
        case kFileLinkInformationEx: {
            std::string target;
            if (!NewNameOf(file, information, length, target))
                return true;  // the system rejects it
            // A rename takes the file away from its old name; a link leaves it there, but gives TamoWatch's
            // own file a name that is not TamoWatch's to guard.
            const bool rename = infoClass == kFileRenameInformation || infoClass == kFileRenameInformationEx;
            if (RefusesHandleChange(call, kCall, file, FileHandleName(file), rename) ||
                RefusesFileChange(call, kCall, target, false) ||
                RefusesFileChange(call, kCall, ResolvedNewName(target), false))
                return false;
            if (rename && !AllowsOnHandle(call, file, akDelete))
                return false;
            return Ask(call, ecFile, akWriteCreate, [&] { return target; });
        }
        // Times, attributes and length: changes of the file itself, which the system may let through a
        // handle opened without the right to write (Wine does for attributes).
        case kFileBasicInformation:
        case kFileAllocationInformation:
        case kFileEndOfFileInformation: return !RefusesHandleChange(call, kCall, file, FileHandleName(file), false);
        default: return true;
    }
}

NTSTATUS NTAPI HookNtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK io, PVOID information, ULONG length,
                                        int infoClass) {
    const TLastErrorKept kept;
    TProbeCall call;
    if (!AllowsSetInformation(call, file, information, length, infoClass))
        return kStatusAccessDenied;
    return RealNtSetInformationFile(file, io, information, length, infoClass);
}

// The name of a watched call's file; false when the program's attributes cannot be read, and the call
// is then left to the system.
bool ReadFileName(const TProbeCall& call, const OBJECT_ATTRIBUTES* attributes, std::string& name) {
    if (!call.Watched())
        return true;
    try {
        name = FileNameOf(attributes);
    } catch (const EUnreadableArgument&) {
        return false;
    } catch (...) {
        name.clear();
    }
    return true;
}

NTSTATUS NTAPI HookNtDeleteFile(POBJECT_ATTRIBUTES attributes) {
    const TLastErrorKept kept;
    TProbeCall call;
    std::string name;
    if (!ReadFileName(call, attributes, name))
        return RealNtDeleteFile(attributes);  // the system fails it
    if (call.Watched() && RefusesFileChange(call, "NtDeleteFile", name, true))
        return kStatusAccessDenied;
    if (!Ask(call, ecFile, akDelete, [&] { return name; }))
        return kStatusAccessDenied;
    return RealNtDeleteFile(attributes);
}

bool AllowsAttributes(TProbeCall& call, const OBJECT_ATTRIBUTES* attributes) {
    if (InLoader())
        return true;
    std::string name;
    return !ReadFileName(call, attributes, name) || Ask(call, ecFile, akReadOpen, [&] { return name; });
}

NTSTATUS NTAPI HookNtQueryAttributesFile(POBJECT_ATTRIBUTES attributes, PVOID information) {
    TProbeCall call;
    if (!AllowsAttributes(call, attributes))
        return kStatusAccessDenied;
    return RealNtQueryAttributesFile(attributes, information);
}

NTSTATUS NTAPI HookNtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes, PVOID information) {
    TProbeCall call;
    if (!AllowsAttributes(call, attributes))
        return kStatusAccessDenied;
    return RealNtQueryFullAttributesFile(attributes, information);
}

// One listing is one question: at its first query, or when it starts over.
bool AllowsListing(TProbeCall& call, HANDLE directory, const UNICODE_STRING* mask, bool restart) {
    if (!call.Watched())
        return true;
    THandleEntry entry;
    if (!FindHandle(directory, entry)) {  // learnt once, so the rest of the listing is not asked again
        entry.Name = QueriedFileName(directory);
        RememberHandle(directory, THandleKind::File, entry.Name, 0);
    }
    if ((entry.Asked & akEnum) && !restart)
        return true;
    std::string pattern;
    try {
        pattern = NarrowName(mask);
    } catch (const EUnreadableArgument&) {
        return true;  // the system fails it
    } catch (...) {
        pattern.clear();
    }
    if (!Ask(call, ecFile, akEnum, [&] { return JoinObjectPath(entry.Name, pattern); }))
        return false;
    MarkAsked(directory, akEnum);
    return true;
}

NTSTATUS NTAPI HookNtQueryDirectoryFile(HANDLE directory, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                                        PIO_STATUS_BLOCK io, PVOID information, ULONG length, int infoClass,
                                        BOOLEAN single, PUNICODE_STRING mask, BOOLEAN restart) {
    TProbeCall call;
    if (!AllowsListing(call, directory, mask, restart != FALSE))
        return kStatusAccessDenied;
    return RealNtQueryDirectoryFile(directory, event, apc, context, io, information, length, infoClass, single, mask,
                                    restart);
}

NTSTATUS NTAPI HookNtQueryDirectoryFileEx(HANDLE directory, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                                          PIO_STATUS_BLOCK io, PVOID information, ULONG length, int infoClass,
                                          ULONG flags, PUNICODE_STRING mask) {
    constexpr ULONG kRestartScan = 0x1;
    TProbeCall call;
    if (!AllowsListing(call, directory, mask, (flags & kRestartScan) != 0))
        return kStatusAccessDenied;
    return RealNtQueryDirectoryFileEx(directory, event, apc, context, io, information, length, infoClass, flags, mask);
}

NTSTATUS NTAPI HookNtCreateSection(PHANDLE section, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                   PLARGE_INTEGER size, ULONG protection, ULONG allocation, HANDLE file) {
    if (RefusesSection("NtCreateSection", attributes, access, true)) {
        if (section)
            *section = nullptr;
        return kStatusAccessDenied;
    }
    if ((allocation & kSecImage) && file) {
        TProbeCall call;
        // A program that has written over the probe's hooks could load a server past them: once it has,
        // it loads no more images.
        if (call.Watched() && (!HookSealHolds() || !AllowsOnHandleUnlessOpened(call, file))) {
            if (section)
                *section = nullptr;
            return kStatusAccessDenied;
        }
        return RealNtCreateSection(section, access, attributes, size, protection, allocation, file);
    }
    return RealNtCreateSection(section, access, attributes, size, protection, allocation, file);
}

NTSTATUS NTAPI HookNtOpenSection(PHANDLE section, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes) {
    if (RefusesSection("NtOpenSection", attributes, access, false)) {
        if (section)
            *section = nullptr;
        return kStatusAccessDenied;
    }
    return RealNtOpenSection(section, access, attributes);
}

NTSTATUS NTAPI HookNtCreateNamedPipeFile(PHANDLE pipe, ULONG access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                                         ULONG share, ULONG disposition, ULONG options, ULONG pipeType, ULONG readMode,
                                         ULONG completionMode, ULONG maxInstances, ULONG inboundQuota,
                                         ULONG outboundQuota, PLARGE_INTEGER timeout) {
    if (RefusesPipeCreation(attributes)) {
        if (pipe)
            *pipe = nullptr;
        return kStatusAccessDenied;
    }
    return RealNtCreateNamedPipeFile(pipe, access, attributes, io, share, disposition, options, pipeType, readMode,
                                     completionMode, maxInstances, inboundQuota, outboundQuota, timeout);
}

NTSTATUS NTAPI HookLdrLoadDll(LPCWSTR searchPath, ULONG_PTR flags, const UNICODE_STRING* name, HMODULE* module) {
    NTSTATUS status;
    {
        TLoaderScope loading;
        status = RealLdrLoadDll(searchPath, flags, name, module);
    }
    if (NT_SUCCESS(status) && module && *module) {
        WatchClassFactories(*module);
        if (IsMonitorLibrary(*module))
            NoteMonitorCandidate();
    }
    return status;
}

NTSTATUS NTAPI HookLdrGetDllHandle(LPCWSTR searchPath, ULONG flags, const UNICODE_STRING* name, HMODULE* module) {
    TLoaderScope searching;
    return RealLdrGetDllHandle(searchPath, flags, name, module);
}

NTSTATUS NTAPI HookLdrGetDllHandleEx(ULONG flags, LPCWSTR searchPath, ULONG* characteristics,
                                     const UNICODE_STRING* name, HMODULE* module) {
    TLoaderScope searching;
    return RealLdrGetDllHandleEx(flags, searchPath, characteristics, name, module);
}

}  // namespace

TAMO_BIND_DETOURS(File)

void PrepareFileHooks() {
    PrepareOwnGround();
    g_loaderSlot = ::TlsAlloc();
    g_ntQueryObject = reinterpret_cast<TNtQueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
}

}  // namespace tamo::probe
