// The probe's reading of what a watched program passes to the hooked system calls: every hostile layout
// is read as the system reads it, and what cannot be read is said so, never touched.
#include "tamo/ProgramArguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using tamo::TArgumentRead;

// A program's address space: readable regions, everything else unreadable.
class TFakeMemory : public tamo::IProgramMemory {
public:
    bool Read(std::uint64_t address, void* to, std::size_t bytes) const override {
        ++reads_;
        auto region = regions_.upper_bound(address);
        if (region == regions_.begin())
            return false;
        --region;
        const std::uint64_t offset = address - region->first;
        if (offset > region->second.size() || bytes > region->second.size() - offset)
            return false;
        std::memcpy(to, region->second.data() + offset, bytes);
        return true;
    }
    void Put(std::uint64_t address, std::vector<unsigned char> bytes) { regions_[address] = std::move(bytes); }
    int Reads() const { return reads_; }

private:
    std::map<std::uint64_t, std::vector<unsigned char>> regions_;
    mutable int reads_ = 0;
};

constexpr std::uint64_t kBad = 0xDEADBEEF;
constexpr std::uint64_t kText = 0x10000;  // "C:\x" in UTF-16, 8 bytes, then the end of the region
constexpr std::uint64_t kString = 0x20000;
constexpr std::uint64_t kAttributes = 0x30000;
constexpr std::uint64_t kInformation = 0x40000;

void PutPointer(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t value, unsigned pointerBytes) {
    std::memcpy(bytes.data() + at, &value, pointerBytes);  // little-endian: the low bytes first
}

void PutText(TFakeMemory& memory) {
    const char16_t text[] = u"C:\\x";
    std::vector<unsigned char> bytes(8);
    std::memcpy(bytes.data(), text, 8);
    memory.Put(kText, bytes);
}

// A UNICODE_STRING at kString; `readable` bytes of it are mapped (all of it when 0).
void PutString(TFakeMemory& memory, unsigned pointerBytes, std::uint16_t length, std::uint64_t buffer,
               std::size_t readable = 0) {
    std::vector<unsigned char> bytes(2 * pointerBytes);
    std::memcpy(bytes.data(), &length, 2);
    std::memcpy(bytes.data() + 2, &length, 2);
    PutPointer(bytes, pointerBytes, buffer, pointerBytes);
    if (readable)
        bytes.resize(readable);
    memory.Put(kString, bytes);
}

struct TStringCase {
    const char* name;
    std::uint64_t address;
    std::uint16_t length;
    std::uint64_t buffer;
    std::size_t readable;  // of the header; 0: all of it
    TArgumentRead expected;
    const char16_t* text;
};

const TStringCase kStringCases[] = {
    {"null", 0, 8, kText, 0, TArgumentRead::Absent, u""},
    {"deadbeef", kBad, 8, kText, 0, TArgumentRead::Unreadable, u""},
    {"named", kString, 8, kText, 0, TArgumentRead::Read, u"C:\\x"},
    {"buffer_deadbeef", kString, 8, kBad, 0, TArgumentRead::Unreadable, u""},
    {"buffer_null", kString, 8, 0, 0, TArgumentRead::Unreadable, u""},
    {"empty_buffer_not_read", kString, 0, kBad, 0, TArgumentRead::Read, u""},
    {"length_past_readable", kString, 10, kText, 0, TArgumentRead::Unreadable, u""},
    {"odd_length", kString, 7, kText, 0, TArgumentRead::Read, u"C:\\"},
    {"header_cut", kString, 8, kText, 2, TArgumentRead::Unreadable, u""},
    {"largest_length", kString, 0xFFFF, kText, 0, TArgumentRead::Unreadable, u""},
};

class CountedString : public ::testing::TestWithParam<std::tuple<unsigned, TStringCase>> {};

// NtSetValueKey, NtQueryValueKey and NtDeleteValueKey (the value's name), NtRenameKey (the new name),
// NtQueryDirectoryFile(Ex) (the mask), and every object name.
TEST_P(CountedString, IsReadAsTheSystemReadsIt) {
    const unsigned pointerBytes = std::get<0>(GetParam());
    const TStringCase& c = std::get<1>(GetParam());
    TFakeMemory memory;
    PutText(memory);
    PutString(memory, pointerBytes, c.length, c.buffer, c.readable);
    const tamo::TCountedString read = tamo::ReadCountedString(memory, c.address, pointerBytes);
    EXPECT_EQ(read.Result, c.expected);
    EXPECT_EQ(read.Text, std::u16string(c.text));
}

INSTANTIATE_TEST_SUITE_P(Hostile, CountedString,
                         ::testing::Combine(::testing::Values(4u, 8u), ::testing::ValuesIn(kStringCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 8 ? "x64_" : "x86_") +
                                    std::get<1>(info.param).name;
                         });

struct TAttributesCase {
    const char* name;
    std::uint64_t address;
    std::uint64_t objectName;
    std::size_t readable;  // of the structure; 0: all of it
    TArgumentRead expected;
    bool named;
};

const TAttributesCase kAttributesCases[] = {
    {"null", 0, kString, 0, TArgumentRead::Absent, false},
    {"deadbeef", kBad, kString, 0, TArgumentRead::Unreadable, false},
    {"named", kAttributes, kString, 0, TArgumentRead::Read, true},
    {"no_name", kAttributes, 0, 0, TArgumentRead::Read, false},
    {"name_deadbeef", kAttributes, kBad, 0, TArgumentRead::Unreadable, false},
    {"cut_before_its_end", kAttributes, kString, 12, TArgumentRead::Unreadable, false},
};

