// tamojournal as a user reads the journal with it, in its x86-64 build (the same sources as the 32-bit
// program), where only 64-bit programs run: each line's time and an object creation's answer, texts
// exactly as they are and none that starts a line of its own, a path typed as it is, the CSV columns,
// --tail, --since, --local, --name=value, --version, and the journal off said with what turns it on.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"

namespace tamo {
namespace {

constexpr std::int64_t k20261222 = 1797897600000;  // 2026-12-22T00:00:00Z

std::string Folder() {
    char path[MAX_PATH] = {};
    const std::string self(path, ::GetModuleFileNameA(nullptr, path, MAX_PATH));
    return self.substr(0, self.find_last_of('\\') + 1);
}

std::string TempPath(const std::string& name) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    static int made = 0;
    return std::string(temp) + "tamojournal64-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(++made) + "-" + name;
}

void WriteFile(const std::string& path, const std::string& text) {
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

struct TRun {
    bool Finished = false;
    DWORD ExitCode = 0;
    std::string Out, Err;
};

TRun RunJournal(const std::string& arguments) {
    const testing::TRunResult result = testing::RunProgram("\"" + Folder() + "tamojournal_copy64.exe\" " + arguments,
                                                           60000, testing::TErrorsGo::Apart, CREATE_NO_WINDOW);
    return {result.Finished, result.ExitCode, result.Output, result.Errors};
}

TJournalEvent Event(std::int64_t time, std::uint32_t word, const std::string& subject, const std::string& target,
                    TJournalAnswer answer = TJournalAnswer::None) {
    TJournalEvent event;
    event.TimeMs = time;
    event.ProcessId = 440;
    event.EventWord = word;
    event.Subject = subject;
    event.Context = "440";
    event.Target = target;
    event.Answer = answer;
    event.AnsweredMs = time + 2468;
    return event;
}

// A journal folder of one file, without a state: every journal file of the folder is read.
struct TJournalFolder {
    std::string Path = TempPath("journal");
    std::vector<TJournalEvent> Events = {
        Event(k20261222 + 1000, ecFile | akReadOpen, "C:\\windows\\cscript.exe", "C:\\users\\Public\\x.vbs"),
        Event(k20261222 + 2000, ecCreateObject, "C:\\windows\\cscript.exe", "{0D43FE01-F093-11CF-8940-00A0C9054228}",
              TJournalAnswer::Refused),
        Event(k20261222 + 3000, ecRegValue | akWriteCreate, "=cmd|' /C calc'!A0", "HKCU\\k\\v\r\nforged\x1B[2J"),
        Event(k20261222 + 4000, ecFile | akWriteCreate, "C:\\xampp\\x64\\php.exe", "C:\\Users\\Xavier\\out.txt"),
    };
    TJournalFolder() {
        ::CreateDirectoryA(Path.c_str(), nullptr);
        std::string lines;
        for (const TJournalEvent& event : Events) lines += FormatJournalLine(event);
        WriteFile(Path + "\\tamowatch-2026-12-22-001.jsonl", lines);
    }
    ~TJournalFolder() {
        ::DeleteFileA((Path + "\\tamowatch-2026-12-22-001.jsonl").c_str());
        ::RemoveDirectoryA(Path.c_str());
    }
    std::string Option() const { return "--folder \"" + Path + "\""; }
};

TEST(JournalReader64, LinesCarryTheTimeTheAnswerAndTheTextsExactlyAsTheyAre) {
    TJournalFolder journal;
    const TRun run = RunJournal(journal.Option());
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_EQ(
        run.Out,
        "2026-12-22T00:00:01.000Z C:\\windows\\cscript.exe/440:ON_EVENT_FILE(Read/Open:C:\\users\\Public\\x.vbs)\r\n"
        "2026-12-22T00:00:02.000Z C:\\windows\\cscript.exe/440:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject) => "
        "refused at 2026-12-22T00:00:04.468Z: the creation failed in the program\r\n"
        "2026-12-22T00:00:03.000Z =cmd|' /C calc'!A0/440:ON_EVENT_REGVALUE(Write/Create:HKCU\\k\\v\\x0D\\x0Aforged"
        "\\x1B[2J)\r\n"
        "2026-12-22T00:00:04.000Z C:\\xampp\\x64\\php.exe/440:ON_EVENT_FILE(Write/Create:C:\\Users\\Xavier\\out.txt)"
        "\r\n");
}

TEST(JournalReader64, APathTypedAsItIsSelectsItsEvents) {
    TJournalFolder journal;
    const struct {
        const char* option;
        std::size_t event;
    } kCases[] = {
        {"--target=C:\\users\\Public\\x.vbs", 0},
        {"--program \\x64\\", 3},
        {"--target C:\\Users\\Xavier", 3},
        {"--program=c:\\XAMPP", 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.option);
        const TRun run = RunJournal(journal.Option() + " --format json " + c.option);
        EXPECT_EQ(run.ExitCode, 0u) << run.Err;
        EXPECT_EQ(run.Out, FormatJournalLine(journal.Events[c.event]));
    }
}

TEST(JournalReader64, CsvTailSinceAndLocalTime) {
    TJournalFolder journal;
    const TRun csv = RunJournal(journal.Option() + " --format=csv --code CREATEOBJECT,REGVALUE");
    EXPECT_EQ(csv.ExitCode, 0u) << csv.Err;
    EXPECT_EQ(csv.Out,
              "time,pid,code,event,access,accessName,subject,context,target,className,answer,answeredAt,outcome,key,"
              "parentProgram,commandLine\r\n"
              "2026-12-22T00:00:02.000Z,440,11,CREATEOBJECT,0,,C:\\windows\\cscript.exe,440,"
              "{0D43FE01-F093-11CF-8940-00A0C9054228},Scripting.FileSystemObject,refused,2026-12-22T00:00:04.468Z,"
              "refused,,,\r\n"
              "2026-12-22T00:00:03.000Z,440,15,REGVALUE,8192,Write/Create,'=cmd|' /C calc'!A0,440,"
              "\"HKCU\\k\\v\r\nforged\x1B[2J\",,,,,,,\r\n");

    const TRun tail = RunJournal(journal.Option() + " -n 1 --format json");
    EXPECT_EQ(tail.ExitCode, 0u) << tail.Err;
    EXPECT_EQ(tail.Out, FormatJournalLine(journal.Events[3]));

    const TRun recent = RunJournal(journal.Option() + " --since 1d");  // these events are long past
    EXPECT_EQ(recent.ExitCode, 0u) << recent.Err;
    EXPECT_EQ(recent.Out, "");

    const TRun local = RunJournal(journal.Option() + " --local --tail=1");
    EXPECT_EQ(local.ExitCode, 0u) << local.Err;
    ASSERT_GE(local.Out.size(), 30u) << local.Out;
    // 2026-12-22T..:..:04.000+HH:MM, the same moment in this machine's time zone.
    EXPECT_EQ(local.Out.substr(19, 4), ".000") << local.Out;
    EXPECT_TRUE(local.Out[23] == '+' || local.Out[23] == '-') << local.Out;
    EXPECT_EQ(local.Out[26], ':') << local.Out;
    EXPECT_EQ(local.Out[29], ' ') << local.Out;
}

TEST(JournalReader64, TheJournalOffIsSaidWithTheCommandThatTurnsItOn) {
    const std::string missing = TempPath("not-made");
    testing::TJournalOffScope off(missing);
    ASSERT_TRUE(off.Made()) << "cannot write the settings key";
    const TRun read = RunJournal("");
    ASSERT_TRUE(read.Finished);
    EXPECT_EQ(read.ExitCode, 1u);
    EXPECT_EQ(read.Out, "");
    EXPECT_EQ(read.Err,
              "tamojournal: the journal is off, so there are no events to read; to keep one: reg add "
              "HKCU\\Software\\TamoWatch /v Journal /t REG_DWORD /d 1, then close TamoWatch and start it again\r\n");

    const TRun settings = RunJournal("settings");
    EXPECT_EQ(settings.ExitCode, 0u) << settings.Err;
    EXPECT_EQ(settings.Out, "journal: off\r\nfolder: " + missing +
                                "\r\nfile size limit: 10240 KiB\r\nfiles kept: 10\r\ncollector: none\r\n"
                                "no monitor runs: TamoWatch takes these settings when it starts\r\n");
}

TEST(JournalReader64, VersionAndBadOptions) {
    const TRun version = RunJournal("--version");
    EXPECT_EQ(version.ExitCode, 0u);
    EXPECT_EQ(version.Out, "tamojournal " TAMO_PRODUCT_VERSION " (TamoWatch)\r\n");
    const struct {
        const char* arguments;
        const char* said;
    } kCases[] = {
        {"--tail 0", "bad --tail '0'"},
        {"--since=10x", "bad --since '10x'"},
        {"--since 1h --from 2026-12-22", "give --from or --since, not both"},
        {"--local=yes", "--local takes no value"},
        {"--tail 1 -n 2", "--tail is given twice"},
        {"--format=xml", "bad --format 'xml'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments);
        const TRun run = RunJournal(c.arguments);
        EXPECT_EQ(run.ExitCode, 2u);
        EXPECT_NE(run.Err.find(c.said), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("Run 'tamojournal --help' for usage."), std::string::npos) << run.Err;
    }
}

}  // namespace
}  // namespace tamo
