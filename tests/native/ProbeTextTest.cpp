#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tamo/ProbeText.h"

namespace tamo {
namespace {

TEST(KeepTextEnd, ShortTextIsKeptWhole) {
    EXPECT_EQ(KeepTextEnd("C:\\a.txt", 261), "C:\\a.txt");
    EXPECT_EQ(KeepTextEnd(std::string(260, 'x'), 261).size(), 260u);
}

TEST(KeepTextEnd, LongTextLosesItsStart) {
    const std::string path = "C:\\" + std::string(300, 'd') + "\\file.txt";
    const std::string_view kept = KeepTextEnd(path, 261);
    EXPECT_EQ(kept.size(), 260u);
    EXPECT_EQ(kept.substr(kept.size() - 9), "\\file.txt");
    EXPECT_EQ(kept, std::string_view(path).substr(path.size() - 260));
}

TEST(KeepTextEnd, FieldWithRoomForTheNulOnly) {
    EXPECT_EQ(KeepTextEnd("abc", 1), "");
    EXPECT_EQ(KeepTextEnd("abc", 0), "");
}

// The reading the README gives for a text made of escapes of control bytes and plain bytes only
// ("\xNN" is the byte NN); used where the original holds no "\x" of its own.
std::string Unescape(std::string_view shown) {
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
            text += static_cast<char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            text += shown[i];
        }
    }
    return text;
}

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool HasControlBytes(std::string_view text) {
    for (const char c : text)
        if (IsControl(c))
            return true;
    return false;
}

// Whether `shown` is `text` with each control byte, and nothing else, written as its escape.
::testing::AssertionResult ShownAsIs(std::string_view text, std::string_view shown) {
    static const char kHex[] = "0123456789ABCDEF";
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::string expected =
            IsControl(text[i]) ? std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]} : std::string(1, text[i]);
        if (shown.substr(at, expected.size()) != expected)
            return ::testing::AssertionFailure() << "byte " << i << " of the text is not shown as " << expected;
        at += expected.size();
    }
    if (at != shown.size())
        return ::testing::AssertionFailure() << "bytes left over at " << at;
    return ::testing::AssertionSuccess();
}

TEST(VisibleText, OnlyControlCharactersAreEscaped) {
    const std::pair<std::string, const char*> cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},  // paths keep their backslashes
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"tab\there", "tab\\x09here"},
        {"\x1F\x7F", "\\x1F\\x7F"},
        // A backslash is never rewritten, whatever follows it.
        {"C:\\users\\Public\\x.vbs", "C:\\users\\Public\\x.vbs"},
        {"C:\\xampp\\Xy", "C:\\xampp\\Xy"},
        {"\\x64\\", "\\x64\\"},
        {"C:\\Users\\Xavier", "C:\\Users\\Xavier"},
        {"C:\\x0D", "C:\\x0D"},  // the four characters, not an escape
        {"a\\\r", "a\\\\x0D"},
        {"end\\", "end\\"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\x80\xE9\xFF", "\x80\xE9\xFF"},  // the code page's own characters stay
        {"%s \" ' ( ) :", "%s \" ' ( ) :"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(VisibleText(text), shown);
        EXPECT_TRUE(ShownAsIs(text, VisibleText(text)));
    }
}

TEST(VisibleText, EveryByteIsShownAsItIsOrEscapedAndNoneStaysAControl) {
    for (int first = 0; first < 256; ++first) {
        for (const char second : {'x', 'X', '\\', 'a', '\r'}) {
            const std::string text = {static_cast<char>(first), second, '\\'};
            SCOPED_TRACE(first);
            const std::string shown = VisibleText(text);
            EXPECT_FALSE(HasControlBytes(shown)) << shown;
            EXPECT_TRUE(ShownAsIs(text, shown));
            if (!HasControlBytes(text)) {
                EXPECT_EQ(shown, text);
            }
        }
    }
    std::mt19937 random(17);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string text(static_cast<std::size_t>(byte(random) % 40), '\0');
        for (char& c : text) c = static_cast<char>(round % 3 == 0 ? "\\xX\r\n0"[byte(random) % 6] : byte(random));
        const std::string shown = VisibleText(text);
        ASSERT_FALSE(HasControlBytes(shown)) << round;
        ASSERT_TRUE(ShownAsIs(text, shown)) << round;
        if (!HasControlBytes(text)) {
            ASSERT_EQ(shown, text) << round;
        }
    }
}

