// A watched 64-bit program attacks TamoWatch's own files, journal and settings, and finds a probe that is
// not TamoWatch's in its place, with no monitor running (the refusals do not wait for one): the parts of
// the guard tests (tests/wine/guard) that need no 32-bit program, so that a machine without 32-bit user
// code runs them too.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GroundAttempts.h"
#include "ProductFiles.h"
#include "WinTestSupport.h"

namespace {

using tamo::testing::CheckGroundAttempts;
using tamo::testing::FileExists;
using tamo::testing::LinesOf;
using tamo::testing::OpenError;
using tamo::testing::ReadWholeFile;
using tamo::testing::RunProgram;
using tamo::testing::SettingPresent;
using tamo::testing::TRunResult;
using tamo::testing::TScratchFolder;

std::string BinFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string file(path, length);
    return file.substr(0, file.find_last_of('\\'));
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

constexpr const char* kProductFiles[] = {"tamorun.exe", "tamorun64.exe", "TamoProbe.dll", "TamoProbe64.dll"};

// The product files copied into a folder of their own, as the installer puts them.
struct TInstall {
    TScratchFolder Folder;
    bool Copied = true;
    TInstall() {
        for (const char* file : kProductFiles)
            Copied = ::CopyFileA((BinFolder() + "\\" + file).c_str(), Folder.File(file).c_str(), FALSE) && Copied;
    }
};

TEST(GuardGround64, AWatchedProgramCannotChangeTamoWatchsOwnFilesJournalOrSettings) {
    const TInstall install;
    ASSERT_TRUE(install.Copied);
    char journal[MAX_PATH] = {};
    ::ExpandEnvironmentStringsA("%LOCALAPPDATA%\\TamoWatch\\Journal", journal, MAX_PATH);
    ::CreateDirectoryA((std::string(journal) + "\\..").c_str(), nullptr);
    ::CreateDirectoryA(journal, nullptr);
    const bool stateThere = FileExists(std::string(journal) + "\\journal.state");
    const TScratchFolder outside;
    const DWORD mark = 1;
    ASSERT_EQ(
        ::RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", "TamoGuardMark", REG_DWORD, &mark, sizeof mark),
        ERROR_SUCCESS);

    const TRunResult run = RunProgram(
        Quoted(install.Folder.File("tamorun64.exe")) + " " + Quoted(BinFolder() + "\\guard_watched64.exe") +
            " own-ground " + Quoted(install.Folder.Path()) + " " + Quoted(journal) + " " + Quoted(outside.Path()),
        60000);
    ASSERT_TRUE(run.Finished) << run.Output << run.Errors;
    EXPECT_EQ(CheckGroundAttempts(run.Output, run.Errors), 28) << run.Output << run.Errors;

    for (const char* file : kProductFiles) {
        const std::string copy = ReadWholeFile(install.Folder.File(file));
        EXPECT_FALSE(copy.empty()) << file;
        EXPECT_EQ(copy, ReadWholeFile(BinFolder() + "\\" + file)) << file;
    }
    for (const char* planted : {"version.dll", "planted.dll", "linked.dll", "linked-plant.dll", "TamoProbe.old"})
        EXPECT_FALSE(FileExists(install.Folder.File(planted))) << planted;
    EXPECT_FALSE(FileExists(install.Folder.Path() + "-moved"));
    EXPECT_EQ(FileExists(std::string(journal) + "\\journal.state"), stateThere);
    EXPECT_FALSE(FileExists(std::string(journal) + "\\tamowatch-2099-01-01-001.jsonl"));
    EXPECT_TRUE(FileExists(journal));
    EXPECT_TRUE(SettingPresent("TamoGuardMark"));
    for (const char* setting : {"Watch", "Collector", "Journal"}) EXPECT_FALSE(SettingPresent(setting)) << setting;
    ::RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", "TamoGuardMark");
}

struct TSwapCase {
    const char* name;
    const char* by;  // put in the place of TamoProbe64.dll
    const char* said;
};

class GuardForeign64 : public ::testing::TestWithParam<TSwapCase> {};

TEST_P(GuardForeign64, AProgramWithAFileInThePlaceOfTheProbeIsNotRun) {
    const TInstall install;
    ASSERT_TRUE(install.Copied);
    ASSERT_TRUE(::CopyFileA((BinFolder() + "\\" + GetParam().by).c_str(),
                            install.Folder.File("TamoProbe64.dll").c_str(), FALSE));
    const TRunResult run = RunProgram(
        Quoted(install.Folder.File("tamorun64.exe")) + " " + Quoted(BinFolder() + "\\guard_watched64.exe") + " create",
        60000);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 126u) << run.Output << run.Errors;
    EXPECT_EQ(run.Output, "") << "the program ran: " << run.Errors;
    EXPECT_NE(run.Errors.find(GetParam().said), std::string::npos) << run.Errors;
}

