#include "tamo/base/Security.h"

#include <sddl.h>

#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"

namespace tamo {
namespace {

// The user's SID is read through ntdll, which every process has loaded: the probe, which needs it in
// every program of the session, loads no library for it that the program would not load.
using TNtStatus = LONG;
struct TNtText {
    USHORT Length;
    USHORT MaximumLength;
    wchar_t* Buffer;
};
struct TNtCalls {
    TNtStatus(WINAPI* OpenProcessToken)(HANDLE, ACCESS_MASK, HANDLE*) = nullptr;
    TNtStatus(WINAPI* QueryInformationToken)(HANDLE, TOKEN_INFORMATION_CLASS, void*, ULONG, ULONG*) = nullptr;
    TNtStatus(WINAPI* ConvertSidToText)(TNtText*, PSID, BOOLEAN) = nullptr;
    void(WINAPI* FreeText)(TNtText*) = nullptr;
    BOOLEAN(WINAPI* ValidSid)(PSID) = nullptr;
    ULONG(WINAPI* LengthSid)(PSID) = nullptr;
    ULONG(WINAPI* StatusToError)(TNtStatus) = nullptr;
};

template <typename T>
void Resolve(HMODULE ntdll, const char* name, T& call) {
    call = reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

const TNtCalls& Nt() {
    static const TNtCalls calls = [] {
        TNtCalls c;
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        Resolve(ntdll, "NtOpenProcessToken", c.OpenProcessToken);
        Resolve(ntdll, "NtQueryInformationToken", c.QueryInformationToken);
        Resolve(ntdll, "RtlConvertSidToUnicodeString", c.ConvertSidToText);
        Resolve(ntdll, "RtlFreeUnicodeString", c.FreeText);
        Resolve(ntdll, "RtlValidSid", c.ValidSid);
        Resolve(ntdll, "RtlLengthSid", c.LengthSid);
        Resolve(ntdll, "RtlNtStatusToDosError", c.StatusToError);
        return c;
    }();
    return calls;
}

bool NtCallsThere() {
    const TNtCalls& nt = Nt();
    return nt.OpenProcessToken && nt.QueryInformationToken && nt.ConvertSidToText && nt.FreeText && nt.ValidSid &&
           nt.LengthSid && nt.StatusToError;
}

std::string StatusText(TNtStatus status) {
    return Win32ErrorText(Nt().StatusToError(status));
}

std::optional<TSid> UserSidOfProcessHandle(HANDLE process, std::string& error) {
    if (!NtCallsThere()) {
        error = "cannot open the process token: the system's calls for it are missing";
        return std::nullopt;
    }
    HANDLE token = nullptr;
    const TNtStatus status = Nt().OpenProcessToken(process, TOKEN_QUERY, &token);
    if (status < 0) {
        error = "cannot open the process token: " + StatusText(status);
        return std::nullopt;
    }
    TUniqueKernelHandle owned(token);
    return UserSidOfToken(owned.Get(), error);
}

}  // namespace

std::optional<TSid> UserSidOfToken(HANDLE token, std::string& error) {
    if (!NtCallsThere()) {
        error = "cannot read the token's user: the system's calls for it are missing";
        return std::nullopt;
    }
    // Any user and its SID fit here: one call where asking for the size first would take two (each a
    // round trip to Wine's server).
    std::vector<unsigned char> buffer(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
    ULONG size = 0;
    TNtStatus status =
        Nt().QueryInformationToken(token, TokenUser, buffer.data(), static_cast<ULONG>(buffer.size()), &size);
    if (status < 0 && size > buffer.size()) {
        buffer.resize(size);
        status = Nt().QueryInformationToken(token, TokenUser, buffer.data(), size, &size);
    }
    if (status < 0) {
        error = "cannot read the token's user: " + StatusText(status);
        return std::nullopt;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!Nt().ValidSid(sid)) {
        error = "the token's user is not a valid SID";
        return std::nullopt;
    }
    const ULONG length = Nt().LengthSid(sid);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return TSid(bytes, bytes + length);
}

std::optional<TSid> UserSidOfCurrentProcess(std::string& error) {
    return UserSidOfProcessHandle(::GetCurrentProcess(), error);
}

std::optional<TSid> UserSidOfProcess(DWORD processId, std::string& error) {
    TUniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        error = "cannot open process " + std::to_string(processId) + ": " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    return UserSidOfProcessHandle(process.Get(), error);
}

std::optional<std::string> SidText(const TSid& sid, std::string& error) {
    // The conversion takes a non-const SID; it does not write to it.
    auto* psid = const_cast<unsigned char*>(sid.data());
    if (!NtCallsThere() || sid.empty() || !Nt().ValidSid(psid)) {
        error = "not a valid SID";
        return std::nullopt;
    }
    TNtText text{};
    const TNtStatus status = Nt().ConvertSidToText(&text, psid, TRUE);
    if (status < 0) {
        error = "cannot convert the SID to text: " + StatusText(status);
        return std::nullopt;
    }
    std::string narrow;
    for (USHORT i = 0; i < text.Length / sizeof(wchar_t); ++i)
        narrow += static_cast<char>(text.Buffer[i]);  // "S-1-5-...": digits, letters and dashes only
    Nt().FreeText(&text);
    return narrow;
}

bool TOwnerOnlySecurity::Make(std::string& error) {
    return MakeWith("", error);
}

bool TOwnerOnlySecurity::MakeForFolder(std::string& error) {
    return MakeWith("OICI", error);
}

bool TOwnerOnlySecurity::MakeWith(const char* inheritance, std::string& error) {
    const std::optional<TSid> user = UserSidOfCurrentProcess(error);
    if (!user)
        return false;
    const std::optional<std::string> userText = SidText(*user, error);
    if (!userText)
        return false;
    const std::string flags = inheritance;
    const std::string sddl = "D:P(A;" + flags + ";GA;;;" + *userText + ")(A;" + flags + ";GA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, &size)) {
        error = "cannot make the security descriptor: " + Win32ErrorText(::GetLastError());
        return false;
    }
    const TUniqueLocal owned(descriptor);
    const auto* bytes = static_cast<const unsigned char*>(descriptor);
    descriptor_.assign(bytes, bytes + size);
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_.data(), FALSE};
    return true;
}

}  // namespace tamo
