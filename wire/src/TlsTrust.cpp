#include "tamo/wire/TlsTrust.h"

#include <cstdio>

#include "tamo/CollectorTls.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Text.h"

namespace tamo::journal {
namespace {

// The chain's errors that say nothing against the certificate: revocation is not asked for (a
// collector's private CA seldom publishes a list), so its status is unknown by design.
// The SSL policy's checks to leave out (wininet.h's SECURITY_FLAG_IGNORE_UNKNOWN_CA and
// SECURITY_FLAG_IGNORE_REVOCATION; wininet itself is not needed for them).
constexpr DWORD kPolicyIgnoreUnknownCa = 0x00000100;
constexpr DWORD kPolicyIgnoreRevocation = 0x00000080;
constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

std::string NameOf(PCCERT_CONTEXT certificate, DWORD flags) {
    char name[512] = {};
    ::CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, sizeof name);
    return name[0] ? name : "(no name)";
}

std::string DateOf(const FILETIME& time) {
    SYSTEMTIME utc{};
    ::FileTimeToSystemTime(&time, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u UTC", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute);
    return text;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "(none)" : text;
}

std::string WhoseCertificate(DWORD index, PCCERT_CONTEXT certificate) {
    return index == 0 ? "the certificate" : "the certificate of its issuer " + NameOf(certificate, 0);
}

// The chain's first error, said for a user. `pinned`: the chain ended at a certificate of the CA file.
std::string ChainProblem(const CERT_SIMPLE_CHAIN& chain, bool pinned, bool haveCaFile) {
    for (DWORD i = 0; i < chain.cElement; ++i) {
        const CERT_CHAIN_ELEMENT& element = *chain.rgpElement[i];
        const DWORD errors = element.TrustStatus.dwErrorStatus;
        if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
            const CERT_INFO& info = *element.pCertContext->pCertInfo;
            FILETIME now;
            ::GetSystemTimeAsFileTime(&now);
            if (::CompareFileTime(&now, &info.NotBefore) < 0)
                return WhoseCertificate(i, element.pCertContext) + " is not valid before " + DateOf(info.NotBefore);
            return WhoseCertificate(i, element.pCertContext) + " expired on " + DateOf(info.NotAfter);
        }
        if (errors & CERT_TRUST_IS_REVOKED)
            return WhoseCertificate(i, element.pCertContext) + " was revoked";
        if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
            return "the signature of " + WhoseCertificate(i, element.pCertContext) + " is not valid";
        if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
            return WhoseCertificate(i, element.pCertContext) + " is not for a TLS server";
    }
    const DWORD errors = chain.TrustStatus.dwErrorStatus & ~kRevocationUnknown;
    const PCCERT_CONTEXT last = chain.rgpElement[chain.cElement - 1]->pCertContext;
    const bool unrooted = (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0;
    if (!pinned && (unrooted || haveCaFile)) {  // with a CA file, only its certificates make a chain trusted
        const std::string issuer = NameOf(last, CERT_NAME_ISSUER_FLAG);
        return "the certificate was issued by " + issuer + ", which is " +
               (haveCaFile ? "not a certificate of the CA file" : "not a trusted root of this user or machine");
    }
    const DWORD left = errors & ~(pinned ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0);
    if (left != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "its chain has the errors 0x%08lX", static_cast<unsigned long>(left));
        return text;
    }
    return {};
}

// Whether the chain holds a certificate of the CA file (the root, or an intermediate given as the CA).
bool EndsInCaFile(const CERT_SIMPLE_CHAIN& chain, HCERTSTORE caFile) {
    for (DWORD i = 0; i < chain.cElement; ++i) {
        const PCCERT_CONTEXT certificate = chain.rgpElement[i]->pCertContext;
        TUniqueCertContext found(
            ::CertFindCertificateInStore(caFile, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr));
        if (found)
            return true;
    }
    return false;
}

}  // namespace

TUniqueCertStore LoadCaFile(const std::string& path, std::string& why) {
    TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        why = "the CA file " + path + " cannot be read: " + Win32ErrorText(::GetLastError());
        return {};
    }
    LARGE_INTEGER size{};
    constexpr LONGLONG kMaxBytes = 4 * 1024 * 1024;  // a bundle of every public root is about 200 KB
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxBytes) {
        why = "the CA file " + path + " is larger than a CA file is";
        return {};
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size())) {
        why = "the CA file " + path + " cannot be read: " + Win32ErrorText(::GetLastError());
        return {};
    }
    std::string problem;
    const std::vector<std::string> certificates = CertificatesOfCaFile(bytes, problem);
    if (certificates.empty()) {
        why = "the CA file " + path + " holds no certificate: " + problem;
        return {};
    }
    TUniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) {
        why = "no certificate store for the CA file: " + Win32ErrorText(::GetLastError());
        return {};
    }
    for (const std::string& der : certificates)
        if (!::CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE*>(der.data()),
                                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr)) {
            why =
                "the CA file " + path + " holds a certificate that cannot be read: " + Win32ErrorText(::GetLastError());
            return {};
        }
    return store;
}

