// The command-line conventions every tool shares.
#include <gtest/gtest.h>

#include "tamo/ToolOptions.h"

namespace tamo {
namespace {

TEST(SplitToolArgument, TakesAValueAfterTheFirstEqualsSignOfALongOption) {
    const struct {
        const char* argument;
        const char* name;
        const char* value;  // null: none
    } kCases[] = {
        {"--format=csv", "--format", "csv"},
        {"--target=C:\\a=b.txt", "--target", "C:\\a=b.txt"},
        {"--program=", "--program", ""},
        {"--format", "--format", nullptr},
        {"-n", "-n", nullptr},
        {"-n=5", "-n=5", nullptr},  // short options take their value apart
        {"C:\\x=y.jsonl", "C:\\x=y.jsonl", nullptr},
        {"--", "--", nullptr},
        {"--=x", "--=x", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.argument);
        const TToolArgument argument = SplitToolArgument(c.argument);
        EXPECT_EQ(argument.Name, c.name);
        ASSERT_EQ(argument.Value.has_value(), c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(*argument.Value, c.value);
        }
    }
}

TEST(ToolArguments, HelpAndVersionInTheirSpellings) {
    for (const char* help : {"--help", "-h", "/?"}) EXPECT_TRUE(IsHelpArgument(help)) << help;
    for (const char* other : {"--HELP", "-help", "help", "--version"}) EXPECT_FALSE(IsHelpArgument(other)) << other;
    EXPECT_TRUE(IsVersionArgument("--version"));
    EXPECT_FALSE(IsVersionArgument("-v"));
    EXPECT_EQ(VersionText("tamorun64", "1.1.0"), "tamorun64 1.1.0 (TamoWatch)\n");
}

}  // namespace
}  // namespace tamo