TEST(VisibleTextEnd, KeepsTheEndInWholeEscapes) {
    // 261 bytes: room for 260. Each cut point is tried so that an escape straddles it.
    for (std::size_t plain = 238; plain <= 262; ++plain) {
        SCOPED_TRACE(plain);
        const std::string text = "\r\n" + std::string(plain, 'p') + "\r\nend";
        const std::string kept = VisibleTextEnd(text, 261);
        EXPECT_LE(kept.size(), 260u);
        EXPECT_GE(kept.size(), 257u);  // at most one escape's worth left unused
        const std::string whole = VisibleText(text);
        ASSERT_GE(whole.size(), kept.size());
        EXPECT_EQ(whole.substr(whole.size() - kept.size()), kept);
        EXPECT_EQ(kept.substr(kept.size() - 11), "\\x0D\\x0Aend");
        // The kept part starts at a character, never inside an escape.
        const std::string original = Unescape(kept);
        EXPECT_EQ(text.substr(text.size() - original.size()), original);
        EXPECT_EQ(VisibleText(original), kept);
    }
    EXPECT_EQ(VisibleTextEnd("\r", 4), "");  // no room for the whole escape
    EXPECT_EQ(VisibleTextEnd("\r", 5), "\\x0D");
    EXPECT_EQ(VisibleTextEnd("a\\x", 3), "\\x");  // a backslash is one byte like any other
    EXPECT_EQ(VisibleTextEnd("a\\x", 4), "a\\x");
    EXPECT_EQ(VisibleTextEnd("a\r\\x", 6), "\\x");  // the escape before it does not fit whole
    EXPECT_EQ(VisibleTextEnd("a\r\\x", 7), "\\x0D\\x");
    EXPECT_EQ(VisibleTextEnd("abc", 0), "");
}

TEST(MakeProbeRecord, LineBreaksInTheTextsCannotStartAnotherLine) {
    const std::string forged = "name\r\nC:\\other.exe/4242:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)";
    const TEventRecord record = MakeProbeRecord(ecRegValue, akWriteCreate, "C:\\w\r\n.exe", 7, forged);
    const auto view = DecodeEventRecord(&record, sizeof record);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Subject, "C:\\w\\x0D\\x0A.exe");
    EXPECT_EQ(view->Target, "name\\x0D\\x0AC:\\other.exe/4242:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)");
    EXPECT_FALSE(HasControlBytes(view->Subject));
    EXPECT_FALSE(HasControlBytes(view->Target));
}

TEST(MakeProbeRecord, ANulInsideATextIsShownNotACut) {
    const TEventRecord record = MakeProbeRecord(ecRegValue, akReadOpen, "s", 1, std::string("HKCU\\k\\a\0hidden", 15));
    const auto view = DecodeEventRecord(&record, sizeof record);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Target, "HKCU\\k\\a\\x00hidden");
}

TEST(MakeProbeRecord, FillsEveryFieldAndCombinesCodeAndAccess) {
    const TEventRecord record = MakeProbeRecord(ecFile, akWriteCreate, "C:\\prog.exe", 1234, "C:\\out.txt");
    const auto view = DecodeEventRecord(&record, sizeof record);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->EventWord, 0x200Du);
    EXPECT_EQ(view->Subject, "C:\\prog.exe");
    EXPECT_EQ(view->Context, "1234");
    EXPECT_EQ(view->Target, "C:\\out.txt");
}

TEST(MakeProbeRecord, OverlongTextsKeepTheirEndAndStayInsideTheirFields) {
    const std::string subject = std::string(400, 's') + "\\watched.exe";
    const std::string target = std::string(400, 't') + "\\target.txt";
    const TEventRecord record = MakeProbeRecord(ecFile, akReadOpen, subject, 4294967295u, target);
    const auto view = DecodeEventRecord(&record, sizeof record);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Subject.size(), 296u);
    EXPECT_EQ(view->Subject, std::string_view(subject).substr(subject.size() - 296));
    EXPECT_EQ(view->Target.size(), 260u);
    EXPECT_EQ(view->Target, std::string_view(target).substr(target.size() - 260));
    EXPECT_EQ(view->Context, "4294967295");
    EXPECT_EQ(record.Subject[296], '\0');
    EXPECT_EQ(record.Target[260], '\0');
}

TEST(MakeProbeRecord, StrayBitsOfCodeAndAccessAreMasked) {
    const TEventRecord record = MakeProbeRecord(0xF00B, 0xFFFFFFFF, "s", 1, "t");
    const std::uint32_t word = record.EventWord;  // a packed field: read it by value, not by reference
    EXPECT_EQ(word, 0xFF00Bu);
}

TEST(ClassIdText, FormatsAsTheRegistryNamesTheKey) {
    // {0D43FE01-F093-11CF-8940-00A0C9054228}, the file-system object, as it lies in memory.
    const std::uint8_t guid[16] = {0x01, 0xFE, 0x43, 0x0D, 0x93, 0xF0, 0xCF, 0x11,
                                   0x89, 0x40, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x28};
    EXPECT_EQ(ClassIdText(guid), "{0D43FE01-F093-11CF-8940-00A0C9054228}");
}

TEST(ClassIdText, HexDigitsAreUpperCase) {
    const std::uint8_t guid[16] = {0xAB, 0xCD, 0xEF, 0xFF, 0xBA, 0xDC, 0xFE, 0xEF,
                                   0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x0A, 0x0B};
    EXPECT_EQ(ClassIdText(guid), "{FFEFCDAB-DCBA-EFFE-AABB-CCDDEEFF0A0B}");
}

}  // namespace
}  // namespace tamo