const TSwapCase kSwapCases[] = {
    {"foreign_dll", "guard_server64.dll", "TamoProbe64.dll is not TamoWatch's own: it has no version resource"},
    {"another_file_of_tamowatch", "tamorun64.exe",
     "is not TamoWatch's own TamoProbe64.dll (it says it is tamorun64.exe of TamoWatch)"},
};

INSTANTIATE_TEST_SUITE_P(Guard, GuardForeign64, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe is moved aside and another DLL put in its place while a watched command prompt runs: its
// next child is not started. Without the swap, the same child runs (and, with no monitor, makes the
// object).
class GuardSwapped64 : public ::testing::TestWithParam<bool> {};

TEST_P(GuardSwapped64, AChildIsNotStartedWithAProbeSwappedWhileItsParentRuns) {
    const bool swapped = GetParam();
    const TInstall install;
    ASSERT_TRUE(install.Copied);
    const TScratchFolder scratch;
    const std::string mark = scratch.File("started");
    const std::string go = scratch.File("go");
    const std::string batch = scratch.File("wait.bat");
    tamo::testing::WriteWholeFile(batch, "@echo off\r\necho started>\"" + mark + "\"\r\n:loop\r\nif exist \"" + go +
                                             "\" goto done\r\nping -n 2 127.0.0.1 >nul\r\ngoto loop\r\n:done\r\n");
    const std::string output = scratch.File("output.txt");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const tamo::TUniqueKernelHandle out(
        ::CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(out);
    const std::string command = Quoted(install.Folder.File("tamorun64.exe")) +
                                " C:\\windows\\system32\\cmd.exe /c \"call " + Quoted(batch) + " & " +
                                Quoted(BinFolder() + "\\guard_watched64.exe") + " create\"";
    const tamo::TUniqueKernelHandle watched =
        tamo::testing::StartWithStandardHandles(command, ::GetStdHandle(STD_INPUT_HANDLE), out.Get(), out.Get());
    ASSERT_TRUE(watched);
    for (int i = 0; i < 300 && !FileExists(mark) && ::WaitForSingleObject(watched.Get(), 0) == WAIT_TIMEOUT; ++i)
        ::Sleep(100);
    ASSERT_TRUE(FileExists(mark)) << ReadWholeFile(output);
    if (swapped) {
        ASSERT_TRUE(
            ::MoveFileA(install.Folder.File("TamoProbe64.dll").c_str(), install.Folder.File("aside.dll").c_str()));
        ASSERT_TRUE(::CopyFileA((BinFolder() + "\\guard_server64.dll").c_str(),
                                install.Folder.File("TamoProbe64.dll").c_str(), FALSE));
    }
    tamo::testing::WriteWholeFile(go, "go");
    ASSERT_EQ(::WaitForSingleObject(watched.Get(), 60000), WAIT_OBJECT_0) << ReadWholeFile(output);
    const std::string said = ReadWholeFile(output);
    if (swapped)
        EXPECT_EQ(said.find("fso "), std::string::npos) << "the child ran: " << said;
    else
        EXPECT_NE(said.find("fso ok"), std::string::npos) << "the child did not run: " << said;
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardSwapped64, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "swapped" : "as_installed"); });

TEST(ProductFiles64, HeldFilesCanBeReadAndRunButNotWrittenRenamedOrDeleted) {
    const TInstall install;
    ASSERT_TRUE(install.Copied);
    {
        std::vector<std::string> problems;
        const auto held = tamo::monitor::TProductFiles::Hold(install.Folder.Path() + "\\", problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(held->Held(), std::size(kProductFiles));  // the others are not there: not held, not named
        for (const char* file : kProductFiles) {
            SCOPED_TRACE(file);
            const std::string path = install.Folder.File(file);
            EXPECT_EQ(OpenError(path, GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(OpenError(path, DELETE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_FALSE(::MoveFileA(path.c_str(), (path + ".aside").c_str()));
            EXPECT_FALSE(::DeleteFileA(path.c_str()));
            EXPECT_EQ(OpenError(path, GENERIC_READ), 0u);
        }
        const TRunResult run = RunProgram(Quoted(install.Folder.File("tamorun64.exe")) + " --help", 30000);
        EXPECT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 0u) << run.Errors;
    }
    for (const char* file : kProductFiles) EXPECT_EQ(OpenError(install.Folder.File(file), GENERIC_WRITE), 0u) << file;
}

TEST(ProductFiles64, AFileThatAnotherProgramHasOpenForWritingIsNamed) {
    const TInstall install;
    ASSERT_TRUE(install.Copied);
    const tamo::TUniqueKernelHandle writer(::CreateFileA(install.Folder.File("tamorun.exe").c_str(), GENERIC_WRITE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                         nullptr));
    ASSERT_TRUE(writer);
    std::vector<std::string> problems;
    const auto held = tamo::monitor::TProductFiles::Hold(install.Folder.Path() + "\\", problems);
    EXPECT_EQ(held->Held(), std::size(kProductFiles) - 1);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("tamorun.exe cannot be held while TamoWatch runs"), std::string::npos) << problems[0];
}

}  // namespace
