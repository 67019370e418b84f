// tamojournal as a user runs it: the usage conventions every tool shares, the journal's files read in
// their order with filters and formats, bad filters named, and --follow across a new file and a
// deleted old one.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProbeTestSupport.h"
#include "ShellHarness.h"
#include "WinTestSupport.h"
#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/JournalWriter.h"
#include "tamo/base/Handles.h"

namespace tamo::testing {
namespace {

constexpr std::int64_t k20261222 = 1797897600000;  // 2026-12-22T00:00:00Z

std::string Tool(const std::string& name) {
    return "\"" + BinFolder() + name + "\"";
}

TEST(ToolConventions, HelpInEverySpellingAndUnknownOptionsRefusedWithAHint) {
    const struct {
        const char* Name;
        DWORD UsageExit;
    } tools[] = {{"tamosend", 2}, {"tamorun", 125}, {"tamorun64", 125}, {"tamojournal", 2}};
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.Name);
        for (const char* spelling : {"--help", "-h", "/?"}) {
            const TRunResult help = RunProgram(Tool(std::string(tool.Name) + ".exe") + " " + spelling, 30000);
            ASSERT_TRUE(help.Finished);
            EXPECT_EQ(help.ExitCode, 0u) << spelling;
            EXPECT_NE(help.Output.find("Usage: " + std::string(tool.Name) + " "), std::string::npos)
                << spelling << ": " << help.Output;
            EXPECT_EQ(help.Errors, "") << spelling;
        }
        for (const char* wrong : {"--bogus", "--help-me"}) {
            const TRunResult refused = RunProgram(Tool(std::string(tool.Name) + ".exe") + " " + wrong, 30000);
            ASSERT_TRUE(refused.Finished);
            EXPECT_EQ(refused.ExitCode, tool.UsageExit) << wrong;
            EXPECT_EQ(refused.Output, "") << wrong;
            const std::vector<std::string> lines = LinesOf(refused.Errors);
            ASSERT_EQ(lines.size(), 2u) << refused.Errors;
            EXPECT_NE(lines[0].find(wrong), std::string::npos) << lines[0];
            EXPECT_EQ(lines[1], "Run '" + std::string(tool.Name) + " --help' for usage.");
        }
    }
}

// What each tool says where a user meets it first, with no monitor running: what is wrong and what to
// do, under the tool's own name.
TEST(ToolConventions, MessagesSayWhatIsWrongAndWhatToDo) {
    TScratchFolder scratch;
    TJournalOffScope settings(scratch.File("journal"));  // the journal off, its folder not made
    ASSERT_TRUE(settings.Made()) << "cannot write the settings key";
    const std::string turnOn =
        "to keep one: reg add HKCU\\Software\\TamoWatch /v Journal /t REG_DWORD /d 1, then close TamoWatch and "
        "start it again";
    const struct {
        std::string command;
        DWORD exitCode;
        std::string output;  // found in standard output
        std::string errors;  // found in standard error
    } kCases[] = {
        {"tamosend.exe --code=FILE --timeout=100", 3, "", "tamosend: no monitor is running: start TamoWatch.exe first"},
        {"tamorun.exe --status", 3,
         "no monitor runs in this session, so followed programs pass nothing on: start TamoWatch.exe", ""},
        {"tamorun.exe C:\\nowhere\\nosuch.exe a b", 127, "",
         "tamorun: cannot start C:\\nowhere\\nosuch.exe (with the arguments a b): Win32 error 2: "},
        {"tamorun64.exe C:\\nowhere\\nosuch.exe", 127, "",
         "tamorun64: cannot start C:\\nowhere\\nosuch.exe: Win32 error 2: "},
        {"tamorun.exe C:\\nowhere\\nosuch.exe", 127, "", "Check its name, or give its full path."},
        {"tamorun.exe cmd.exe /c exit 5", 5, "",
         "tamorun: no monitor is watching, so the program runs unwatched and its actions are allowed: start "
         "TamoWatch.exe, then run it again to watch it"},
        {"tamorun64.exe --help", 0, "Usage: tamorun64 [--deny-unwatched]", ""},
        {"tamojournal.exe", 1, "", "tamojournal: the journal is off, so there are no events to read; " + turnOn},
        {"tamojournal.exe settings", 0, "journal: off", ""},
        {"tamojournal.exe settings", 0, "no monitor runs: TamoWatch takes these settings when it starts", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        const TRunResult run =
            RunProgram(Tool(c.command.substr(0, c.command.find(' '))) +
                           (c.command.find(' ') == std::string::npos ? "" : c.command.substr(c.command.find(' '))),
                       60000);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Errors;
        EXPECT_NE(run.Output.find(c.output), std::string::npos) << run.Output;
        EXPECT_NE(run.Errors.find(c.errors), std::string::npos) << run.Errors;
        EXPECT_EQ(run.Errors.find("\\\\.\\pipe\\"), std::string::npos) << "names an internal pipe: " << run.Errors;
    }
}

TEST(ToolConventions, VersionOnEveryTool) {
    for (const char* tool : {"tamosend", "tamorun", "tamorun64", "tamojournal"}) {
        SCOPED_TRACE(tool);
        const TRunResult run = RunProgram(Tool(std::string(tool) + ".exe") + " --version", 30000);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 0u);
        EXPECT_EQ(run.Output, std::string(tool) + " " TAMO_PRODUCT_VERSION " (TamoWatch)\r\n");  // text mode
        EXPECT_EQ(run.Errors, "");
    }
}

