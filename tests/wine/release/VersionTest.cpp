// Every shipped file carries the product's one version, as the build set it, in its version resource.
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tamo::testing
