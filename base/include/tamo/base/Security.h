#pragma once
// Who a process runs as, and the security of an object only that user (and SYSTEM) may open.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tamo {

// A copy of a SID's bytes.
using TSid = std::vector<unsigned char>;

// The user that a process runs as, from its token.
std::optional<TSid> UserSidOfCurrentProcess(std::string& error);
std::optional<TSid> UserSidOfProcess(DWORD processId, std::string& error);
// The user of a token opened with TOKEN_QUERY.
std::optional<TSid> UserSidOfToken(HANDLE token, std::string& error);
std::optional<std::string> SidText(const TSid& sid, std::string& error);

// Security attributes that let only the calling process's user and SYSTEM open the object; the DACL
// is protected from inheritance. Holds its descriptor: keep it alive while the attributes are used.
class TOwnerOnlySecurity {
public:
    TOwnerOnlySecurity() = default;
    TOwnerOnlySecurity(const TOwnerOnlySecurity&) = delete;
    TOwnerOnlySecurity& operator=(const TOwnerOnlySecurity&) = delete;

    // False (and `error` set) when the user's SID or the descriptor cannot be made.
    bool Make(std::string& error);
    // The same for a folder, its entries given the same two entries of their own by inheritance.
    bool MakeForFolder(std::string& error);
    SECURITY_ATTRIBUTES* Attributes() { return descriptor_.empty() ? nullptr : &attributes_; }

private:
    bool MakeWith(const char* inheritance, std::string& error);

    std::vector<unsigned char> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tamo
