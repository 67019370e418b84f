#include "tamo/CollectorTls.h"

namespace tamo {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Base64 with white space anywhere and '=' padding at the end only.
std::optional<std::string> Base64Decoded(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int digit = Base64Digit(c);
        if (digit < 0 || padded)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    if (count >= 6)
        return std::nullopt;  // a digit left over that makes no byte
    return out;
}

// A DER SEQUENCE that covers exactly `bytes`: the outer form of every certificate.
bool IsDerSequence(std::string_view bytes) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x30)
        return false;
    const unsigned first = static_cast<unsigned char>(bytes[1]);
    std::size_t length = 0;
    std::size_t header = 2;
    if (first < 0x80) {
        length = first;
    } else {
        const unsigned octets = first & 0x7F;
        if (octets == 0 || octets > 4 || bytes.size() < 2 + octets)
            return false;
        for (unsigned i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
        header += octets;
    }
    return header + length == bytes.size();
}

}  // namespace

std::vector<std::string> CertificatesOfCaFile(std::string_view bytes, std::string& problem) {
    std::vector<std::string> certificates;
    if (bytes.find(kPemBegin) == std::string_view::npos) {
        if (IsDerSequence(bytes))
            certificates.emplace_back(bytes);
        else
            problem = "it holds neither a PEM certificate (\"" + std::string(kPemBegin) + "\") nor a DER one";
        return certificates;
    }
    for (std::size_t at = 0; (at = bytes.find(kPemBegin, at)) != std::string_view::npos;) {
        const std::size_t body = at + kPemBegin.size();
        const std::size_t end = bytes.find(kPemEnd, body);
        if (end == std::string_view::npos) {
            problem = "a PEM certificate has no \"" + std::string(kPemEnd) + "\"";
            return {};
        }
        const auto der = Base64Decoded(bytes.substr(body, end - body));
        if (!der || !IsDerSequence(*der)) {
            problem = "a PEM certificate is not valid base64 of a DER certificate";
            return {};
        }
        certificates.push_back(*der);
        at = end + kPemEnd.size();
    }
    return certificates;
}

std::optional<std::string> ParseThumbprint(std::string_view text, std::string& problem) {
    constexpr std::string_view kLeftToRightMark = "\xE2\x80\x8E";  // UTF-8
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (text.substr(i, kLeftToRightMark.size()) == kLeftToRightMark) {
            i += kLeftToRightMark.size() - 1;
            continue;
        }
        if (c == ' ' || c == ':' || c == '\t' || c == '?')
            continue;  // '?': the mark as the system's code page turned it
        if (c >= '0' && c <= '9')
            hex.push_back(c);
        else if (c >= 'a' && c <= 'f')
            hex.push_back(static_cast<char>(c - 'a' + 'A'));
        else if (c >= 'A' && c <= 'F')
            hex.push_back(c);
        else {
            problem = "a thumbprint is hex digits, and this has other characters";
            return std::nullopt;
        }
    }
    if (hex.size() != 40) {
        problem = "a thumbprint has 40 hex digits (SHA-1), and this has " + std::to_string(hex.size());
        return std::nullopt;
    }
    return hex;
}

}  // namespace tamo