TJournalEvent Event(std::int64_t time, std::uint32_t word, const std::string& subject, const std::string& target,
                    TJournalAnswer answer = TJournalAnswer::None) {
    TJournalEvent event;
    event.TimeMs = time;
    event.ProcessId = 42;
    event.EventWord = word;
    event.Subject = subject;
    event.Context = "c";
    event.Target = target;
    event.Answer = answer;
    event.AnsweredMs = time + 10;
    return event;
}

void AppendLine(const std::string& path, const std::string& line) {
    // As the library writes: whole lines, others reading and deleting meanwhile.
    TUniqueKernelHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << path;
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
}

// A journal of two days in two files (written out of order), a notice and a stray line among them.
struct TSampleJournal {
    TScratchFolder Folder;
    std::vector<TJournalEvent> Events = {
        Event(k20261222 + 1000, ecFile | akReadOpen, "C:\\Apps\\Editor.exe", "C:\\notes.txt"),
        Event(k20261222 + 2000, ecRegKey | akEnum, "C:\\Windows\\regedit.exe", "HKCU\\Software"),
        Event(k20261222 + 86400000, ecCreateObject, "C:\\s\\wscript.exe", "{0D43FE01-F093-11CF-8940-00A0C9054228}",
              TJournalAnswer::Refused),
        Event(k20261222 + 86400500, ecFile | akDelete, "C:\\Apps\\Editor.exe", "C:\\Temp\\a,\"b\".txt"),
        Event(k20261222 + 86400600, ecFile | akReadOpen, "C:\\windows\\cscript.exe", "C:\\users\\Public\\x.vbs"),
    };
    TSampleJournal() {
        const std::string second = Folder.File("tamowatch-2026-12-23-001.jsonl");
        AppendLine(second, FormatJournalLine(Events[2]));
        AppendLine(second, FormatJournalLine(Events[3]));
        AppendLine(second, FormatJournalLine(Events[4]));
        const std::string first = Folder.File("tamowatch-2026-12-22-001.jsonl");
        AppendLine(first, FormatJournalLine(Events[0]));
        AppendLine(first, FormatJournalNotice(k20261222 + 1500, "the journal could not keep up", 3));
        AppendLine(first, "stray text\n");
        AppendLine(first, FormatJournalLine(Events[1]));
        WriteWholeFile(Folder.File("other.jsonl"), FormatJournalLine(Events[1]));  // not the journal's
    }
};

