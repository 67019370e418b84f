#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"

namespace tamo {
namespace {

using testing::RecordBytes;

TEST(DecodeEventRecord, WholeRecordGivesTextsUpToTheirNul) {
    auto bytes = RecordBytes(0x12345678, "subject", "ctx", "target");
    bytes[16 + 8] = 'x';  // bytes after a NUL are not part of the text
    const auto view = DecodeEventRecord(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Subject, "subject");
    EXPECT_EQ(view->Context, "ctx");
    EXPECT_EQ(view->Target, "target");
    EXPECT_EQ(view->EventWord, 0x12345678u);
}

TEST(DecodeEventRecord, EventWordIsLittleEndianAtOffset326) {
    std::vector<char> bytes(591, '\0');
    const unsigned char word[4] = {0x0D, 0x10, 0xF0, 0xAB};
    std::memcpy(bytes.data() + 326, word, 4);
    const auto view = DecodeEventRecord(bytes.data(), 591);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->EventWord, 0xABF0100Du);
}

TEST(DecodeEventRecord, NullOrTooShortPayloadGivesNothing) {
    const auto bytes = RecordBytes(ecExecute);
    EXPECT_FALSE(DecodeEventRecord(nullptr, 591));
    EXPECT_FALSE(DecodeEventRecord(bytes.data(), 0));
    EXPECT_FALSE(DecodeEventRecord(bytes.data(), 329));
    EXPECT_TRUE(DecodeEventRecord(bytes.data(), 330));
}

TEST(DecodeEventRecord, FieldsWithoutNulEndAtTheirArea) {
    std::vector<char> bytes(700, 'A');  // no NUL anywhere, and more bytes than the record
    std::memset(bytes.data() + 326, 0, 4);
    const auto view = DecodeEventRecord(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Subject, std::string(297, 'A'));
    EXPECT_EQ(view->Context, std::string(13, 'A'));
    EXPECT_EQ(view->Target, std::string(261, 'A'));
}

TEST(DecodeEventRecord, TextsEndAtTheBytesGiven) {
    std::vector<char> bytes(591, 'B');
    std::memset(bytes.data() + 326, 0, 4);
    struct Case {
        std::uint32_t size;
        std::size_t target;
    } cases[] = {{330, 0}, {331, 1}, {400, 70}, {590, 260}, {591, 261}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto view = DecodeEventRecord(bytes.data(), c.size);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->Subject.size(), 297u);
        EXPECT_EQ(view->Context.size(), 13u);
        EXPECT_EQ(view->Target.size(), c.target);
    }
}

TEST(MakeEventRecord, CutsTextsToTheirFieldsWithANul) {
    const TEventRecord record =
        MakeEventRecord(ecFile, std::string(400, 's'), std::string(20, 'c'), std::string(300, 't'));
    const auto view = DecodeEventRecord(&record, sizeof record);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Subject.size(), 296u);
    EXPECT_EQ(view->Context.size(), 12u);
    EXPECT_EQ(view->Target.size(), 260u);
}

}  // namespace
}  // namespace tamo
