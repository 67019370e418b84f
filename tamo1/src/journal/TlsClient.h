#pragma once
// One TLS client session through the system's own TLS (Schannel; Wine implements it over GnuTLS), as
// buffers in and out: the forwarder moves the bytes on its socket, this turns them into a handshake,
// records and a close. TLS 1.2 or later; the collector's certificate is checked here, never by a
// fallback: a session whose check fails is not used.
#include <string>
#include <string_view>

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS, which needs UNICODE_STRING (subauth.h) before it
#include <windows.h>
// In this order: each needs the one before.
#include <subauth.h>
//
#include <security.h>
//
#include <schannel.h>

#include "tamo/base/Certificates.h"

namespace tamo::journal {

struct TCredentialsTraits {
    using Handle = CredHandle;
    static Handle Invalid() {
        CredHandle handle;
        SecInvalidateHandle(&handle);
        return handle;
    }
    static bool IsValid(Handle h) { return SecIsValidHandle(&h); }
    static void Close(Handle h) { ::FreeCredentialsHandle(&h); }
};

struct TSecurityContextTraits {
    using Handle = CtxtHandle;
    static Handle Invalid() { return TCredentialsTraits::Invalid(); }
    static bool IsValid(Handle h) { return SecIsValidHandle(&h); }
    static void Close(Handle h) { ::DeleteSecurityContext(&h); }
};

using TUniqueCredentials = TUniqueHandle<TCredentialsTraits>;
using TUniqueSecurityContext = TUniqueHandle<TSecurityContextTraits>;

class TTlsClient {
public:
    enum class TStep { NeedMore, Done, Failed };
    enum class TRead { Open, Closed, Failed };

    TTlsClient() = default;
    TTlsClient(const TTlsClient&) = delete;
    TTlsClient& operator=(const TTlsClient&) = delete;

    // Credentials (with `clientCertificate` when given) and the first handshake message in `out`.
    bool Begin(const std::string& host, PCCERT_CONTEXT clientCertificate, std::string& out, std::string& why);
    // Takes what the collector sent from `in` (what is left of it stays: the start of a record);
    // appends what to send to `out`.
    TStep Handshake(std::string& in, std::string& out, std::string& why);
    // After the handshake: the protocol is TLS 1.2 or later and the certificate is trusted as
    // `host`; empty then, else the reason.
    std::string CheckCollector(const std::string& host, HCERTSTORE caFile);
    // Records carrying `plain`.
    bool Encrypt(std::string_view plain, std::string& out);
    // Takes the whole records of `in`: the collector sends nothing but session tickets and its close.
    TRead Decrypt(std::string& in);
    // The close_notify alert to send before our end of stream; empty where the system makes none.
    std::string Shutdown();

private:
    SECURITY_STATUS Step(std::string* in, std::string& out);

    std::string host_;
    TUniqueCredentials credentials_;
    TUniqueSecurityContext context_;
    SecPkgContext_StreamSizes sizes_{};
};

}  // namespace tamo::journal
