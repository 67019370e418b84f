#include <gtest/gtest.h>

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