TRunResult RunJournal(const std::string& arguments) {
    return RunProgram(Tool("tamojournal.exe") + " " + arguments, 30000);
}

TEST(JournalReader, ReadsTheFolderOldestFirstInEachFormat) {
    TSampleJournal journal;
    const std::string folder = "--folder \"" + journal.Folder.Path() + "\"";

    const TRunResult json = RunJournal(folder + " --format json");
    ASSERT_TRUE(json.Finished);
    EXPECT_EQ(json.ExitCode, 0u) << json.Errors;
    std::string expected;
    for (const TJournalEvent& event : journal.Events) expected += FormatJournalLine(event);
    EXPECT_EQ(json.Output, expected);
    EXPECT_NE(json.Errors.find("2026-12-22T00:00:01.500Z: the journal could not keep up (3 events lost)"),
              std::string::npos)
        << json.Errors;
    EXPECT_NE(json.Errors.find("1 lines that are no journal lines"), std::string::npos) << json.Errors;

    const TRunResult lines = RunJournal(folder + " --program editor --from 2026-12-23");
    EXPECT_EQ(lines.ExitCode, 0u) << lines.Errors;
    EXPECT_EQ(lines.Output,
              "2026-12-23T00:00:00.500Z C:\\Apps\\Editor.exe/c:ON_EVENT_FILE(Delete:C:\\Temp\\a,\"b\".txt)\r\n");

    // The answer and when it came, in the lines as in CSV, where the class name has a column of its own.
    const TRunResult answered = RunJournal(folder + " --answer refused");
    EXPECT_EQ(answered.ExitCode, 0u) << answered.Errors;
    EXPECT_EQ(answered.Output,
              "2026-12-23T00:00:00.000Z C:\\s\\wscript.exe/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject) => "
              "refused at 2026-12-23T00:00:00.010Z: the creation failed in the program\r\n");
    const TRunResult csv = RunJournal(folder + " --format=csv --answer=refused");
    EXPECT_EQ(csv.ExitCode, 0u) << csv.Errors;
    EXPECT_EQ(csv.Output,
              "time,pid,code,event,access,accessName,subject,context,target,className,answer,answeredAt,outcome,key,"
              "parentProgram,commandLine\r\n"
              "2026-12-23T00:00:00.000Z,42,11,CREATEOBJECT,0,,C:\\s\\wscript.exe,c,"
              "{0D43FE01-F093-11CF-8940-00A0C9054228},Scripting.FileSystemObject,refused,2026-12-23T00:00:00.010Z,"
              "refused,,,\r\n");

    // The last ones selected; a path typed as it is selects its events.
    const TRunResult tail = RunJournal(folder + " -n 2 --format json");
    EXPECT_EQ(tail.ExitCode, 0u) << tail.Errors;
    EXPECT_EQ(tail.Output, FormatJournalLine(journal.Events[3]) + FormatJournalLine(journal.Events[4]));
    const TRunResult typed = RunJournal(folder + " --format json --target C:\\users\\Public\\x.vbs");
    EXPECT_EQ(typed.ExitCode, 0u) << typed.Errors;
    EXPECT_EQ(typed.Output, FormatJournalLine(journal.Events[4]));

    // Named files, in the order given; nothing selected is no error.
    const TRunResult named = RunJournal("--format json --code REGKEY \"" + journal.Folder.File("other.jsonl") + "\"");
    EXPECT_EQ(named.ExitCode, 0u) << named.Errors;
    EXPECT_EQ(named.Output, FormatJournalLine(journal.Events[1]));
    const TRunResult none = RunJournal(folder + " --target nowhere");
    EXPECT_EQ(none.ExitCode, 0u);
    EXPECT_EQ(none.Output, "");
}

