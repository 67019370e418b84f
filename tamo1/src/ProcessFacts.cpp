#include "ProcessFacts.h"

#include <sddl.h>
#include <winternl.h>

#include <map>
#include <mutex>
#include <vector>

#include "DeliverySink.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Text.h"
#include "tamo1/EventRing.h"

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

// A 32-bit process's UNICODE_STRING at `address` of its memory, as UTF-8.
bool ReadRemoteString32(HANDLE process, std::uintptr_t address, std::string& text) {
    struct {
        USHORT Length;
        USHORT MaximumLength;
        std::uint32_t Buffer;
    } string{};
    SIZE_T read = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(address), &string, sizeof string, &read) ||
        read != sizeof string || string.Length % 2 != 0)
        return false;
    std::vector<wchar_t> buffer(string.Length / 2);
    if (!buffer.empty() && (!::ReadProcessMemory(process, reinterpret_cast<const void*>(std::uintptr_t{string.Buffer}),
                                                 buffer.data(), string.Length, &read) ||
                            read != string.Length))
        return false;
    text = Utf8OfWide(std::wstring_view(buffer.data(), buffer.size()));
    return true;
}

// The command line and current folder in the process's parameters, for a process of this machine
// (the monitor is 32-bit: RTL_USER_PROCESS_PARAMETERS of a 32-bit process).
void ReadClaims(HANDLE process, TProcessFacts& facts) {
    // The parameters' offsets below are those of a 32-bit process, read by a 32-bit monitor.
    if (sizeof(void*) != 4 || IsWow64(::GetCurrentProcess()) != IsWow64(process))
        return;
    // On 64-bit Windows the basic information names the 64-bit PEB; the 32-bit one, whose parameters
    // the program uses, comes from ProcessWow64Information.
    std::uintptr_t peb = 0;
    if (IsWow64(process)) {
        const TNtQueryInformationProcess query = QueryInformationProcess();
        ULONG length = 0;
        if (!query || query(process, 26 /* ProcessWow64Information */, &peb, sizeof peb, &length) < 0)
            return;
    } else {
        TBasicInformation info{};
        if (!BasicInformation(process, info))
            return;
        peb = reinterpret_cast<std::uintptr_t>(info.PebBaseAddress);
    }
    if (peb == 0)
        return;
    std::uint32_t parameters = 0;
    SIZE_T read = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(peb + 0x10), &parameters, sizeof parameters,
                             &read) ||
        read != sizeof parameters || parameters == 0)
        return;
    std::string commandLine, folder;
    if (ReadRemoteString32(process, parameters + 0x40, commandLine) && !commandLine.empty()) {
        facts.ClaimedCommandLine = commandLine;
        facts.ClaimKnown = true;
    }
    if (facts.Folder.empty() && ReadRemoteString32(process, parameters + 0x24, folder))
        facts.Folder = folder;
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
    if (!facts.ParentKey.empty()) {
        TUniqueKernelHandle parent = OpenToDescribe(facts.ParentId);
        TProcessFacts parentFacts;
        if (parent && ReadProcessFacts(parent.Get(), facts.ParentId, parentFacts) &&
            parentFacts.Key == facts.ParentKey) {
            parentFacts.How = HowOfUnheardParent(facts.How);
            sink.ProcessCame(parentFacts, std::move(parent), false);
        }
    }
    const std::string key = facts.Key;
    sink.ProcessCame(facts, std::move(process), true);
    return key;
}

}  // namespace tamo::broker
