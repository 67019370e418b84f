#pragma once
// Whom a TLS collector is trusted as: its certificate's chain and name, checked through the system's
// own chain engine, against the user's and the machine's roots or against the CA file of the
// settings; and our own client certificate, found by its thumbprint. Shared by the forwarder and by
// tamojournal's check of the settings.
#include <string>
#include <vector>

#include "tamo/JournalSettings.h"
#include "tamo/base/Certificates.h"

namespace tamo::journal {

// The certificates of a CA file (PEM or DER) in a store of their own; none, with `why`, when the
// file cannot be read or holds no certificate.
TUniqueCertStore LoadCaFile(const std::string& path, std::string& why);

// The certificate of that SHA-1 thumbprint (40 hex digits) in the user's personal store ("My"),
// with its private key at hand; none, with `why`, otherwise.
TUniqueCertContext FindClientCertificate(const std::string& thumbprint, std::string& why);

// Empty when `server` (with the certificates the collector sent beside it in its store) chains to a
// trusted root, or to a certificate of `caFile` when one is given, is valid now and is made out to
// `host`; otherwise the reason, as a notice says it ("the certificate's name is collector.example.com").
std::string CollectorCertificateProblem(PCCERT_CONTEXT server, const std::string& host, HCERTSTORE caFile);

// The names a certificate is made out to: its DNS and IP subject alternative names, or its common
// name when it has none.
std::vector<std::string> CertificateNames(PCCERT_CONTEXT certificate);

// What cannot be used of the collector's TLS settings (the CA file unreadable, the thumbprint not
// found), one line each, as tamojournal settings reports them.
std::vector<std::string> CollectorTlsProblems(const TJournalSettings& settings);

}  // namespace tamo::journal
