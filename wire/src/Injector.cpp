#include "tamo/wire/Injector.h"

#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "tamo/ProbeMachine.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Lock.h"
#include "tamo/wire/EventRing.h"
#include "tamo/wire/ProbeStart.h"
#include "tamo/wire/WatchProcess.h"

namespace tamo::probe {
namespace {

// PEB.ImageBaseAddress: the address of the process's image, set before its first thread runs.
constexpr std::size_t kPebImageBaseOffset = sizeof(void*) == 8 ? 0x10 : 0x08;
// An import table longer than this is not a real one.
constexpr std::size_t kMostImports = 4096;

using TNtQueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

bool ReadRemote(HANDLE process, std::uintptr_t address, void* into, std::size_t size) {
    SIZE_T read = 0;
    return ::ReadProcessMemory(process, reinterpret_cast<const void*>(address), into, size, &read) && read == size;
}

bool WriteRemote(HANDLE process, std::uintptr_t address, const void* from, std::size_t size) {
    SIZE_T written = 0;
    return ::WriteProcessMemory(process, reinterpret_cast<void*>(address), from, size, &written) && written == size;
}

std::uintptr_t RemoteImageBase(HANDLE process) {
    const auto query = reinterpret_cast<TNtQueryInformationProcess>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0 || !basic.PebBaseAddress)
        return 0;
    std::uintptr_t base = 0;
    if (!ReadRemote(process, reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress) + kPebImageBaseOffset, &base,
                    sizeof base))
        return 0;
    return base;
}

// Committed memory for `size` bytes in the first free range above `from` that an image at `base` can
// reach with its 32-bit relative addresses; none when there is no such range.
TRemoteMemory AllocateAbove(HANDLE process, std::uintptr_t base, std::uintptr_t from, std::size_t size) {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const std::uintptr_t granularity = system.dwAllocationGranularity;
    const std::uintptr_t limit = base > UINTPTR_MAX - 0xFFFFFFFFu ? UINTPTR_MAX - size : base + (0xFFFFFFFFu - size);
    std::uintptr_t address = (from + granularity - 1) / granularity * granularity;
    while (address && address < limit) {
        MEMORY_BASIC_INFORMATION region{};
        if (!::VirtualQueryEx(process, reinterpret_cast<void*>(address), &region, sizeof region))
            return {};
        const std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (region.State == MEM_FREE && regionEnd - address >= size) {
            TRemoteMemory memory(process, reinterpret_cast<void*>(address), size);
            if (memory.Get() == reinterpret_cast<void*>(address))
                return memory;
        }
        const std::uintptr_t next = (regionEnd + granularity - 1) / granularity * granularity;
        address = next > address ? next : address + granularity;
    }
    return {};
}

std::size_t Aligned(std::size_t offset) {
    return (offset + 15) & ~std::size_t{15};
}

// The loader's structures as a process of this program's machine has them (the leading members only).
struct TRemoteListEntry {
    TRemoteListEntry* Next;
    TRemoteListEntry* Previous;
};
struct TRemoteText {
    USHORT Length;
    USHORT MaximumLength;
    wchar_t* Buffer;
};
struct TRemoteLoaderEntry {
    TRemoteListEntry InLoadOrder;
    TRemoteListEntry InMemoryOrder;
    TRemoteListEntry InInitializationOrder;
    void* Base;
    void* EntryPoint;
    ULONG SizeOfImage;
    TRemoteText FullName;
    TRemoteText BaseName;
};
struct TRemoteLoaderData {
    ULONG Length;
    BOOLEAN Initialized;
    void* SsHandle;
    TRemoteListEntry InLoadOrder;
};
struct TRemotePeb {
    BYTE Flags[4];
    void* Mutant;
    void* ImageBase;
    TRemoteLoaderData* Loader;
};
struct TRemoteBasicInformation {
    LONG ExitStatus;
    TRemotePeb* Peb;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};

template <typename T>
bool ReadRemote(HANDLE process, const void* address, T& value) {
    SIZE_T read = 0;
    return ::ReadProcessMemory(process, address, &value, sizeof value, &read) && read == sizeof value;
}

