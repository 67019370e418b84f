// tamorun64 as a user meets it on a machine where only 64-bit programs run: its name in its usage,
// version and messages, --status without a monitor, a program that cannot be started named apart from
// its arguments, and a program run unwatched that keeps its own exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "WinTestSupport.h"

namespace {

std::string Folder() {
    char path[MAX_PATH] = {};
    const std::string self(path, ::GetModuleFileNameA(nullptr, path, MAX_PATH));
    return self.substr(0, self.find_last_of('\\') + 1);
}

struct TRun {
    bool Finished = false;
    DWORD ExitCode = 0;
    std::string Out, Err;
};

// Runs tamorun64 with `arguments`, its outputs collected, and waits for it at most 60 s.
TRun RunTamorun64(const std::string& arguments) {
    const tamo::testing::TRunResult result = tamo::testing::RunProgram(
        "\"" + Folder() + "tamorun64.exe\" " + arguments, 60000, tamo::testing::TErrorsGo::Apart, CREATE_NO_WINDOW);
    return {result.Finished, result.ExitCode, result.Output, result.Errors};
}

TEST(Tamorun64, SaysWhatIsWrongAndWhatToDoUnderItsOwnName) {
    const struct {
        std::string arguments;
        DWORD exitCode;
        std::string output;  // found in standard output
        std::string errors;  // found in standard error
    } kCases[] = {
        {"--version", 0, "tamorun64 " TAMO_PRODUCT_VERSION " (TamoWatch)\r\n", ""},
        {"--help", 0, "Usage: tamorun64 [--deny-unwatched] [--] PROGRAM [ARGS...]", ""},
        {"--status", 3, "no monitor runs in this session, so followed programs pass nothing on: start TamoWatch.exe",
         ""},
        {"--bogus", 125, "", "tamorun64: unknown option --bogus\r\nRun 'tamorun64 --help' for usage.\r\n"},
        {"C:\\nowhere\\nosuch.exe a b", 127, "",
         "tamorun64: cannot start C:\\nowhere\\nosuch.exe (with the arguments a b): Win32 error 2: "},
        {"C:\\nowhere\\nosuch.exe", 127, "", "heck its name, or give its full path"},
        {"C:\\windows\\system32\\cmd.exe /c exit 5", 5, "",
         "tamorun64: no monitor is watching, so the program runs unwatched and its actions are allowed: start "
         "TamoWatch.exe, then run it again to watch it"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments);
        const TRun run = RunTamorun64(c.arguments);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
        EXPECT_NE(run.Out.find(c.output), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(c.errors), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("refused"), std::string::npos) << run.Err;  // nothing was
        if (c.exitCode == 127) {
            EXPECT_EQ(run.Err.find("no monitor is watching"), std::string::npos) << "nothing ran: " << run.Err;
        }
    }
}

}  // namespace
