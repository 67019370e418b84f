#include "ProcessFacts.h"

#include <sddl.h>
#include <winternl.h>

#include <map>
#include <mutex>
#include <vector>

#include "DeliverySink.h"
#include "tamo/ProcessParameters.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Text.h"
#include "tamo/wire/EventRing.h"

namespace tamo::broker {
namespace {

// ProcessBasicInformation as the system fills it for a caller of this machine.
struct TBasicInformation {
    LONG ExitStatus;
    void* PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};

using TNtQueryInformationProcess = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

TNtQueryInformationProcess QueryInformationProcess() {
    static const auto query = reinterpret_cast<TNtQueryInformationProcess>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    return query;
}

bool BasicInformation(HANDLE process, TBasicInformation& info) {
    const TNtQueryInformationProcess query = QueryInformationProcess();
    ULONG length = 0;
    return query && query(process, 0 /* ProcessBasicInformation */, &info, sizeof info, &length) >= 0;
}

std::uint64_t FileTimeValue(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

bool IsWow64(HANDLE process) {
    BOOL wow = FALSE;
    return ::IsWow64Process(process, &wow) && wow;
}

// A 64-bit process read by a 32-bit monitor: through the calls WoW64's ntdll offers for it.
struct TBasicInformation64 {
    LONG ExitStatus;
    ULONG Reserved;
    std::uint64_t PebBaseAddress;
    std::uint64_t AffinityMask;
    LONG BasePriority;
    ULONG Reserved2;
    std::uint64_t UniqueProcessId;
    std::uint64_t InheritedFromUniqueProcessId;
};
using TNtWow64QueryInformationProcess64 = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using TNtWow64ReadVirtualMemory64 = LONG(NTAPI*)(HANDLE, std::uint64_t, void*, std::uint64_t, std::uint64_t*);

template <class TFunction>
TFunction NtdllFunction(const char* name) {
    return reinterpret_cast<TFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), name)));
}

// Where the PEB whose parameters the program uses is, and how to read the process's memory there.
bool ParametersReach(HANDLE process, bool x64, std::uint64_t& peb, TReadProcessBytes& read) {
    const auto readHere = [process](std::uint64_t address, void* into, std::size_t size) {
        SIZE_T done = 0;
        return address <= UINTPTR_MAX &&
               ::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), into,
                                   size, &done) &&
               done == size;
    };
    ULONG length = 0;
    if (!x64 || sizeof(void*) == 8) {
        read = readHere;
        // On 64-bit Windows the basic information names the 64-bit PEB; the 32-bit one, whose
        // parameters a 32-bit program uses, comes from ProcessWow64Information.
        if (!x64 && IsWow64(process)) {
            const TNtQueryInformationProcess query = QueryInformationProcess();
            std::uintptr_t wowPeb = 0;
            if (!query || query(process, 26 /* ProcessWow64Information */, &wowPeb, sizeof wowPeb, &length) < 0)
                return false;
            peb = wowPeb;
            return true;
        }
        TBasicInformation info{};
        if (!BasicInformation(process, info))
            return false;
        peb = reinterpret_cast<std::uintptr_t>(info.PebBaseAddress);
        return true;
    }
    static const auto query64 = NtdllFunction<TNtWow64QueryInformationProcess64>("NtWow64QueryInformationProcess64");
    static const auto read64 = NtdllFunction<TNtWow64ReadVirtualMemory64>("NtWow64ReadVirtualMemory64");
    TBasicInformation64 info{};
    if (!query64 || !read64 || query64(process, 0 /* ProcessBasicInformation */, &info, sizeof info, &length) < 0)
        return false;
    peb = info.PebBaseAddress;
    read = [process](std::uint64_t address, void* into, std::size_t size) {
        std::uint64_t done = 0;
        return read64(process, address, into, size, &done) >= 0 && done == size;
    };
    return true;
}

// The command line and current folder in the process's parameters, as its memory holds them now.
void ReadClaims(HANDLE process, TProcessFacts& facts) {
    const bool x64 = facts.Machine == "x64";
    std::uint64_t peb = 0;
    TReadProcessBytes read;
    TProcessParameters parameters;
    if (!ParametersReach(process, x64, peb, read) ||
        !ReadProcessParameters(*ParametersLayoutOf(x64 ? TMachine::X64 : TMachine::X86), peb, read, parameters))
        return;
    const auto utf8 = [](const std::u16string& text) {
        return Utf8OfWide(std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
    };
    if (parameters.CommandLineRead && !parameters.CommandLine.empty()) {
        facts.ClaimedCommandLine = utf8(parameters.CommandLine);
        facts.ClaimKnown = true;
    }
    if (facts.Folder.empty() && parameters.FolderRead)
        facts.Folder = utf8(parameters.Folder);
}

// DOMAIN\name of a SID, looked up once per SID: a lookup can ask a domain controller, and every
// connection of the user's programs names the same few.
std::string AccountName(PSID sid, const std::string& sidText) {
    static std::mutex lock;
    static std::map<std::string, std::string> names;
    {
        std::lock_guard<std::mutex> held(lock);
        const auto known = names.find(sidText);
        if (known != names.end())
            return known->second;
    }
    wchar_t name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    std::string account;
    if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        account = Utf8OfWide(std::wstring_view(domain, domainLength)) + "\\" +
                  Utf8OfWide(std::wstring_view(name, nameLength));
    std::lock_guard<std::mutex> held(lock);
    if (!sidText.empty() && names.size() < 256)
        names[sidText] = account;
    return account;
}

void ReadToken(HANDLE process, TProcessFacts& facts) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw))
        return;
    const TUniqueKernelHandle token(raw);
    std::vector<unsigned char> buffer(512);
    DWORD length = 0;
    if (::GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        LPSTR text = nullptr;
        if (::ConvertSidToStringSidA(sid, &text)) {
            const TUniqueLocal owned(text);
            facts.UserSid = text;
        }
        facts.UserName = AccountName(sid, facts.UserSid);
    }
    if (::GetTokenInformation(token.Get(), TokenIntegrityLevel, buffer.data(), static_cast<DWORD>(buffer.size()),
                              &length)) {
        PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
        const DWORD rid = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1);
        facts.Integrity = rid >= SECURITY_MANDATORY_PROTECTED_PROCESS_RID ? "protected"
                          : rid >= SECURITY_MANDATORY_SYSTEM_RID          ? "system"
                          : rid >= SECURITY_MANDATORY_HIGH_RID            ? "high"
                          : rid >= SECURITY_MANDATORY_MEDIUM_RID          ? "medium"
                          : rid >= SECURITY_MANDATORY_LOW_RID             ? "low"
                                                                          : "untrusted";
    }
}

}  // namespace

