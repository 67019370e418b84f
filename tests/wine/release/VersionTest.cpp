// Every shipped file carries the product's one version, as the build set it, in its version resource;
// the probes load nothing that a followed program would not load anyway.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeTestSupport.h"
#include "ReleaseTestSupport.h"

namespace tamo::testing {
namespace {

std::vector<std::string> ShippedFiles() {
    std::vector<std::string> files;
    std::istringstream list(TAMO_SHIPPED_FILES);
    for (std::string file; std::getline(list, file, ';');) files.push_back(file);
    return files;
}

TEST(VersionResource, EveryShippedFileCarriesTheProductsVersion) {
    const std::vector<std::string> files = ShippedFiles();
    ASSERT_GE(files.size(), 5u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const TVersionInfo info = ReadVersionInfo(BinFolder() + file);
        ASSERT_TRUE(info.Found);
        EXPECT_EQ(info.FixedFileVersion, TAMO_PRODUCT_VERSION ".0");
        EXPECT_EQ(info.Strings.at("FileVersion"), TAMO_PRODUCT_VERSION ".0");
        EXPECT_EQ(info.Strings.at("ProductVersion"), TAMO_PRODUCT_VERSION ".0");
        EXPECT_EQ(info.Strings.at("ProductName"), "TamoWatch");
        EXPECT_EQ(info.Strings.at("OriginalFilename"), file);
        EXPECT_NE(info.Strings.at("LegalCopyright").find("Copyright"), std::string::npos);
        EXPECT_FALSE(info.Strings.at("FileDescription").empty());
    }
}

// The names of the modules that a program file imports, in lower case, read from the file itself (it
// may be of the other machine); empty when the file is not a program file.
std::vector<std::string> ImportedModules(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    const auto at = [&](std::size_t offset, std::size_t size) {
        return offset + size <= bytes.size() ? bytes.data() + offset : nullptr;
    };
    std::vector<std::string> modules;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return modules;
    const auto* file = reinterpret_cast<const IMAGE_FILE_HEADER*>(at(dos->e_lfanew + 4, sizeof(IMAGE_FILE_HEADER)));
    if (!file)
        return modules;
    const std::size_t optional = dos->e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER);
    const char* header = at(optional, file->SizeOfOptionalHeader);
    if (!header)
        return modules;
    const WORD magic = *reinterpret_cast<const WORD*>(header);
    const IMAGE_DATA_DIRECTORY imports =
        magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC
            ? reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(header)->DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT]
            : reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(header)->DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(at(optional + file->SizeOfOptionalHeader, 0));
    const auto offsetOf = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0;
             i < file->NumberOfSections && at(optional + file->SizeOfOptionalHeader, (i + 1) * sizeof *sections); ++i)
            if (rva >= sections[i].VirtualAddress && rva < sections[i].VirtualAddress + sections[i].SizeOfRawData)
                return rva - sections[i].VirtualAddress + sections[i].PointerToRawData;
        return bytes.size();
    };
    for (std::size_t entry = offsetOf(imports.VirtualAddress);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (!descriptor || descriptor->Name == 0)
            break;
        const std::size_t name = offsetOf(descriptor->Name);
        if (!at(name, 1))
            break;
        std::string module(bytes.data() + name, strnlen(bytes.data() + name, bytes.size() - name));
        std::transform(module.begin(), module.end(), module.begin(), [](unsigned char c) { return std::tolower(c); });
        modules.push_back(module);
    }
    return modules;
}

// A program that is only followed gets the probe too: loading user32 for it would make a console program
// a GUI one, a start several times as dear as the probe's own.
TEST(VersionResource, TheProbesImportNoWindowingLibrary) {
    for (const char* probe : {"TamoProbe.dll", "TamoProbe64.dll"}) {
        SCOPED_TRACE(probe);
        const std::vector<std::string> modules = ImportedModules(BinFolder() + probe);
        EXPECT_NE(std::find(modules.begin(), modules.end(), "kernel32.dll"), modules.end());
        for (const char* windowing : {"user32.dll", "gdi32.dll", "win32u.dll", "ole32.dll", "combase.dll"})
            EXPECT_EQ(std::find(modules.begin(), modules.end(), windowing), modules.end()) << windowing;
    }
}

}  // namespace
}  // namespace tamo::testing
