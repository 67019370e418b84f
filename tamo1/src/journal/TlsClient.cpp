#include "TlsClient.h"

#include <algorithm>
#include <cstring>

#include "tamo/base/ErrorText.h"
#include "tamo/wire/TlsTrust.h"

namespace tamo::journal {
namespace {

constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                           ISC_REQ_USE_SUPPLIED_CREDS;
// The certificate is checked by CheckCollector, never by a default that a missing root would silence;
// and no client certificate is picked by the system on its own.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr DWORD kOldProtocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

std::string StatusText(SECURITY_STATUS status) {
    return Win32ErrorText(static_cast<DWORD>(status));
}

std::string ProtocolName(DWORD protocol) {
    if (protocol & SP_PROT_SSL2_CLIENT)
        return "SSL 2";
    if (protocol & SP_PROT_SSL3_CLIENT)
        return "SSL 3";
    if (protocol & SP_PROT_TLS1_0_CLIENT)
        return "TLS 1.0";
    return "TLS 1.1";
}

}  // namespace

bool TTlsClient::Begin(const std::string& host, PCCERT_CONTEXT clientCertificate, std::string& out, std::string& why) {
    host_ = host;
    PCCERT_CONTEXT certificates[] = {clientCertificate};
    const DWORD count = clientCertificate ? 1 : 0;
    // SCH_CREDENTIALS (Windows 10 1809 and later) is what allows TLS 1.3; older systems, and Wine,
    // know only SCHANNEL_CRED, where TLS 1.2 is asked for by name (and 1.3 beside it where known).
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = kOldProtocols;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = kCredentialFlags;
    modern.cCreds = count;
    modern.paCred = certificates;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = kCredentialFlags;
    older.cCreds = count;
    older.paCred = certificates;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    SCHANNEL_CRED oldest = older;
    oldest.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    SECURITY_STATUS status = SEC_E_UNSUPPORTED_FUNCTION;
    for (void* data : {static_cast<void*>(&modern), static_cast<void*>(&older), static_cast<void*>(&oldest)}) {
        CredHandle handle = TCredentialsTraits::Invalid();
        TimeStamp expiry;
        status = ::AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                             data, nullptr, nullptr, &handle, &expiry);
        if (status == SEC_E_OK) {
            credentials_.Reset(handle);
            break;
        }
    }
    if (!credentials_) {
        why = "no TLS credentials: " + StatusText(status);
        return false;
    }
    status = Step(nullptr, out);
    if (status != SEC_I_CONTINUE_NEEDED) {
        why = "the TLS handshake cannot begin: " + StatusText(status);
        return false;
    }
    return true;
}