TEST(JournalReader, GoesByTheJournalsOwnListOfItsFiles) {
    TSampleJournal journal;
    const std::string first = "tamowatch-2026-12-22-001.jsonl";
    const std::string second = "tamowatch-2026-12-23-001.jsonl";
    const std::uint64_t firstLength = ReadWholeFile(journal.Folder.File(first)).size();
    // Past the length the journal wrote into a file that is not its last, and a file it did not write.
    AppendLine(journal.Folder.File(first), FormatJournalLine(Event(k20261222 + 3000, ecFile, "C:\\x.exe", "after")));
    const std::string foreign = "tamowatch-2099-12-31-001.jsonl";
    AppendLine(journal.Folder.File(foreign), FormatJournalLine(Event(k20261222, ecFile, "C:\\x.exe", "planted")));
    TJournalState state;
    state.Files = {{first, firstLength}, {second, 10}};  // the last is read to its end, whatever it says
    state.Foreign = {foreign};
    WriteWholeFile(journal.Folder.File(kJournalStateFileName), FormatJournalState(state));

    const TRunResult run = RunJournal("--format json --folder \"" + journal.Folder.Path() + "\"");
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0u) << run.Errors;
    std::string expected;
    for (const TJournalEvent& event : journal.Events) expected += FormatJournalLine(event);
    EXPECT_EQ(run.Output, expected);
    EXPECT_NE(run.Errors.find(foreign + " in the journal's folder was not written by the journal"), std::string::npos)
        << run.Errors;

    // A state that cannot be read: every journal-like file, and a word about it.
    WriteWholeFile(journal.Folder.File(kJournalStateFileName), "not a state\n");
    const TRunResult fallback = RunJournal("--format json --target planted --folder \"" + journal.Folder.Path() + "\"");
    EXPECT_EQ(fallback.ExitCode, 0u);
    EXPECT_NE(fallback.Output.find("planted"), std::string::npos) << fallback.Output;
    EXPECT_NE(fallback.Errors.find("cannot be read as the journal's list"), std::string::npos) << fallback.Errors;
}

