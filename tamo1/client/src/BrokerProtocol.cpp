#include "tamo1/BrokerProtocol.h"

#include <sddl.h>

#include "tamo1/OwnedHandle.h"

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
    broker::TOwnedHandle owned(token);
    return UserSidOfToken(owned.Get(), error);
}

}  // namespace

void EncodeBrokerReply(const TBrokerReply& reply, unsigned char (&bytes)[kBrokerReplySize]) {
    const std::uint32_t reply32 = static_cast<std::uint32_t>(reply.reply);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(reply.status >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(reply32 >> (8 * i));
    }
}

TBrokerReply DecodeBrokerReply(const unsigned char (&bytes)[kBrokerReplySize]) {
    std::uint32_t status = 0;
    std::uint32_t reply32 = 0;
    for (int i = 0; i < 4; ++i) {
        status |= std::uint32_t{bytes[i]} << (8 * i);
        reply32 |= std::uint32_t{bytes[4 + i]} << (8 * i);
    }
    return {status, static_cast<std::int32_t>(reply32)};
}

std::optional<TSid> UserSidOfCurrentProcess(std::string& error) {
    return UserSidOfProcessHandle(::GetCurrentProcess(), error);
}

std::optional<TSid> UserSidOfProcess(DWORD processId, std::string& error) {
    broker::TOwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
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
    std::string result(text);
    ::LocalFree(text);
    return result;
}

std::string BrokerPipeNameFor(std::string_view userSidText, DWORD sessionId) {
    std::string name = "\\\\.\\pipe\\TamoWatch-";
    name.append(userSidText);
    name += '-';
    name += std::to_string(sessionId);
    return name;
}

std::optional<std::string> BrokerPipeName(std::string& error) {
    const std::optional<TSid> user = UserSidOfCurrentProcess(error);
    if (!user)
        return std::nullopt;
    const std::optional<std::string> text = SidText(*user, error);
    if (!text)
        return std::nullopt;
    DWORD sessionId = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId)) {
        error = "cannot read the session id: " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    return BrokerPipeNameFor(*text, sessionId);
}

std::string Win32ErrorText(DWORD code) {
    char buffer[512] = {};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                    buffer, sizeof buffer, nullptr);
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' '))
        --length;
    std::string text = "Win32 error " + std::to_string(code);
    if (length > 0)
        text.append(": ").append(buffer, length);
    return text;
}

}  // namespace tamo