std::optional<std::uint64_t> CreationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return std::nullopt;
    return FileTimeValue(created);
}

std::optional<DWORD> ParentIdOf(HANDLE process) {
    TBasicInformation info{};
    if (!BasicInformation(process, info))
        return std::nullopt;
    return static_cast<DWORD>(info.InheritedFromUniqueProcessId);
}

std::string ParentKeyOf(DWORD parentId, std::uint64_t childCreation) {
    if (parentId == 0)
        return {};
    const TUniqueKernelHandle parent(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId));
    const std::optional<std::uint64_t> created = CreationTimeOf(parent.Get());
    // A parent made after its child is a later process under the parent's old id.
    if (!created || *created > childCreation)
        return {};
    return ProcessKey(parentId, *created);
}

bool ReadProcessFacts(HANDLE process, DWORD processId, TProcessFacts& facts) {
    const std::optional<std::uint64_t> created = CreationTimeOf(process);
    if (!created)
        return false;
    facts.ProcessId = processId;
    facts.CreationFileTime = *created;
    facts.Key = ProcessKey(processId, *created);
    wchar_t image[MAX_PATH * 2] = {};
    DWORD length = MAX_PATH * 2;
    if (::QueryFullProcessImageNameW(process, 0, image, &length))
        facts.Image = Utf8OfWide(std::wstring_view(image, length));
    if (const std::optional<DWORD> parent = ParentIdOf(process)) {
        facts.ParentId = *parent;
        facts.ParentKey = ParentKeyOf(*parent, *created);
    }
    DWORD session = 0;
    if (::ProcessIdToSessionId(processId, &session))
        facts.Session = session;
    ReadToken(process, facts);
    // A 32-bit process on 64-bit Windows runs under WoW64; a 32-bit monitor not under it is on 32-bit
    // Windows, where every process is 32-bit.
    const bool onX64 = sizeof(void*) == 8 || IsWow64(::GetCurrentProcess());
    facts.Machine = onX64 && !IsWow64(process) ? "x64" : "x86";
    ReadClaims(process, facts);
    return true;
}

namespace {

TUniqueKernelHandle OpenToDescribe(DWORD processId) {
    constexpr DWORD kAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    TUniqueKernelHandle process(::OpenProcess(kAccess | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process)
        process.Reset(::OpenProcess(kAccess, FALSE, processId));
    return process;
}

}  // namespace

TUniqueKernelHandle DescribeParent(const TProcessFacts& child, TProcessFacts& parentFacts) {
    if (child.ParentKey.empty())
        return {};
    TUniqueKernelHandle parent = OpenToDescribe(child.ParentId);
    if (!parent || !ReadProcessFacts(parent.Get(), child.ParentId, parentFacts) || parentFacts.Key != child.ParentKey)
        return {};
    parentFacts.How = HowOfUnheardParent(child.How);
    return parent;
}

std::string IntroduceProcess(IDeliverySink& sink, DWORD processId, const TStreamOrigin* origin) {
    TUniqueKernelHandle process = OpenToDescribe(processId);
    TProcessFacts facts;
    if (!process || !ReadProcessFacts(process.Get(), processId, facts))
        return {};
    facts.How = TWatchedHow::Sender;
    if (origin) {
        TProbeOrigin said;
        said.How = origin->How <= static_cast<std::uint32_t>(TWatchedHow::Parent)
                       ? static_cast<TWatchedHow>(origin->How)
                       : TWatchedHow::Unknown;
        said.AtStart = (origin->Flags & kOriginAtStart) != 0;
        said.CommandLine.assign(origin->Text, origin->CommandLineLength);
        said.Folder.assign(origin->Text + origin->CommandLineLength, origin->FolderLength);
        ApplyProbeOrigin(facts, said);
    }
    // The parent first, while it is there: its record comes before its child's.
    TProcessFacts parentFacts;
    if (TUniqueKernelHandle parent = DescribeParent(facts, parentFacts))
        sink.ProcessCame(parentFacts, std::move(parent), false);
    const std::string key = facts.Key;
    sink.ProcessCame(facts, std::move(process), true);
    return key;
}

}  // namespace tamo::broker