// An export's offset in a probe's file, as it was when it was read.
struct TKnownExport {
    std::string Path;
    std::string Name;
    FILETIME Written;
    DWORD SizeLow;
    DWORD SizeHigh;
    std::uintptr_t Offset;
};
constexpr std::size_t kMaxKnownExports = 16;

// A remote thread that should end at once; bounded so that a stuck target does not hang its parent.
constexpr DWORD kRemoteThreadTimeoutMs = 20000;

bool RunRemote(HANDLE process, LPTHREAD_START_ROUTINE start, void* parameter, DWORD& exitCode, const char* what,
               std::string& error) {
    tamo::TUniqueKernelHandle thread(::CreateRemoteThread(process, nullptr, 0, start, parameter, 0, nullptr));
    if (!thread) {
        error = std::string("cannot start ") + what + " in the process: " + Win32ErrorText(::GetLastError());
        return false;
    }
    const DWORD waited = ::WaitForSingleObject(thread.Get(), kRemoteThreadTimeoutMs);
    if (waited != WAIT_OBJECT_0) {
        error = std::string(what) + " did not finish in the process";
        return false;
    }
    if (!::GetExitCodeThread(thread.Get(), &exitCode)) {
        error = std::string("cannot read the result of ") + what + ": " + Win32ErrorText(::GetLastError());
        return false;
    }
    return true;
}

// A thread's exit code holds only the low 32 bits of the module that LoadLibraryA returned: the whole
// address is that of the loaded module of this name whose low bits they are.
std::uintptr_t RemoteModule(HANDLE process, DWORD lowBits, const std::string& probePath) {
    if (sizeof(std::uintptr_t) == sizeof(DWORD))
        return lowBits;
    // The newest first: the module just loaded is the list's last (one loaded before is further in).
    const std::string fileName = probePath.substr(FolderOf(probePath).size());
    bool listed = false;
    for (const std::size_t atMost : {std::size_t{1}, static_cast<std::size_t>(-1)})
        for (const TLoadedModule& module : LoadedModulesNamed(process, fileName, listed, true, atMost))
            if (static_cast<DWORD>(module.Base) == lowBits)
                return module.Base;
    return 0;
}

// The probe's start routine answered `startResult`: true when it started with every watched function
// hooked. A guard with a gap is no guard: the program would run with a way around it.
bool StartedInFull(DWORD startResult, std::string& error) {
    if (startResult & (kStartBadBlock | kStartNoGuard)) {
        error = "the probe could not start in the process";
        return false;
    }
    if (!GuardInFull(startResult)) {
        error = std::to_string(startResult & 0xFFFF) + " of the watched functions could not be hooked";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Walks the process's loader list: each module's base and full path, or when `fileName` is given only
// the modules of that file name, a path read only for a module whose name is as long. `listed` says
// whether the list has any module at all.
std::vector<TLoadedModule> WalkModules(HANDLE process, bool newestFirst, std::size_t atMost,
                                       const std::string* fileName, bool* listed) {
    std::vector<TLoadedModule> modules;
    if (listed)
        *listed = false;
    using TQuery = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    TRemoteBasicInformation basic{};
    ULONG size = 0;
    if (!query || query(process, 0 /* ProcessBasicInformation */, &basic, sizeof basic, &size) < 0 || !basic.Peb)
        return modules;
    TRemotePeb peb{};
    TRemoteLoaderData loader{};
    if (!ReadRemote(process, basic.Peb, peb) || !peb.Loader || !ReadRemote(process, peb.Loader, loader))
        return modules;
    const auto* head = reinterpret_cast<const TRemoteListEntry*>(reinterpret_cast<const BYTE*>(peb.Loader) +
                                                                 offsetof(TRemoteLoaderData, InLoadOrder));
    constexpr std::size_t kMaxModules = 4096;  // a list that loops is read no further
    std::size_t walked = 0;
    for (const TRemoteListEntry* at = newestFirst ? loader.InLoadOrder.Previous : loader.InLoadOrder.Next;
         at && at != head && walked < kMaxModules && modules.size() < atMost; ++walked) {
        TRemoteLoaderEntry entry{};
        if (!ReadRemote(process, at, entry))
            break;
        if (listed)
            *listed = true;
        at = newestFirst ? entry.InLoadOrder.Previous : entry.InLoadOrder.Next;
        if (fileName && entry.BaseName.Length != fileName->size() * sizeof(wchar_t))
            continue;
        std::wstring path(entry.FullName.Length / sizeof(wchar_t), L'\0');
        SIZE_T read = 0;
        if (!path.empty() &&
            ::ReadProcessMemory(process, entry.FullName.Buffer, path.data(), entry.FullName.Length, &read) &&
            read == entry.FullName.Length) {
            char narrow[MAX_PATH * 2] = {};
            const int length = ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), narrow,
                                                     sizeof narrow, nullptr, nullptr);
            const std::string found(narrow, length > 0 ? length : 0);
            if (length > 0 &&
                (!fileName || ::lstrcmpiA(found.substr(FolderOf(found).size()).c_str(), fileName->c_str()) == 0))
                modules.push_back({reinterpret_cast<std::uintptr_t>(entry.Base), found});
        }
    }
    return modules;
}

}  // namespace

