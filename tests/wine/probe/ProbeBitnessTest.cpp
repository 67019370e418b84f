// Programs of both machines watched side by side: tamorun and tamorun64 each run a program of the other
// machine, and a watched program of each machine starts a child of the other. Every writer is watched:
// its file write is reported under its own name and process id, and refused when the monitor refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "ProbeTestSupport.h"
#include "tamo/EventRecord.h"

namespace tamo::testing {
namespace {

constexpr DWORD kWriteRefused = 5;  // probe_actions child-write, refused

int RefuseBlockedFiles(const TRecordedEvent& e) {
    return e.Code == ecFile && Lower(e.Target).find("childblock") != std::string::npos ? kReplyRefused
                                                                                       : kReplyNoObjection;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

struct TBitnessCase {
    const char* Name;
    const char* Runner;
    const char* Parent;  // a program that starts the writer as its child; null: the runner starts the writer
    const char* Writer;
    bool Refused;
};

void PrintTo(const TBitnessCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProbeBitness : public ::testing::TestWithParam<TBitnessCase> {};

TEST_P(ProbeBitness, TheWriterIsWatchedWhateverItsMachine) {
    const TBitnessCase& c = GetParam();
    TTestMonitor monitor(RefuseBlockedFiles);
    ASSERT_TRUE(monitor.Installed());
    TScratchFolder folder;
    const std::string file = folder.File(c.Refused ? "childblock.txt" : "child.txt");
    const std::string writer = BinFolder() + c.Writer;
    const std::string writerCommand = "\"" + writer + "\" child-write \"" + file + "\"";
    const std::string arguments = c.Parent ? "\"" + BinFolder() + c.Parent + "\" " + writerCommand : writerCommand;

    const TRunResult result = RunWatched(c.Runner, arguments);
    ASSERT_TRUE(result.Finished) << result.Errors;
    EXPECT_EQ(result.ExitCode, c.Refused ? kWriteRefused : 0u) << result.Errors;
    EXPECT_EQ(FileExists(file), !c.Refused);
    EXPECT_EQ(result.Errors.find("cannot watch"), std::string::npos) << result.Errors;
    // Every function of the hook table is hooked, whichever machine's system libraries it is in.
    EXPECT_EQ(result.Errors.find("could not be hooked"), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Errors.find("not watched"), std::string::npos) << result.Errors;

    const auto events = monitor.Events();
    std::string writerPid;
    if (c.Parent) {
        // The parent's start of the child is reported as its own, and the child's id is the one it printed.
        const std::size_t at = result.Output.find("spawned ");
        ASSERT_NE(at, std::string::npos) << result.Output;
        writerPid = result.Output.substr(at + 8, result.Output.find_first_of("\r\n", at) - at - 8);
        std::string parentPid;
        for (const TRecordedEvent& e : events) {
            if (e.Code == ecExecute && e.Target == writerCommand)
                parentPid = e.Context;
        }
        ASSERT_TRUE(AllDigits(parentPid)) << Describe(events);
        EXPECT_NE(parentPid, writerPid);
        EXPECT_TRUE(HasOneEvent(events, ecExecute, 0, writerCommand, BinFolder() + c.Parent, parentPid));
    } else {
        for (const TRecordedEvent& e : events) {
            if (e.Code == ecFile && Lower(e.Target) == Lower(file))
                writerPid = e.Context;
        }
    }
    ASSERT_TRUE(AllDigits(writerPid)) << Describe(events);
    EXPECT_NE(writerPid, std::to_string(::GetCurrentProcessId()));
    EXPECT_TRUE(HasOneEvent(events, ecFile, akWriteCreate, file, writer, writerPid));
}

INSTANTIATE_TEST_SUITE_P(Machines, ProbeBitness,
                         ::testing::Values(TBitnessCase{"tamorun runs a 64-bit program", "tamorun.exe", nullptr,
                                                        "probe_actions64.exe", false},
                                           TBitnessCase{"tamorun64 runs a 32-bit program", "tamorun64.exe", nullptr,
                                                        "probe_actions.exe", true},
                                           TBitnessCase{"a 32-bit program starts a 64-bit child", "tamorun.exe",
                                                        "probe_spawn.exe", "probe_actions64.exe", false},
                                           TBitnessCase{"a 32-bit program starts a refused 64-bit child", "tamorun.exe",
                                                        "probe_spawn.exe", "probe_actions64.exe", true},
                                           TBitnessCase{"a 64-bit program starts a 32-bit child", "tamorun64.exe",
                                                        "probe_spawn64.exe", "probe_actions.exe", false},
                                           TBitnessCase{"a 64-bit program starts a refused 32-bit child",
                                                        "tamorun64.exe", "probe_spawn64.exe", "probe_actions.exe",
                                                        true}),
                         [](const ::testing::TestParamInfo<TBitnessCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Object creation in a program of each machine: through COM's calls and through the scripting runtime's
// own DllGetClassObject, the file-system object is refused and the dictionary allowed, each asked about.
constexpr char kDictionary[] = "{EE09B103-97E0-11CF-978F-00A02463E06F}";
constexpr char kFileSystemObject[] = "{0D43FE01-F093-11CF-8940-00A0C9054228}";

int RefuseFileSystemObject(const TRecordedEvent& e) {
    return e.Code == ecCreateObject && e.Target == kFileSystemObject ? kReplyRefused : kReplyNoObjection;
}

struct TObjectsCase {
    const char* Runner;
    const char* Program;
};

class ObjectCreation : public ::testing::TestWithParam<TObjectsCase> {};

TEST_P(ObjectCreation, EveryWayToTheFactoryIsAskedAbout) {
    TTestMonitor monitor(RefuseFileSystemObject);
    ASSERT_TRUE(monitor.Installed());
    const TRunResult result = RunWatched(GetParam().Runner, "\"" + BinFolder() + GetParam().Program + "\" objects");
    ASSERT_TRUE(result.Finished) << result.Errors;
    EXPECT_EQ(result.ExitCode, 0u) << result.Output << result.Errors;
    EXPECT_EQ(result.Errors.find("not watched"), std::string::npos) << result.Errors;
    std::map<std::string, std::string> lines;
    std::istringstream output(result.Output);
    for (std::string line; std::getline(output, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            lines[line.substr(0, tab)] = line.substr(tab + 1);
    }
    for (const char* function : {"CoCreateInstance", "CoGetClassObject", "CoCreateInstanceEx", "DllGetClassObject"}) {
        SCOPED_TRACE(function);
        EXPECT_EQ(lines[std::string(function) + ":allow"], "ok");
        EXPECT_EQ(lines[std::string(function) + ":refuse"], "denied");
    }
    const std::string program = BinFolder() + GetParam().Program;
    const auto events = monitor.Events();
    int dictionaries = 0;
    int fileSystemObjects = 0;
    for (const TRecordedEvent& e : events) {
        if (e.Code != ecCreateObject)
            continue;
        EXPECT_EQ(Lower(e.Subject), Lower(program)) << e.Target;
        dictionaries += e.Target == kDictionary ? 1 : 0;
        fileSystemObjects += e.Target == kFileSystemObject ? 1 : 0;
    }
    // One question per call, the direct DllGetClassObject's among them.
    EXPECT_EQ(dictionaries, 4) << Describe(events);
    EXPECT_EQ(fileSystemObjects, 4) << Describe(events);
}

INSTANTIATE_TEST_SUITE_P(Machines, ObjectCreation,
                         ::testing::Values(TObjectsCase{"tamorun.exe", "probe_actions.exe"},
                                           TObjectsCase{"tamorun64.exe", "probe_actions64.exe"}),
                         [](const ::testing::TestParamInfo<TObjectsCase>& info) {
                             return std::string(info.index == 0 ? "X86" : "X64");
                         });

}  // namespace
}  // namespace tamo::testing
