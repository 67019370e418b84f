#include "tamo/base/ObjectHolders.h"

#include <psapi.h>
#include <winternl.h>

#include <vector>

#include "tamo/base/Handles.h"
#include "tamo/base/Process.h"

namespace tamo {
namespace {

constexpr ULONG kSystemHandleInformation = 16;
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr ULONG kMostBytes = 64u << 20;
constexpr ACCESS_MASK kSectionQuery = 0x0001;

// The system's handle list as SystemHandleInformation gives it. Its process ids are 16 bits wide: an
// entry matches every process whose id has those low bits, and the object then decides.
struct THandleEntry {
    USHORT ProcessId;
    USHORT CreatorBackTraceIndex;
    UCHAR ObjectTypeIndex;
    UCHAR HandleAttributes;
    USHORT HandleValue;
    PVOID Object;
    ULONG GrantedAccess;
};
struct THandleList {
    ULONG Count;
    THandleEntry Entries[1];
};

using TNtQuerySystemInformation = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using TNtCompareObjects = NTSTATUS(NTAPI*)(HANDLE, HANDLE);
using TNtQueryObject = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

template <typename TFunction>
TFunction NtdllFunction(const char* name) {
    return reinterpret_cast<TFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), name)));
}

std::vector<unsigned char> SystemHandles() {
    const auto query = NtdllFunction<TNtQuerySystemInformation>("NtQuerySystemInformation");
    std::vector<unsigned char> buffer(1u << 20);
    while (query) {
        ULONG needed = 0;
        const NTSTATUS status =
            query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0)
            return buffer;
        if (status != kStatusInfoLengthMismatch || buffer.size() >= kMostBytes)
            break;
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

// The object's kernel name, for systems without NtCompareObjects.
std::wstring NameOf(HANDLE handle) {
    const auto query = NtdllFunction<TNtQueryObject>("NtQueryObject");
    alignas(UNICODE_STRING) unsigned char buffer[2048];
    if (!query || query(handle, 1 /* ObjectNameInformation */, buffer, sizeof buffer, nullptr) < 0)
        return {};
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    return name->Buffer ? std::wstring(name->Buffer, name->Length / sizeof(wchar_t)) : std::wstring();
}

bool SameObject(HANDLE ours, const std::wstring& ourName, HANDLE theirs) {
    if (const auto compare = NtdllFunction<TNtCompareObjects>("NtCompareObjects"))
        return compare(ours, theirs) == 0;
    return !ourName.empty() && NameOf(theirs) == ourName;
}

// Process ids whose low 16 bits are `low`, from the system's list of processes.
bool MatchesLowBits(DWORD processId, USHORT low) {
    return static_cast<USHORT>(processId & 0xFFFF) == low;
}

}  // namespace

std::vector<DWORD> ProcessesHoldingSection(const std::string& name) {
    std::vector<DWORD> holders;
    TUniqueKernelHandle ours(::OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
    if (!ours)
        ours.Reset(::OpenFileMappingA(kSectionQuery, FALSE, name.c_str()));
    if (!ours)
        return holders;
    const std::vector<unsigned char> bytes = SystemHandles();
    if (bytes.empty())
        return holders;
    const auto* list = reinterpret_cast<const THandleList*>(bytes.data());
    const std::size_t most = (bytes.size() - offsetof(THandleList, Entries)) / sizeof(THandleEntry);
    const std::size_t count = list->Count < most ? list->Count : most;
    const DWORD self = ::GetCurrentProcessId();
    // Our own entry tells the object's type, and where the system shows it, its address.
    const THandleEntry* own = nullptr;
    for (std::size_t i = 0; i < count && !own; ++i) {
        const THandleEntry& entry = list->Entries[i];
        if (MatchesLowBits(self, entry.ProcessId) &&
            entry.HandleValue == static_cast<USHORT>(reinterpret_cast<std::uintptr_t>(ours.Get())))
            own = &entry;
    }
    const std::wstring ourName = NameOf(ours.Get());
    // The processes of the system, to give each entry's 16-bit id its whole id.
    std::vector<DWORD> processes(4096);
    DWORD listed = 0;
    if (!::K32EnumProcesses(processes.data(), static_cast<DWORD>(processes.size() * sizeof(DWORD)), &listed))
        return holders;
    processes.resize(listed / sizeof(DWORD));
    for (std::size_t i = 0; i < count; ++i) {
        const THandleEntry& entry = list->Entries[i];
        if (own && entry.ObjectTypeIndex != own->ObjectTypeIndex)
            continue;
        if (own && own->Object && entry.Object && entry.Object != own->Object)
            continue;
        for (const DWORD processId : processes) {
            if (processId == self || !MatchesLowBits(processId, entry.ProcessId))
                continue;
            bool known = false;
            for (const DWORD holder : holders) known = known || holder == processId;
            if (known)
                continue;
            const TUniqueKernelHandle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId));
            HANDLE copy = nullptr;
            if (!process ||
                !::DuplicateHandle(process.Get(), reinterpret_cast<HANDLE>(std::uintptr_t{entry.HandleValue}),
                                   ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
                continue;
            const TUniqueKernelHandle theirs(copy);
            if (SameObject(ours.Get(), ourName, theirs.Get()))
                holders.push_back(processId);
        }
    }
    return holders;
}

std::string DescribeProcesses(const std::vector<DWORD>& processes, const std::string& unknown) {
    std::string text;
    for (const DWORD process : processes) text += (text.empty() ? "" : ", ") + DescribeProcess(process);
    return text.empty() ? unknown : text;
}

}  // namespace tamo