// Each loaded module's base and full path, read from the process's loader list in one walk: two reads
// of its memory per module (a module's name asked of the system walks the list again each time, a
// read of the process's memory being a round trip to Wine's server each). Empty when the loader has
// not run yet or the list cannot be read.
std::vector<TLoadedModule> LoadedModules(HANDLE process, bool newestFirst, std::size_t atMost) {
    return WalkModules(process, newestFirst, atMost, nullptr, nullptr);
}

std::vector<TLoadedModule> LoadedModulesNamed(HANDLE process, const std::string& fileName, bool& listed,
                                              bool newestFirst, std::size_t atMost) {
    return WalkModules(process, newestFirst, atMost, &fileName, &listed);
}

std::vector<HMODULE> RemoteModules(HANDLE process) {
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (;;) {
        const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!::K32EnumProcessModules(process, modules.data(), size, &needed))
            return {};
        if (needed <= size)
            break;
        modules.resize(needed / sizeof(HMODULE));
    }
    modules.resize(needed / sizeof(HMODULE));
    return modules;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProbePathBeside(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    const TMachine own = sizeof(void*) == 8 ? TMachine::X64 : TMachine::X86;
    return FolderOf(std::string(path, length)) + ProbeFileFor(own);
}

std::optional<std::uintptr_t> ExportOffset(const std::string& probePath, const char* name, std::string& error) {
    // Mapping the probe to read an offset costs a millisecond or more, under the loader's lock, and the
    // session's attach asks for every process: each offset is kept, and read again only when the file
    // is another one since (its time or size).
    WIN32_FILE_ATTRIBUTE_DATA file{};
    const bool known = ::GetFileAttributesExA(probePath.c_str(), GetFileExInfoStandard, &file) != FALSE;
    static SRWLOCK cacheLock = SRWLOCK_INIT;
    static std::vector<TKnownExport> cache;
    if (known) {
        const TSrwLock lock(cacheLock, TLockMode::Shared);
        for (const TKnownExport& entry : cache)
            if (entry.Name == name && ::lstrcmpiA(entry.Path.c_str(), probePath.c_str()) == 0 &&
                ::CompareFileTime(&entry.Written, &file.ftLastWriteTime) == 0 && entry.SizeLow == file.nFileSizeLow &&
                entry.SizeHigh == file.nFileSizeHigh)
                return entry.Offset;
    }
    // Mapped only, none of its code run and nothing that it imports loaded: the monitor that attaches
    // is left as it was (in the probe itself this is the probe, loaded already).
    const TUniqueModule probe(::LoadLibraryExA(probePath.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
    if (!probe) {
        error = "cannot load " + probePath + ": " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(::GetProcAddress(probe.Get(), name));
    if (address == 0) {
        error = probePath + " has no " + name;
        return std::nullopt;
    }
    const std::uintptr_t offset = address - reinterpret_cast<std::uintptr_t>(probe.Get());
    if (known) {
        const TSrwLock lock(cacheLock, TLockMode::Exclusive);
        if (cache.size() >= kMaxKnownExports)
            cache.clear();
        cache.push_back({probePath, name, file.ftLastWriteTime, file.nFileSizeLow, file.nFileSizeHigh, offset});
    }
    return offset;
}

bool DuplicateIntoProcess(HANDLE process, HANDLE handle, std::uint32_t& remoteValue, std::string& error) {
    HANDLE remote = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, process, &remote, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        error = "cannot hand the process its event: " + Win32ErrorText(::GetLastError());
        return false;
    }
    // Handle values fit in 32 bits on either machine, so that both can share them.
    remoteValue = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(remote));
    return true;
}

bool ImportProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteRun,
                 std::uint32_t replySection, std::uint32_t replyEvent, std::string& error) {
    if (probePath.empty() || probePath.size() >= MAX_PATH) {
        error = "the probe's path is empty or too long";
        return false;
    }
    // Missing, it would make the loader fail the process with a message of its own.
    if (::GetFileAttributesA(probePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "cannot find " + probePath + ": " + Win32ErrorText(::GetLastError());
        return false;
    }
    const std::uintptr_t base = RemoteImageBase(process);
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS nt{};
    if (!base || !ReadRemote(process, base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadRemote(process, base + dos.e_lfanew, &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE) {
        error = "cannot read the process's image: " + Win32ErrorText(::GetLastError());
        return false;
    }
    if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT) {
        error = "the process's image is not one of this program's machine";
        return false;
    }
    IMAGE_DATA_DIRECTORY* directories = nt.OptionalHeader.DataDirectory;
    const IMAGE_DATA_DIRECTORY imports = directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_DATA_DIRECTORY bound = directories[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT];

    // Read a few entries at a time (each read is a round trip to the process), one at a time where a
    // few would run past what is readable; the table ends at its first entry without a name.
    std::vector<IMAGE_IMPORT_DESCRIPTOR> descriptors;
    bool ended = imports.VirtualAddress == 0;
    for (std::uintptr_t at = base + imports.VirtualAddress; !ended;) {
        IMAGE_IMPORT_DESCRIPTOR chunk[16] = {};
        std::size_t got = std::size(chunk);
        if (!ReadRemote(process, at, chunk, sizeof chunk))
            got = ReadRemote(process, at, chunk, sizeof chunk[0]) ? 1 : 0;
        for (std::size_t i = 0; i < got && !ended; ++i) {
            if (chunk[i].Name == 0) {
                ended = true;
                break;
            }
            if (descriptors.size() >= kMostImports)
                break;
            // Bound imports are left out meanwhile: every import is looked up.
            chunk[i].TimeDateStamp = 0;
            chunk[i].ForwarderChain = 0;
            descriptors.push_back(chunk[i]);
        }
        if (!ended && (got == 0 || descriptors.size() >= kMostImports)) {
            error = "cannot read the process's import table";
            return false;
        }
        at += got * sizeof(IMAGE_IMPORT_DESCRIPTOR);
    }

    // One allocation: the block, the new table (the probe, the image's own, an empty end), the probe's
    // lookup and address thunks, and the name of the function imported.
    const std::size_t tableOffset = Aligned(sizeof(TProbeImportBlock));
    const std::size_t tableSize = (descriptors.size() + 2) * sizeof(IMAGE_IMPORT_DESCRIPTOR);
    const std::size_t lookupOffset = Aligned(tableOffset + tableSize);
    const std::size_t addressOffset = lookupOffset + 2 * sizeof(std::uintptr_t);
    const std::size_t nameOffset = addressOffset + 2 * sizeof(std::uintptr_t);
    const std::size_t size = nameOffset + sizeof(WORD) + sizeof kProbeStartExport;
    std::vector<unsigned char> image(size, 0);

    TRemoteMemory memory = AllocateAbove(process, base, base + nt.OptionalHeader.SizeOfImage, size);
    const auto remote = reinterpret_cast<std::uintptr_t>(memory.Get());
    if (!remote) {
        error = "cannot allocate memory in the process near its image: " + Win32ErrorText(::GetLastError());
        return false;
    }
    const auto relative = [&](std::size_t offset) { return static_cast<DWORD>(remote + offset - base); };

    TProbeImportBlock block{};
    block.Magic = kProbeImportMagic;
    block.Size = sizeof block;
    block.Start.Size = sizeof block.Start;
    block.Start.Flags = flags;
    block.Start.RunSection = remoteRun;
    std::memcpy(block.Start.ProbePath, probePath.c_str(), probePath.size() + 1);
    block.ReplySection = replySection;
    block.ReplyEvent = replyEvent;
    block.Imports = imports;
    block.BoundImports = bound;
    std::memcpy(image.data(), &block, sizeof block);

    IMAGE_IMPORT_DESCRIPTOR probe{};
    probe.OriginalFirstThunk = relative(lookupOffset);
    probe.Name = relative(offsetof(TProbeImportBlock, Start) + offsetof(TProbeStartBlock, ProbePath));
    probe.FirstThunk = relative(addressOffset);
    std::memcpy(image.data() + tableOffset, &probe, sizeof probe);
    if (!descriptors.empty())
        std::memcpy(image.data() + tableOffset + sizeof probe, descriptors.data(),
                    descriptors.size() * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    const std::uintptr_t byName = relative(nameOffset);
    std::memcpy(image.data() + lookupOffset, &byName, sizeof byName);
    std::memcpy(image.data() + addressOffset, &byName, sizeof byName);
    std::memcpy(image.data() + nameOffset + sizeof(WORD), kProbeStartExport, sizeof kProbeStartExport);

    IMAGE_DATA_DIRECTORY changed[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT + 1];
    std::memcpy(changed, directories, sizeof changed);
    changed[IMAGE_DIRECTORY_ENTRY_IMPORT] = {relative(tableOffset), static_cast<DWORD>(tableSize)};
    changed[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT] = {0, 0};
    const std::uintptr_t directoriesAt = base + dos.e_lfanew + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                         offsetof(IMAGE_OPTIONAL_HEADER, DataDirectory);
    DWORD protection = 0;
    bool done = WriteRemote(process, remote, image.data(), image.size()) &&
                ::VirtualProtectEx(process, reinterpret_cast<void*>(directoriesAt), sizeof changed, PAGE_READWRITE,
                                   &protection);
    if (done) {
        done = WriteRemote(process, directoriesAt, changed, sizeof changed);
        DWORD ignored = 0;
        ::VirtualProtectEx(process, reinterpret_cast<void*>(directoriesAt), sizeof changed, protection, &ignored);
    }
    if (!done) {
        error = "cannot write into the process: " + Win32ErrorText(::GetLastError());
        return false;
    }
    static_cast<void>(memory.Release());  // the image's import table now lies there
    return true;
}

bool ImportsProbe(HANDLE process, const std::string& probePath) {
    const std::uintptr_t base = RemoteImageBase(process);
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS nt{};
    if (!base || !ReadRemote(process, base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadRemote(process, base + dos.e_lfanew, &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return false;
    const IMAGE_DATA_DIRECTORY imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    MEMORY_BASIC_INFORMATION region{};
    if (imports.VirtualAddress == 0 ||
        !::VirtualQueryEx(process, reinterpret_cast<const void*>(base + imports.VirtualAddress), &region,
                          sizeof region) ||
        region.Type != MEM_PRIVATE || region.State != MEM_COMMIT || !region.AllocationBase)
        return false;
    TProbeImportBlock block{};
    if (!ReadRemote(process, reinterpret_cast<std::uintptr_t>(region.AllocationBase), &block, sizeof block) ||
        block.Magic != kProbeImportMagic || block.Size != sizeof block)
        return false;
    block.Start.ProbePath[MAX_PATH - 1] = '\0';
    return (block.Start.Flags & kFollowOnly) == 0 && ::lstrcmpiA(block.Start.ProbePath, probePath.c_str()) == 0;
}

TProbeStartReply::TProbeStartReply()
    : section_(
          ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TProbeStartReport), nullptr)),
      event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

bool TProbeStartReply::HandTo(HANDLE process, std::uint32_t& section, std::uint32_t& event, std::string& error) const {
    if (!section_ || !event_) {
        error = "cannot make a place for the probe's answer: " + Win32ErrorText(::GetLastError());
        return false;
    }
    return DuplicateIntoProcess(process, section_.Get(), section, error) &&
           DuplicateIntoProcess(process, event_.Get(), event, error);
}

bool TProbeStartReply::Wait(HANDLE process, DWORD timeoutMs, DWORD& startResult, std::string& error,
                            bool* reported) const {
    const HANDLE waits[] = {event_.Get(), process};
    const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    if (reported)
        *reported = woken == WAIT_OBJECT_0;
    if (woken != WAIT_OBJECT_0) {
        error = woken == WAIT_OBJECT_0 + 1 ? "the probe could not start in the process"
                                           : "the probe did not start in the process";
        return false;
    }
    const TMappedView view(::MapViewOfFile(section_.Get(), FILE_MAP_READ, 0, 0, sizeof(TProbeStartReport)));
    if (!view) {
        error = "cannot read the probe's answer: " + Win32ErrorText(::GetLastError());
        return false;
    }
    startResult = static_cast<const TProbeStartReport*>(view.Get())->Result;
    return StartedInFull(startResult, error);
}

bool LoadProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteRun,
               DWORD& startResult, std::string& error, TLoadTimes* times) {
    const auto started = std::chrono::steady_clock::now();
    if (probePath.empty() || probePath.size() >= MAX_PATH) {
        error = "the probe's path is empty or too long";
        return false;
    }
    // Only TamoWatch's own probe is loaded, and nothing is put in its place until it is.
    TProductFileHolds holds;
    const std::string fileName = probePath.substr(FolderOf(probePath).size());
    if (!holds.Hold(probePath, fileName.c_str(), error))
        return false;
    if (times)
        times->Prepare +=
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    return LoadHeldProbe(process, probePath, flags, remoteRun, startResult, error, times);
}

bool LoadHeldProbe(HANDLE process, const std::string& probePath, std::uint32_t flags, std::uint32_t remoteRun,
                   DWORD& startResult, std::string& error, TLoadTimes* times) {
    TLoadTimes unused;
    TLoadTimes& spent = times ? *times : unused;
    auto lap = std::chrono::steady_clock::now();
    const auto count = [&lap](std::int64_t& into) {
        const auto now = std::chrono::steady_clock::now();
        into += std::chrono::duration_cast<std::chrono::microseconds>(now - lap).count();
        lap = now;
    };
    if (probePath.empty() || probePath.size() >= MAX_PATH) {
        error = "the probe's path is empty or too long";
        return false;
    }
    // The start routine's offset in the probe, the same in every process.
    const std::optional<std::uintptr_t> found = ExportOffset(probePath, kProbeStartExport, error);
    if (!found)
        return false;
    const std::uintptr_t startOffset = *found;
    count(spent.Prepare);

    TProbeStartBlock block{};
    block.Size = sizeof block;
    block.Flags = flags;
    std::memcpy(block.ProbePath, probePath.c_str(), probePath.size() + 1);
    block.RunSection = remoteRun;

    TRemoteMemory remoteBlock(process, sizeof block);
    if (!remoteBlock.Get()) {
        error = "cannot allocate memory in the process: " + Win32ErrorText(::GetLastError());
        return false;
    }
    SIZE_T written = 0;
    if (!::WriteProcessMemory(process, remoteBlock.Get(), &block, sizeof block, &written) || written != sizeof block) {
        error = "cannot write into the process: " + Win32ErrorText(::GetLastError());
        return false;
    }
    count(spent.Write);

    // kernel32 lies at the same address in every process of a session.
    auto* loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    char* remotePath = static_cast<char*>(remoteBlock.Get()) + offsetof(TProbeStartBlock, ProbePath);
    DWORD loaded = 0;
    const bool ran = RunRemote(process, loadLibrary, remotePath, loaded, "LoadLibraryA", error);
    count(spent.Load);
    if (!ran)
        return false;
    const std::uintptr_t remoteModule = loaded ? RemoteModule(process, loaded, probePath) : 0;
    count(spent.Find);
    if (remoteModule == 0) {
        error = "the process could not load " + probePath;
        return false;
    }
    auto* remoteStart = reinterpret_cast<LPTHREAD_START_ROUTINE>(remoteModule + startOffset);
    const bool started = RunRemote(process, remoteStart, remoteBlock.Get(), startResult, kProbeStartExport, error);
    count(spent.Start);
    if (!started)
        return false;
    return StartedInFull(startResult, error);
}

}  // namespace tamo::probe