TEST(JournalReader, BadFiltersAndMissingJournalsAreNamed) {
    TSampleJournal journal;
    const std::string folder = "--folder \"" + journal.Folder.Path() + "\" ";
    const struct {
        std::string Arguments;
        DWORD ExitCode;
        std::string Said;
    } cases[] = {
        {folder + "--code FLE", 2, "bad --code 'FLE'"},
        {folder + "--from yesterday", 2, "bad --from 'yesterday'"},
        {folder + "--answer maybe", 2, "bad --answer 'maybe'"},
        {folder + "--format xml", 2, "bad --format 'xml'"},
        {folder + "--code FILE --code REGKEY", 2, "--code is given twice"},
        {folder + "--from 2026-12-23 --until 2026-12-22", 2, "--until"},
        {folder + "--program", 2, "--program needs a value"},
        {"--follow x.jsonl", 2, "--follow reads the journal's folder"},
        {"--tree --follow", 2, "--tree prints what has been written"},
        {folder + "--parent a --within b", 2, "give --parent or --within, not both"},
        {folder + "--with-process --format csv", 2, "--with-process is for --format lines"},
        {folder + "--within", 2, "--within needs a value"},
        {folder + "--tree --tree", 2, "--tree is given twice"},
        {folder + "--since 10x", 2, "bad --since '10x'"},
        {folder + "--since 1h --from 2026-12-22", 2, "give --from or --since, not both"},
        {folder + "--tail 0", 2, "bad --tail '0'"},
        {folder + "--follow=yes", 2, "--follow takes no value"},
        {folder + "--tail 1 -n 2", 2, "--tail is given twice"},
        {"--folder \"" + journal.Folder.File("missing") + "\"", 1, "there is no journal folder"},
        {"\"" + journal.Folder.File("missing.jsonl") + "\"", 1, "cannot read"},
        {"settings extra", 2, "settings takes no arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        const TRunResult run = RunJournal(c.Arguments);
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors;
        EXPECT_NE(run.Errors.find(c.Said), std::string::npos) << run.Errors;
        EXPECT_EQ(run.ExitCode == 2, run.Errors.find("Run 'tamojournal --help' for usage.") != std::string::npos);
    }
}

// tamojournal --follow with its output in a file, ended at the end of the scope.
class TFollower {
public:
    TFollower(const std::string& arguments, const std::string& outputPath, const std::string& errorsPath) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output_.Reset(::CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        errors_.Reset(::CreateFileA(errorsPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        process_ = StartWithStandardHandles(Tool("tamojournal.exe") + " " + arguments, ::GetStdHandle(STD_INPUT_HANDLE),
                                            output_.Get(), errors_.Get(), CREATE_NO_WINDOW);
    }
    ~TFollower() {
        if (process_) {
            ::TerminateProcess(process_.Get(), 0);
            ::WaitForSingleObject(process_.Get(), 10000);
        }
    }
    TFollower(const TFollower&) = delete;
    TFollower& operator=(const TFollower&) = delete;
    bool Running() const { return process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT; }

private:
    TUniqueKernelHandle output_;
    TUniqueKernelHandle errors_;
    TUniqueKernelHandle process_;
};

TEST(JournalReader, FollowPrintsNewEventsAcrossANewFileAndADeletedOldOne) {
    TSampleJournal journal;
    TScratchFolder outputFolder;
    const std::string output = outputFolder.File("followed.txt");
    const std::string errors = outputFolder.File("errors.txt");
    TFollower follower("--follow --format json --folder \"" + journal.Folder.Path() + "\"", output, errors);
    ASSERT_TRUE(follower.Running());
    // It starts at the journal's end, and says so once it has found it.
    const std::string newest = journal.Folder.File("tamowatch-2026-12-23-001.jsonl");
    ASSERT_TRUE(shell::WaitFor([&] { return ReadWholeFile(errors).find("following") != std::string::npos; }, 20000))
        << ReadWholeFile(errors);
    EXPECT_NE(ReadWholeFile(errors).find("tamowatch-2026-12-23-001.jsonl"), std::string::npos) << ReadWholeFile(errors);
    EXPECT_EQ(ReadWholeFile(output), "");

    const TJournalEvent appended = Event(k20261222 + 86401000, ecExecute, "C:\\cmd.exe", "C:\\appended.exe");
    AppendLine(newest, FormatJournalLine(appended));
    EXPECT_TRUE(shell::WaitFor([&] { return ReadWholeFile(output) == FormatJournalLine(appended); }, 20000))
        << ReadWholeFile(output);

    // Rotation: a new file starts and the oldest is deleted (the library keeps a count of files).
    const TJournalEvent rotated = Event(k20261222 + 86402000, ecRegValue | akWriteCreate, "C:\\cmd.exe", "HKCU\\v");
    AppendLine(journal.Folder.File("tamowatch-2026-12-23-002.jsonl"), FormatJournalLine(rotated));
    ASSERT_TRUE(::DeleteFileA(journal.Folder.File("tamowatch-2026-12-22-001.jsonl").c_str()));
    const std::string both = FormatJournalLine(appended) + FormatJournalLine(rotated);
    EXPECT_TRUE(shell::WaitFor([&] { return ReadWholeFile(output) == both; }, 20000)) << ReadWholeFile(output);

    // A line written in two parts is printed once, whole.
    const std::string split = FormatJournalLine(Event(k20261222 + 86403000, ecFile, "C:\\cmd.exe", "C:\\split.txt"));
    AppendLine(journal.Folder.File("tamowatch-2026-12-23-002.jsonl"), split.substr(0, 40));
    ::Sleep(700);
    AppendLine(journal.Folder.File("tamowatch-2026-12-23-002.jsonl"), split.substr(40));
    EXPECT_TRUE(shell::WaitFor([&] { return ReadWholeFile(output) == both + split; }, 20000)) << ReadWholeFile(output);
    EXPECT_TRUE(follower.Running());
}

}  // namespace
}  // namespace tamo::testing
