#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "tamo/Notification.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Win32Registry.h"

namespace {

constexpr const char* kFsoClsid = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
constexpr const char* kTestClsid = "{7A3E2F10-5B2C-4C11-9D0E-7A3E2F105B2C}";

std::string Resolve(const std::string& id) {
    tamo::TWin32RegistryApi api;
    return tamo::ProgIdOfClsid(api, id);
}

// A class registration of the test's own under HKEY_CLASSES_ROOT\CLSID, removed afterwards.
class CraftedClass : public ::testing::Test {
protected:
    void SetUp() override { RemoveKey(); }
    void TearDown() override { RemoveKey(); }

    static std::string ClassKey() { return std::string("CLSID\\") + kTestClsid; }

    static void SetDefault(const std::string& path, DWORD type, const void* data, DWORD size) {
        HKEY created = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                                    nullptr),
                  ERROR_SUCCESS);
        tamo::TUniqueRegKey key(created);
        ASSERT_EQ(::RegSetValueExA(key.Get(), "", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    static void SetDefaultText(const std::string& path, const std::string& text, DWORD type = REG_SZ) {
        SetDefault(path, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    static void RemoveKey() {
        ::RegDeleteKeyA(HKEY_CLASSES_ROOT, (ClassKey() + "\\ProgID").c_str());
        ::RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey().c_str());
    }
};

TEST(RegistryLookup, WinesFileSystemObjectResolvesToItsProgId) {
    EXPECT_EQ(Resolve(kFsoClsid), "Scripting.FileSystemObject");
}

TEST(RegistryLookup, LowerCaseIdentifierResolvesToo) {
    EXPECT_EQ(Resolve("{0d43fe01-f093-11cf-8940-00a0c9054228}"), "Scripting.FileSystemObject");
}

TEST(RegistryLookup, UnknownOrBracelessIdentifierResolvesToItself) {
    EXPECT_EQ(Resolve("{00000000-1111-2222-3333-444444444444}"), "{00000000-1111-2222-3333-444444444444}");
    EXPECT_EQ(Resolve("0D43FE01-F093-11CF-8940-00A0C9054228"), "0D43FE01-F093-11CF-8940-00A0C9054228");
}

TEST_F(CraftedClass, ProgIdOfEachTextType) {
    SetDefaultText(ClassKey() + "\\ProgID", "My.Class.1");
    EXPECT_EQ(Resolve(kTestClsid), "My.Class.1");
    SetDefaultText(ClassKey() + "\\ProgID", "%TEMP%\\My.Class", REG_EXPAND_SZ);
    EXPECT_EQ(Resolve(kTestClsid), "%TEMP%\\My.Class");
}

TEST_F(CraftedClass, EmptyProgIdGivesTheTargetNotTheClassName) {
    SetDefaultText(ClassKey(), "Scripting.FileSystemObject");
    SetDefaultText(ClassKey() + "\\ProgID", "");
    EXPECT_EQ(Resolve(kTestClsid), kTestClsid);
}

TEST_F(CraftedClass, ClassKeyNameWhenThereIsNoProgIdKey) {
    SetDefaultText(ClassKey(), "A described class");
    EXPECT_EQ(Resolve(kTestClsid), "A described class");
}

TEST_F(CraftedClass, NonTextProgIdIsARegistryError) {
    const DWORD number = 1;
    SetDefault(ClassKey() + "\\ProgID", REG_DWORD, &number, sizeof number);
    EXPECT_THROW(Resolve(kTestClsid), tamo::ERegistryException);
    SetDefault(ClassKey() + "\\ProgID", REG_DWORD, nullptr, 0);
    EXPECT_EQ(Resolve(kTestClsid), kTestClsid);  // no data: empty, no error
}

}  // namespace
