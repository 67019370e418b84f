// tamorun64 as a user meets it on a machine where only 64-bit programs run: its name in its usage,
// version and messages, --status without a monitor, a program that cannot be started named apart from
// its arguments, and a program run unwatched that keeps its own exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Folder() {
    char path[MAX_PATH] = {};
    const std::string self(path, ::GetModuleFileNameA(nullptr, path, MAX_PATH));
    return self.substr(0, self.find_last_of('\\') + 1);
}

std::string ReadAndDelete(const std::string& path) {
    std::string text;
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
        ::CloseHandle(file);
    }
    ::DeleteFileA(path.c_str());
    return text;
}

struct TRun {
    bool Finished = false;
    DWORD ExitCode = 0;
    std::string Out, Err;
};

// Runs tamorun64 with `arguments`, its outputs in files, and waits for it at most 60 s.
TRun RunTamorun64(const std::string& arguments) {
    TRun run;
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    // A name of its own for each run: a file just deleted may not be gone yet.
    static int runs = 0;
    const std::string base =
        std::string(temp) + "tamorun64-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++runs);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = ::CreateFileA((base + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE err = ::CreateFileA((base + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::string line = "\"" + Folder() + "tamorun64.exe\" " + arguments;
    PROCESS_INFORMATION info{};
    if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                         &info)) {
        run.Finished = ::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0;
        if (!run.Finished)
            ::TerminateProcess(info.hProcess, 1);
        ::GetExitCodeProcess(info.hProcess, &run.ExitCode);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    run.Out = ReadAndDelete(base + ".out");
    run.Err = ReadAndDelete(base + ".err");
    return run;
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
