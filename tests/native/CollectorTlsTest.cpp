#include <gtest/gtest.h>

#include "tamo/CollectorTls.h"

namespace tamo {
namespace {

// A tiny DER SEQUENCE (not a real certificate: the file's form is what is checked here) and its base64.
const std::string kDer("\x30\x03\x02\x01\x05", 5);
constexpr char kDerBase64[] = "MAMCAQU=";
const std::string kOtherDer("\x30\x04\x04\x02\xAB\xCD", 6);
constexpr char kOtherDerBase64[] = "MAQEAqvN";

std::string Pem(const std::string& base64) {
    return "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n";
}

TEST(CollectorTlsTest, CaFileAsPemOrDer) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;  // empty: refused
    } cases[] = {
        {"der", kDer, {kDer}},
        {"pem", Pem(kDerBase64), {kDer}},
        {"pem with CR LF and text around it", "subject=CN=Test CA\r\n" + Pem(kDerBase64) + "trailer\r\n", {kDer}},
        {"a bundle of two", Pem(kDerBase64) + "# second\n" + Pem(kOtherDerBase64), {kDer, kOtherDer}},
        {"base64 in lines", Pem("MAQE\nAqvN"), {kOtherDer}},
        {"empty", "", {}},
        {"text", "not a certificate\n", {}},
        {"der cut short", kDer.substr(0, 4), {}},
        {"der with bytes after it", kDer + "x", {}},
        {"pem without its end", "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n", {}},
        {"pem not base64", Pem("MAMC*QU="), {}},
        {"pem of no DER", Pem("aGVsbG8="), {}},
        {"pem with digits after padding", Pem("MAMCAQU=AA"), {}},
        {"a private key only", "-----BEGIN PRIVATE KEY-----\nMAMCAQU=\n-----END PRIVATE KEY-----\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::vector<std::string> certificates = CertificatesOfCaFile(c.bytes, problem);
        EXPECT_EQ(certificates, c.expected);
        EXPECT_EQ(problem.empty(), !c.expected.empty()) << problem;
    }
}

TEST(CollectorTlsTest, ThumbprintAsUsersCopyIt) {
    const std::string expected = "A909502DD82AE41433E6F83886B00D4277A32A7B";
    const struct {
        const char* text;
        bool good;
    } cases[] = {
        {"a909502dd82ae41433e6f83886b00d4277a32a7b", true},
        {"A909502DD82AE41433E6F83886B00D4277A32A7B", true},
        {"a9 09 50 2d d8 2a e4 14 33 e6 f8 38 86 b0 0d 42 77 a3 2a 7b", true},
        {"A9:09:50:2D:D8:2A:E4:14:33:E6:F8:38:86:B0:0D:42:77:A3:2A:7B", true},
        {"\xE2\x80\x8E"
         "a909502dd82ae41433e6f83886b00d4277a32a7b",
         true},                                                 // certmgr's invisible mark
        {"?a909502dd82ae41433e6f83886b00d4277a32a7b", true},    // the mark in a code page
        {"a909502dd82ae41433e6f83886b00d4277a32a7", false},     // 39 digits
        {"a909502dd82ae41433e6f83886b00d4277a32a7b00", false},  // 42
        {"g909502dd82ae41433e6f83886b00d4277a32a7b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto thumbprint = ParseThumbprint(c.text, problem);
        EXPECT_EQ(thumbprint.has_value(), c.good) << problem;
        if (thumbprint)
            EXPECT_EQ(*thumbprint, expected);
        else
            EXPECT_FALSE(problem.empty());
    }
}

}  // namespace
}  // namespace tamo