class ObjectAttributes : public ::testing::TestWithParam<std::tuple<unsigned, TAttributesCase>> {};

// NtCreateFile, NtOpenFile, NtDeleteFile, NtQueryAttributesFile, NtQueryFullAttributesFile,
// NtCreateSection, NtOpenSection, NtCreateNamedPipeFile, NtCreateKey, NtOpenKey, NtOpenKeyEx.
TEST_P(ObjectAttributes, AreReadAsTheSystemReadsThem) {
    const unsigned pointerBytes = std::get<0>(GetParam());
    const TAttributesCase& c = std::get<1>(GetParam());
    TFakeMemory memory;
    PutText(memory);
    PutString(memory, pointerBytes, 8, kText);
    std::vector<unsigned char> bytes(pointerBytes == 8 ? 48 : 24);
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &size, 4);
    PutPointer(bytes, pointerBytes, 0x44, pointerBytes);
    PutPointer(bytes, 2 * pointerBytes, c.objectName, pointerBytes);
    if (c.readable)
        bytes.resize(c.readable);
    memory.Put(kAttributes, bytes);
    const tamo::TObjectAttributes read = tamo::ReadObjectAttributes(memory, c.address, pointerBytes);
    EXPECT_EQ(read.Result, c.expected);
    EXPECT_EQ(read.Named, c.named);
    if (c.expected == TArgumentRead::Read)
        EXPECT_EQ(read.RootDirectory, 0x44u);
    EXPECT_EQ(read.Name, c.named ? std::u16string(u"C:\\x") : std::u16string());
}

INSTANTIATE_TEST_SUITE_P(Hostile, ObjectAttributes,
                         ::testing::Combine(::testing::Values(4u, 8u), ::testing::ValuesIn(kAttributesCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 8 ? "x64_" : "x86_") +
                                    std::get<1>(info.param).name;
                         });

struct TInformationCase {
    const char* name;
    std::uint64_t address;
    std::uint64_t length;      // what the program says it gave
    std::uint32_t nameBytes;   // FileNameLength
    std::size_t readableName;  // bytes of the name that are mapped
    TArgumentRead expected;
    const char16_t* text;
};

const TInformationCase kInformationCases[] = {
    {"null", 0, 64, 4, 4, TArgumentRead::Absent, u""},
    {"deadbeef", kBad, 64, 4, 4, TArgumentRead::Unreadable, u""},
    {"named", kInformation, 64, 4, 4, TArgumentRead::Read, u"ab"},
    {"length_short_of_the_header", kInformation, 8, 4, 4, TArgumentRead::Absent, u""},
    {"name_longer_than_the_length", kInformation, 22, 40, 40, TArgumentRead::Absent, u""},
    {"name_past_readable", kInformation, 64, 8, 4, TArgumentRead::Unreadable, u""},
    {"name_longer_than_any", kInformation, 0xFFFFFFFF, 0xFFFFFFF0, 4, TArgumentRead::Absent, u""},
};

class NewNameInformation : public ::testing::TestWithParam<std::tuple<unsigned, TInformationCase>> {};

// NtSetInformationFile with FileRenameInformation(Ex) and FileLinkInformation(Ex).
TEST_P(NewNameInformation, IsReadWithinTheLengthGiven) {
    const unsigned pointerBytes = std::get<0>(GetParam());
    const TInformationCase& c = std::get<1>(GetParam());
    const std::size_t nameOffset = pointerBytes == 8 ? 20 : 12;
    std::vector<unsigned char> bytes(nameOffset + c.readableName);
    PutPointer(bytes, pointerBytes, 0x48, pointerBytes);
    std::memcpy(bytes.data() + 2 * pointerBytes, &c.nameBytes, 4);
    const char16_t name[] = u"abcdefghijklmnopqrstuvwxyz";  // as long as any case's readable name
    ASSERT_LE(c.readableName, sizeof name);
    std::memcpy(bytes.data() + nameOffset, name, c.readableName);
    TFakeMemory memory;
    memory.Put(kInformation, bytes);
    const tamo::TNewNameInformation read = tamo::ReadNewNameInformation(memory, c.address, c.length, pointerBytes);
    EXPECT_EQ(read.Result, c.expected);
    EXPECT_EQ(read.Name, std::u16string(c.text));
    if (c.expected == TArgumentRead::Read)
        EXPECT_EQ(read.RootDirectory, 0x48u);
}

INSTANTIATE_TEST_SUITE_P(Hostile, NewNameInformation,
                         ::testing::Combine(::testing::Values(4u, 8u), ::testing::ValuesIn(kInformationCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 8 ? "x64_" : "x86_") +
                                    std::get<1>(info.param).name;
                         });

// A CLSID, a BOOLEAN or a ULONG of flags, a CLIENT_ID's fields: read whole or not at all.
TEST(ProgramBytes, AreReadWholeOrSaidUnreadable) {
    TFakeMemory memory;
    memory.Put(0x50000, {1, 2, 3});
    unsigned char value[4] = {};
    EXPECT_EQ(tamo::ReadBytes(memory, 0, value, 4), TArgumentRead::Absent);
    EXPECT_EQ(memory.Reads(), 0) << "a null pointer is not read";
    EXPECT_EQ(tamo::ReadBytes(memory, kBad, value, 4), TArgumentRead::Unreadable);
    EXPECT_EQ(tamo::ReadBytes(memory, 0x50000, value, 4), TArgumentRead::Unreadable) << "one byte short";
    EXPECT_EQ(tamo::ReadBytes(memory, 0x50000, value, 3), TArgumentRead::Read);
    EXPECT_EQ(value[2], 3);
}

}  // namespace
