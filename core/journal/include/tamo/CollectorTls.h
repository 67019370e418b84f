#pragma once
// What the forwarder needs to check a TLS collector, without Windows: the CA file's certificates
// (PEM or DER) and a certificate's thumbprint as users copy it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

// The DER bytes of each certificate of a CA file: one DER certificate, or PEM text with one or more
// "BEGIN CERTIFICATE" blocks (anything outside them, such as a bundle's comments, is left out).
// Empty, with `problem` set, when the file holds no certificate.
std::vector<std::string> CertificatesOfCaFile(std::string_view bytes, std::string& problem);

// A SHA-1 thumbprint: 40 hex digits, any case, spaces or colons between them allowed (certmgr shows
// "a9 09 50 2d ...", and a copy of it often begins with an invisible left-to-right mark, also taken
// out). The result is upper case without separators.
std::optional<std::string> ParseThumbprint(std::string_view text, std::string& problem);

}  // namespace tamo
