#include <gtest/gtest.h>

#include "tamo/NtNames.h"

namespace tamo {
namespace {

using namespace nt_values;

TEST(Win32PathOfNtPath, KernelFormsAndTheirWin32Forms) {
    struct TCase {
        const char* nt;
        const char* win32;
    };
    const TCase cases[] = {
        {"\\??\\C:\\x", "C:\\x"},
        {"\\??\\c:\\Users\\me\\a b.txt", "c:\\Users\\me\\a b.txt"},
        {"\\??\\C:", "C:"},
        {"\\??\\C:\\", "C:\\"},
        {"\\DosDevices\\D:\\data", "D:\\data"},
        {"\\GLOBAL??\\E:\\y", "E:\\y"},
        {"\\??\\UNC\\server\\share\\f", "\\\\server\\share\\f"},
        {"\\??\\unc\\server\\share", "\\\\server\\share"},
        {"\\??\\UNCX\\a", "\\\\.\\UNCX\\a"},  // not the UNC folder
        {"\\??\\CONIN$", "\\\\.\\CONIN$"},
        {"\\??\\pipe\\tamo", "\\\\.\\pipe\\tamo"},
        {"\\Device\\NamedPipe\\tamo", "\\\\.\\pipe\\tamo"},
        {"\\Device\\Mailslot\\m", "\\\\.\\mailslot\\m"},
        {"\\Device\\Mup\\server\\share\\f", "\\\\server\\share\\f"},
        {"\\Device\\LanmanRedirector\\server\\share", "\\\\server\\share"},
        {"\\Device\\NamedPipeX\\p", "\\Device\\NamedPipeX\\p"},  // a whole name only
        {"\\Device\\HarddiskVolume1\\x", "\\Device\\HarddiskVolume1\\x"},
        {"relative\\name", "relative\\name"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.nt);
        EXPECT_EQ(Win32PathOfNtPath(c.nt), c.win32);
    }
}

TEST(IsPipeFolder, OnlyTheFolderOfPipesItself) {
    for (const char* folder : {"\\\\.\\pipe\\", "\\\\.\\PIPE\\", "\\\\.\\pipe", "\\\\.\\mailslot\\"})
        EXPECT_TRUE(IsPipeFolder(folder)) << folder;
    for (const char* other : {"\\\\.\\pipe\\TamoWatch-1", "C:\\pipe\\", "\\\\.\\pipes", ""})
        EXPECT_FALSE(IsPipeFolder(other)) << other;
    EXPECT_TRUE(IsPipeFolder(Win32PathOfNtPath("\\??\\PIPE\\")));  // what WaitNamedPipe opens
}

TEST(JoinObjectPath, NamesRelativeToAnOpenDirectoryOrKey) {
    struct TCase {
        const char* base;
        const char* name;
        const char* joined;
    };
    const TCase cases[] = {
        {"C:\\dir", "file.txt", "C:\\dir\\file.txt"},
        {"C:\\dir\\", "file.txt", "C:\\dir\\file.txt"},
        {"C:\\", "x", "C:\\x"},
        {"HKEY_CURRENT_USER\\Software", "\\X\\Y", "HKEY_CURRENT_USER\\Software\\X\\Y"},
        {"C:\\dir", "", "C:\\dir"},
        {"C:\\dir", "\\", "C:\\dir"},
        {"", "name", "\\name"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.name);
        EXPECT_EQ(JoinObjectPath(c.base, c.name), c.joined);
    }
}

TEST(ParentPath, EverythingBeforeTheLastBackslash) {
    EXPECT_EQ(ParentPath("C:\\a\\b.txt"), "C:\\a");
    EXPECT_EQ(ParentPath("HKEY_CURRENT_USER\\Software\\X"), "HKEY_CURRENT_USER\\Software");
    EXPECT_EQ(ParentPath("nothing"), "");
}

TEST(RegistryPathOfNtKey, RootsByTheirNames) {
    const std::string user = "\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000";
    struct TCase {
        std::string kernel;
        const char* path;
    };
    const TCase cases[] = {
        {user + "\\Software\\X", "HKEY_CURRENT_USER\\Software\\X"},
        {user, "HKEY_CURRENT_USER"},
        {"\\Registry\\User\\s-1-5-21-1-2-3-1000\\Environment", "HKEY_CURRENT_USER\\Environment"},  // any case
        {user + "\\Software\\Classes\\.txt", "HKEY_CLASSES_ROOT\\.txt"},
        {user + "_Classes\\CLSID", "HKEY_CLASSES_ROOT\\CLSID"},
        {"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\CLSID\\{X}", "HKEY_CLASSES_ROOT\\CLSID\\{X}"},
        {"\\Registry\\Machine\\Software\\Wine", "HKEY_LOCAL_MACHINE\\Software\\Wine"},
        {"\\REGISTRY\\MACHINE", "HKEY_LOCAL_MACHINE"},
        {"\\REGISTRY\\MACHINE\\SOFTWARE\\ClassesX", "HKEY_LOCAL_MACHINE\\SOFTWARE\\ClassesX"},
        {"\\REGISTRY\\USER\\S-1-5-18\\Software", "HKEY_USERS\\S-1-5-18\\Software"},
        {"\\REGISTRY\\USER\\S-1-5-21-1-2-3-10000\\X", "HKEY_USERS\\S-1-5-21-1-2-3-10000\\X"},  // another user
        {"\\REGISTRY\\USER", "HKEY_USERS"},
        {"\\REGISTRYX\\A", "\\REGISTRYX\\A"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.kernel);
        EXPECT_EQ(RegistryPathOfNtKey(c.kernel, user), c.path);
    }
    // Without the user's key the user's hive is one of HKEY_USERS.
    EXPECT_EQ(RegistryPathOfNtKey(user + "\\X", ""), "HKEY_USERS\\S-1-5-21-1-2-3-1000\\X");
}

TEST(IsRegistryRoot, OnlyThePredefinedKeysThemselves) {
    for (const char* root : {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                             "hkey_current_user", "HKEY_LOCAL_MACHINE\\"})
        EXPECT_TRUE(IsRegistryRoot(root)) << root;
    for (const char* other : {"HKEY_CURRENT_USER\\Software", "HKEY_USERS\\S-1-5-18", "\\REGISTRY\\MACHINE", ""})
        EXPECT_FALSE(IsRegistryRoot(other)) << other;
}

TEST(NtFileAccessKind, FromRightsDispositionAndOptions) {
    struct TCase {
        std::uint32_t access;
        std::uint32_t disposition;
        std::uint32_t options;
        TAccessKind expected;
    };
    const TCase cases[] = {
        {kGenericRead, kFileOpen, 0, akReadOpen},
        {0x00100000 /* SYNCHRONIZE */ | 0x80 /* FILE_READ_ATTRIBUTES */, kFileOpen, 0, akReadOpen},
        {kGenericWrite, kFileOpen, 0, akWriteCreate},
        {kGenericAll, kFileOpen, 0, akWriteCreate},
        {kMaximumAllowed, kFileOpen, 0, akWriteCreate},
        {kFileWriteData, kFileOpen, 0, akWriteCreate},
        {kFileAppendData, kFileOpen, 0, akWriteCreate},
        {kFileWriteAttributes, kFileOpen, 0, akWriteCreate},
        {kFileWriteEa, kFileOpen, 0, akWriteCreate},
        {kWriteDac, kFileOpen, 0, akWriteCreate},
        {kGenericRead, kFileSupersede, 0, akWriteCreate},
        {kGenericRead, kFileCreate, kFileDirectoryFile, akWriteCreate},  // a new directory
        {kGenericRead, kFileOpenIf, 0, akWriteCreate},
        {kGenericRead, kFileOverwrite, 0, akWriteCreate},
        {kGenericRead, kFileOverwriteIf, 0, akWriteCreate},
        {kDelete, kFileOpen, 0, akDelete},                           // to be renamed or removed
        {kDelete | kGenericWrite, kFileOpen, 0, akWriteCreate},      // writing says more
        {kDelete, kFileOpen, kFileDeleteOnClose, akDelete},          // DeleteFile
        {kGenericWrite, kFileCreate, kFileDeleteOnClose, akDelete},  // a temporary file
        {kGenericRead, 7 /* no such disposition */, 0, akReadOpen},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "access 0x" << c.access << " disposition " << c.disposition
                                          << " options 0x" << c.options);
        EXPECT_EQ(NtFileAccessKind(c.access, c.disposition, c.options), c.expected);
    }
}

TEST(IsDirectoryListingOpen, OnlyReadingAnExistingDirectory) {
    constexpr std::uint32_t kList = kFileReadData | 0x00100000;
    EXPECT_TRUE(IsDirectoryListingOpen(kList, kFileOpen, kFileDirectoryFile | 0x20));
    EXPECT_FALSE(IsDirectoryListingOpen(kList, kFileOpen, 0));                        // a file
    EXPECT_FALSE(IsDirectoryListingOpen(kList, kFileCreate, kFileDirectoryFile));     // creates it
    EXPECT_FALSE(IsDirectoryListingOpen(0x00100000, kFileOpen, kFileDirectoryFile));  // does not list
    EXPECT_FALSE(IsDirectoryListingOpen(kList | kDelete, kFileOpen, kFileDirectoryFile));
}

TEST(NtKeyAccessKind, FromTheRightsAskedFor) {
    struct TCase {
        std::uint32_t access;
        TAccessKind expected;
    };
    const TCase cases[] = {
        {0x20019 /* KEY_READ */, akReadOpen},
        {0x0001 /* KEY_QUERY_VALUE */, akReadOpen},
        {0x0008 /* KEY_ENUMERATE_SUB_KEYS */, akReadOpen},
        {0xF003F /* KEY_ALL_ACCESS */, akWriteCreate},
        {0x20006 /* KEY_WRITE */, akWriteCreate},
        {kKeySetValue, akWriteCreate},
        {kKeyCreateSubKey, akWriteCreate},
        {kKeyCreateLink, akWriteCreate},
        {kGenericWrite, akWriteCreate},
        {kGenericAll, akWriteCreate},
        {kMaximumAllowed, akWriteCreate},
        {kWriteOwner, akWriteCreate},
        {kDelete, akDelete},
        {kDelete | 0x20019, akDelete},
        {kGenericRead, akReadOpen},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "access 0x" << c.access);
        EXPECT_EQ(NtKeyAccessKind(c.access), c.expected);
    }
}

}  // namespace
}  // namespace tamo
