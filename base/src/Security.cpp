#include "tamo/base/Security.h"

#include <sddl.h>

#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"

namespace tamo {
namespace {

std::optional<TSid> UserSidOfToken(HANDLE token, std::string& error) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        error = "cannot read the token's user: " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        error = "cannot read the token's user: " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!::IsValidSid(sid)) {
        error = "the token's user is not a valid SID";
        return std::nullopt;
    }
    const DWORD length = ::GetLengthSid(sid);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return TSid(bytes, bytes + length);
}

std::optional<TSid> UserSidOfProcessHandle(HANDLE process, std::string& error) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        error = "cannot open the process token: " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    TUniqueKernelHandle owned(token);
    return UserSidOfToken(owned.Get(), error);
}

}  // namespace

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
    // ConvertSidToStringSidA takes a non-const SID; it does not write to it.
    auto* psid = const_cast<unsigned char*>(sid.data());
    if (sid.empty() || !::IsValidSid(psid)) {
        error = "not a valid SID";
        return std::nullopt;
    }
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(psid, &text)) {
        error = "cannot convert the SID to text: " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    const TUniqueLocal owned(text);
    return std::string(text);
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