TUniqueCertContext FindClientCertificate(const std::string& thumbprint, std::string& why) {
    BYTE hash[20];
    const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    if (thumbprint.size() != 2 * sizeof hash) {
        why = "the client certificate's thumbprint " + thumbprint + " is not 40 hex digits";
        return {};
    }
    for (std::size_t i = 0; i < sizeof hash; ++i)
        hash[i] = static_cast<BYTE>(digit(thumbprint[2 * i]) * 16 + digit(thumbprint[2 * i + 1]));
    TUniqueCertStore store(::CertOpenStore(
        CERT_STORE_PROV_SYSTEM_A, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, "MY"));
    if (!store) {
        why = "the user's certificate store (My) cannot be opened: " + Win32ErrorText(::GetLastError());
        return {};
    }
    CRYPT_HASH_BLOB blob{sizeof hash, hash};
    TUniqueCertContext found(
        ::CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
    if (!found) {
        why = "the client certificate " + thumbprint + " is not in the user's certificate store (My)";
        return {};
    }
    DWORD size = 0;
    if (!::CertGetCertificateContextProperty(found.Get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        why = "the client certificate " + thumbprint + " has no private key in the user's store";
        return {};
    }
    return found;
}

std::vector<std::string> CertificateNames(PCCERT_CONTEXT certificate) {
    std::vector<std::string> names;
    const CERT_INFO& info = *certificate->pCertInfo;
    if (const PCERT_EXTENSION extension =
            ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension)) {
        CERT_ALT_NAME_INFO* decoded = nullptr;
        DWORD size = 0;
        if (::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                  extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
            TUniqueLocal owner(decoded);
            for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
                const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
                if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                    names.push_back(Narrow(entry.pwszDNSName));
                } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4) {
                    const BYTE* b = entry.IPAddress.pbData;
                    names.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                                    "." + std::to_string(b[3]));
                }
            }
        }
    }
    if (names.empty()) {
        char name[512] = {};
        if (::CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name,
                                 sizeof name) > 1)
            names.emplace_back(name);
    }
    return names;
}

std::string CollectorCertificateProblem(PCCERT_CONTEXT server, const std::string& host, HCERTSTORE caFile) {
    // What the collector sent beside its certificate, and the CA file, are where the chain may look
    // for issuers; only a root of the system's, or a certificate of the CA file, makes it trusted.
    TUniqueCertStore extra(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra)
        return "no certificate store to check it: " + Win32ErrorText(::GetLastError());
    if (server->hCertStore)
        ::CertAddStoreToCollection(extra.Get(), server->hCertStore, 0, 0);
    if (caFile)
        ::CertAddStoreToCollection(extra.Get(), caFile, 0, 0);
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // An engine of its own for each check: it reads the system's stores as they are now, so a root
    // added while the monitor runs counts at the next connection (Wine's default engine keeps the
    // stores as it first read them). Without one, the process's default engine.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    HCERTCHAINENGINE made = nullptr;
    const TUniqueCertChainEngine engine(::CertCreateCertificateChainEngine(&config, &made) ? made : nullptr);
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!::CertGetCertificateChain(engine.Get(), server, nullptr, extra.Get(), &para, 0, nullptr, &built))
        return "its chain cannot be built: " + Win32ErrorText(::GetLastError());
    TUniqueCertChain chain(built);
    if (built->cChain == 0 || built->rgpChain[0]->cElement == 0)
        return "its chain cannot be built";
    const CERT_SIMPLE_CHAIN& simple = *built->rgpChain[0];
    const bool pinned = caFile && EndsInCaFile(simple, caFile);
    if (std::string problem = ChainProblem(simple, pinned, caFile != nullptr); !problem.empty())
        return problem;

    // The name, as the system's TLS policy matches it (subject alternative names, then the common name).
    std::wstring wideHost = Widen(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = (pinned ? kPolicyIgnoreUnknownCa : 0) | kPolicyIgnoreRevocation;
    ssl.pwszServerName = wideHost.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status))
        return "its chain cannot be checked: " + Win32ErrorText(::GetLastError());
    if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
        return "the certificate's name is " + Joined(CertificateNames(server));
    if (status.dwError != 0)
        return "the system's TLS policy refused it: " + Win32ErrorText(status.dwError);
    return {};
}

std::vector<std::string> CollectorTlsProblems(const TJournalSettings& settings) {
    std::vector<std::string> problems;
    if (!settings.Collector || !settings.Collector->Tls)
        return problems;
    std::string why;
    if (!settings.CollectorCA.empty() && !LoadCaFile(settings.CollectorCA, why))
        problems.push_back(std::string("setting ") + kSettingsKey + "\\" + kSettingCollectorCA + ": " + why +
                           "; nothing is forwarded until it can be");
    why.clear();
    if (!settings.CollectorCertificate.empty() && !FindClientCertificate(settings.CollectorCertificate, why))
        problems.push_back(std::string("setting ") + kSettingsKey + "\\" + kSettingCollectorCertificate + ": " + why +
                           "; nothing is forwarded until it is");
    return problems;
}

}  // namespace tamo::journal
