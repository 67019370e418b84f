#include <gtest/gtest.h>

#include "tamo/ProbeAccess.h"

namespace tamo {
namespace {

using namespace win32_values;

TEST(FileAccessKind, FromAccessAndDisposition) {
    struct TCase {
        std::uint32_t access;
        std::uint32_t disposition;
        TAccessKind expected;
    };
    const TCase cases[] = {
        {kGenericRead, kOpenExisting, akReadOpen},
        {0, kOpenExisting, akReadOpen},  // attributes only
        {kGenericRead | kGenericWrite, kOpenExisting, akWriteCreate},
        {kGenericWrite, kOpenExisting, akWriteCreate},
        {kGenericAll, kOpenExisting, akWriteCreate},
        {kFileWriteData, kOpenExisting, akWriteCreate},
        {kFileAppendData, kOpenExisting, akWriteCreate},
        {kGenericRead, kCreateNew, akWriteCreate},
        {kGenericRead, kCreateAlways, akWriteCreate},
        {kGenericRead, kOpenAlways, akWriteCreate},
        {kGenericRead, kTruncateExisting, akWriteCreate},
        {kGenericRead, 0, akReadOpen},  // an invalid disposition fails in the call itself
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "access 0x" << c.access << " disposition " << c.disposition);
        EXPECT_EQ(FileAccessKind(c.access, c.disposition), c.expected);
    }
}

TEST(RegistryRootName, PredefinedKeysAndOthers) {
    EXPECT_EQ(RegistryRootName(0x80000000), "HKEY_CLASSES_ROOT");
    EXPECT_EQ(RegistryRootName(0x80000001), "HKEY_CURRENT_USER");
    EXPECT_EQ(RegistryRootName(0x80000002), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(RegistryRootName(0x80000003), "HKEY_USERS");
    EXPECT_EQ(RegistryRootName(0x80000005), "HKEY_CURRENT_CONFIG");
    EXPECT_EQ(RegistryRootName(0x80000007), "");
    EXPECT_EQ(RegistryRootName(0x0000004C), "");
}

TEST(JoinRegistryPath, OneBackslashBetweenAndNoneForAnEmptySubKey) {
    EXPECT_EQ(JoinRegistryPath("HKEY_CURRENT_USER", "Software\\Tamo"), "HKEY_CURRENT_USER\\Software\\Tamo");
    EXPECT_EQ(JoinRegistryPath("HKEY_CURRENT_USER", "\\Software"), "HKEY_CURRENT_USER\\Software");
    EXPECT_EQ(JoinRegistryPath("HKEY_CURRENT_USER", ""), "HKEY_CURRENT_USER");
    EXPECT_EQ(JoinRegistryPath("HKEY_CURRENT_USER", "\\\\"), "HKEY_CURRENT_USER");
}

TEST(UserKeyPath, KernelNamesBecomeRootNames) {
    const char* sid = "S-1-5-21-1-2-3-1000";
    struct TCase {
        const char* kernel;
        const char* expected;
    };
    const TCase cases[] = {
        {"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000\\Software\\Tamo", "HKEY_CURRENT_USER\\Software\\Tamo"},
        {"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000", "HKEY_CURRENT_USER"},
        {"\\Registry\\Machine\\Software\\Classes\\CLSID", "HKEY_CLASSES_ROOT\\CLSID"},
        {"\\REGISTRY\\MACHINE\\Software\\ClassesX", "HKEY_LOCAL_MACHINE\\Software\\ClassesX"},
        {"\\REGISTRY\\MACHINE\\System", "HKEY_LOCAL_MACHINE\\System"},
        {"\\REGISTRY\\USER\\S-1-5-21-1-2-3-10001\\X", "HKEY_USERS\\S-1-5-21-1-2-3-10001\\X"},
        {"\\REGISTRY\\USER\\.Default", "HKEY_USERS\\.Default"},
        {"\\Elsewhere\\Key", "\\Elsewhere\\Key"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.kernel);
        EXPECT_EQ(UserKeyPath(c.kernel, sid), c.expected);
    }
}

TEST(UserKeyPath, WithoutAUserSidTheUserHiveIsUnderHkeyUsers) {
    EXPECT_EQ(UserKeyPath("\\REGISTRY\\USER\\S-1-5-21-9\\Software", ""), "HKEY_USERS\\S-1-5-21-9\\Software");
}

}  // namespace
}  // namespace tamo