SECURITY_STATUS TTlsClient::Step(std::string* in, std::string& out) {
    SecBuffer outBuffers[] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBuffers};
    SecBuffer inBuffers[] = {{in ? static_cast<ULONG>(in->size()) : 0, SECBUFFER_TOKEN, in ? in->data() : nullptr},
                             {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
    CredHandle credentials = credentials_.Get();
    CtxtHandle context = context_.Get();
    CtxtHandle next = context;
    ULONG attributes = 0;
    const SECURITY_STATUS status =
        ::InitializeSecurityContextA(&credentials, context_ ? &context : nullptr, host_.data(), kRequest, 0, 0,
                                     in ? &inDesc : nullptr, 0, &next, &outDesc, &attributes, nullptr);
    if (!context_ && SecIsValidHandle(&next))
        context_.Reset(next);
    if (outBuffers[0].pvBuffer) {
        out.append(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
        ::FreeContextBuffer(outBuffers[0].pvBuffer);
    }
    if (in && status != SEC_E_INCOMPLETE_MESSAGE) {
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer <= in->size())
            in->erase(0, in->size() - inBuffers[1].cbBuffer);
        else
            in->clear();
    }
    return status;
}

TTlsClient::TStep TTlsClient::Handshake(std::string& in, std::string& out, std::string& why) {
    int withoutCertificate = 0;
    while (!in.empty()) {
        const std::size_t before = in.size();
        const SECURITY_STATUS status = Step(&in, out);
        if (status == SEC_E_OK) {
            CtxtHandle context = context_.Get();
            const SECURITY_STATUS sized = ::QueryContextAttributesA(&context, SECPKG_ATTR_STREAM_SIZES, &sizes_);
            if (sized != SEC_E_OK || sizes_.cbMaximumMessage == 0) {
                why = "the TLS session has no record sizes: " + StatusText(sized);
                return TStep::Failed;
            }
            return TStep::Done;
        }
        if (status == SEC_I_CONTINUE_NEEDED) {
            if (in.size() == before)
                return TStep::NeedMore;  // nothing of it taken: the rest of a record is still to come
            continue;
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return TStep::NeedMore;
        // The collector asks for a client certificate and none is set: go on without one, and let the
        // collector decide.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && ++withoutCertificate <= 2)
            continue;
        why = "the TLS handshake failed: " + StatusText(status);
        return TStep::Failed;
    }
    return TStep::NeedMore;
}

std::string TTlsClient::CheckCollector(const std::string& host, HCERTSTORE caFile) {
    CtxtHandle context = context_.Get();
    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesA(&context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK &&
        (info.dwProtocol & kOldProtocols))
        return "it speaks " + ProtocolName(info.dwProtocol) + " only, and TLS 1.2 or later is needed";
    PCCERT_CONTEXT remote = nullptr;
    const SECURITY_STATUS status = ::QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
    TUniqueCertContext owner(remote);
    if (status != SEC_E_OK || !remote)
        return "it sent no certificate";
    return CollectorCertificateProblem(remote, host, caFile);
}

bool TTlsClient::Encrypt(std::string_view plain, std::string& out) {
    CtxtHandle context = context_.Get();
    std::string record;
    for (std::size_t at = 0; at < plain.size();) {
        const std::size_t length = std::min<std::size_t>(plain.size() - at, sizes_.cbMaximumMessage);
        record.assign(sizes_.cbHeader + length + sizes_.cbTrailer, '\0');
        std::memcpy(record.data() + sizes_.cbHeader, plain.data() + at, length);
        SecBuffer buffers[] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<ULONG>(length), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + length},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        if (::EncryptMessage(&context, 0, &desc, 0) != SEC_E_OK)
            return false;
        for (int i = 0; i < 3; ++i) out.append(static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
        at += length;
    }
    return true;
}

TTlsClient::TRead TTlsClient::Decrypt(std::string& in) {
    CtxtHandle context = context_.Get();
    while (!in.empty()) {
        SecBuffer buffers[] = {
            {static_cast<ULONG>(in.size()), SECBUFFER_DATA, in.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = ::DecryptMessage(&context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return TRead::Open;
        std::string extra;
        for (const SecBuffer& buffer : buffers)
            if (buffer.BufferType == SECBUFFER_EXTRA && buffer.pvBuffer)
                extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        if (status == SEC_I_CONTEXT_EXPIRED)
            return TRead::Closed;
        in = std::move(extra);
        if (status == SEC_I_RENEGOTIATE) {
            // A message of the handshake after it (a TLS 1.3 session ticket): Schannel wants it through
            // InitializeSecurityContext. What it would answer is not sent: we take no part in a
            // renegotiation, and a collector that insists ends the connection.
            const std::size_t before = in.size();
            std::string reply;
            const SECURITY_STATUS handled = Step(&in, reply);
            if (handled != SEC_E_OK && handled != SEC_I_CONTINUE_NEEDED && handled != SEC_E_INCOMPLETE_MESSAGE)
                return TRead::Failed;
            if (in.size() == before)
                return TRead::Open;
            continue;
        }
        if (status != SEC_E_OK)
            return TRead::Failed;
    }
    return TRead::Open;
}

std::string TTlsClient::Shutdown() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer buffer{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc desc{SECBUFFER_VERSION, 1, &buffer};
    CtxtHandle context = context_.Get();
    if (!context_ || ::ApplyControlToken(&context, &desc) != SEC_E_OK)
        return {};  // Wine has no ApplyControlToken: our end of stream alone then
    std::string out;
    Step(nullptr, out);
    return out;
}

}  // namespace tamo::journal
