// tamosend run as its own process against the real broker and the test window.
#include <fstream>

#include "BrokerFixture.h"
#include "TamoSendInput.h"

namespace tamo::testing {
namespace {

using TamoSendTest = BrokerFixture;

::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << text << "' does not contain '" << part << "'";
}

TEST_F(TamoSendTest, ReportsOneEventFromOptionsAndPrintsTheReply) {
    const struct {
        LRESULT Answer;
        const char* Printed;
    } cases[] = {{0, "event 1: allowed (reply 0)\n"}, {1, "event 1: refused (reply 1)\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Printed);
        Window.AnswerWith([&](const TEventRecord&) { return c.Answer; });
        const std::size_t before = Window.Received().size();
        TProcessResult result;
        ASSERT_TRUE(RunTamoSend({"--code", "FILE", "--access", "write", "--subject", "C:\\Program Files\\x.exe",
                                 "--context", "pid 42", "--target", "C:\\temp\\a b.txt"},
                                result));
        EXPECT_EQ(result.ExitCode, 0u) << result.Err;
        EXPECT_EQ(result.Out, c.Printed);
        ASSERT_EQ(Window.Received().size(), before + 1);
        EXPECT_EQ(Window.Received().back().Bytes,
                  BytesOf(Record(ecFile | akWriteCreate, "C:\\Program Files\\x.exe", "pid 42", "C:\\temp\\a b.txt")));
    }
}

TEST_F(TamoSendTest, CodesAndAccessByNameOrNumber) {
    const struct {
        std::vector<std::string> Args;
        std::uint32_t Word;
    } cases[] = {
        {{"--code", "QCHECKPROCESS"}, ecQCheckProcess},
        {{"--code", "execute"}, ecExecute},
        {{"--code", "CREATEOBJECT"}, ecCreateObject},
        {{"--code", "REGKEY", "--access", "delete"}, ecRegKey | akDelete},
        {{"--code", "REGVALUE", "--access", "enum"}, ecRegValue | akEnum},
        {{"--code", "13", "--access", "read"}, ecFile | akReadOpen},
        {{"--code", "0xFFF"}, 0xFFF},
        {{"--word", "0x1000D"}, 0x1000D},
        {{"--code", "FILE", "--word", "0x3000"}, ecFile | 0x3000},
        {{"--code=REGKEY", "--access=write"}, ecRegKey | akWriteCreate},
        {{"--word=0x0B", "--timeout=5000"}, ecCreateObject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[1]);
        const std::size_t before = Window.Received().size();
        TProcessResult result;
        ASSERT_TRUE(RunTamoSend(c.Args, result));
        EXPECT_EQ(result.ExitCode, 0u) << result.Err;
        ASSERT_EQ(Window.Received().size(), before + 1);
        EXPECT_EQ(Window.Received().back().Bytes, BytesOf(Record(c.Word, "", "", "")));
    }
}

TEST_F(TamoSendTest, ReportsManyFromStandardInputOrAFile) {
    Window.AnswerWith([](const TEventRecord& record) { return LRESULT{record.EventWord == ecCreateObject}; });
    const std::string lines =
        "# code\taccess\tsubject\tcontext\ttarget\r\n"
        "FILE\tread\tC:\\a.exe\tctx\tC:\\f.txt\r\n"
        "\n"
        "CREATEOBJECT\t\tC:\\b.exe\tobj\t{0D43FE01-F093-11CF-8940-00A0C9054228}\n"
        "14\t0x2000\tC:\\c.exe\t\tHKLM\\Software\n";
    const std::vector<std::vector<unsigned char>> expected = {
        BytesOf(Record(ecFile | akReadOpen, "C:\\a.exe", "ctx", "C:\\f.txt")),
        BytesOf(Record(ecCreateObject, "C:\\b.exe", "obj", "{0D43FE01-F093-11CF-8940-00A0C9054228}")),
        BytesOf(Record(ecRegKey | akWriteCreate, "C:\\c.exe", "", "HKLM\\Software")),
    };
    const std::string expectedOut =
        "event 1: allowed (reply 0)\nevent 2: refused (reply 1)\nevent 3: allowed (reply 0)\n";

    char directory[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, directory);
    const std::string path = std::string(directory) + "tamosend-lines.txt";
    std::ofstream(path, std::ios::binary) << lines;
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Input;
    } cases[] = {{"stdin", {"--file", "-"}, lines}, {"file", {"--file", path}, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t before = Window.Received().size();
        TProcessResult result;
        ASSERT_TRUE(RunTamoSend(c.Args, result, c.Input));
        EXPECT_EQ(result.ExitCode, 0u) << result.Err;
        EXPECT_EQ(result.Out, expectedOut);
        ASSERT_EQ(Window.Received().size(), before + expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(Window.Received()[before + i].Bytes, expected[i]) << "event " << i + 1;
    }
    ::DeleteFileA(path.c_str());
}

TEST_F(TamoSendTest, HelpInEveryUsualSpellingPrintsTheUsageAndEveryExitCode) {
    for (const char* spelling : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(spelling);
        TProcessResult result;
        ASSERT_TRUE(RunTamoSend({spelling}, result));
        EXPECT_EQ(result.ExitCode, 0u) << result.Err;
        EXPECT_EQ(result.Out, send::kUsage);
        EXPECT_EQ(result.Err, "");
        for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "})
            EXPECT_TRUE(Contains(result.Out, "\n" + std::string(code))) << "exit code" << code;
        EXPECT_TRUE(Contains(result.Out, "wait for the monitor"));
    }
    EXPECT_TRUE(Window.Received().empty());
}

// Standard input is bytes: a 0x1A (the end-of-file mark of text mode) and the bytes after it are
// part of the input like any other.
TEST_F(TamoSendTest, StandardInputIsReadAsBytes) {
    const std::string input = "FILE\tread\tsub\x1Aject\tc\tt\r\nEXECUTE\t\tafter\tc2\tt2\n\x1A\x1A\n";
    TProcessResult result;
    ASSERT_TRUE(RunTamoSend({"--file", "-"}, result, input));
    // The last line, two 0x1A bytes, is an event line like any other and is refused whole.
    EXPECT_EQ(result.ExitCode, 2u);
    EXPECT_TRUE(Contains(result.Err, "line 3: expected 5 tab-separated fields")) << result.Err;
    EXPECT_TRUE(Window.Received().empty());

    ASSERT_TRUE(RunTamoSend({"--file", "-"}, result, input.substr(0, input.size() - 3)));
    EXPECT_EQ(result.ExitCode, 0u) << result.Err;
    EXPECT_EQ(result.Out, "event 1: allowed (reply 0)\nevent 2: allowed (reply 0)\n");
    ASSERT_EQ(Window.Received().size(), 2u);
    EXPECT_EQ(Window.Received()[0].Bytes, BytesOf(Record(ecFile | akReadOpen, "sub\x1Aject", "c", "t")));
    EXPECT_EQ(Window.Received()[1].Bytes, BytesOf(Record(ecExecute, "after", "c2", "t2")));
}

TEST_F(TamoSendTest, SaysWhenReportingIsOff) {
    TamoEnable(0);
    TProcessResult result;
    ASSERT_TRUE(RunTamoSend({"--code", "FILE"}, result));
    EXPECT_EQ(result.ExitCode, 1u);
    EXPECT_EQ(result.Out, "event 1: not delivered: reporting is off (status 1)\n");
    EXPECT_TRUE(Window.Received().empty());
}

TEST_F(TamoSendTest, InputErrorsSendNothing) {
    const std::string longSubject(297, 's');
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Input;
        const char* Message;
    } cases[] = {
        {"unknown code", {"--code", "OPEN"}, "", "unknown event code 'OPEN'"},
        {"code out of range", {"--code", "4096"}, "", "unknown event code '4096'"},
        {"unknown access", {"--code", "FILE", "--access", "modify"}, "", "unknown access 'modify'"},
        {"bad word", {"--word", "12z"}, "", "--word needs a number"},
        {"subject too long",
         {"--code", "FILE", "--subject", longSubject},
         "",
         "Subject is 297 characters long; its limit is 296 characters"},
        {"context too long",
         {"--code", "FILE", "--context", "1234567890123"},
         "",
         "Context is 13 characters long; its limit is 12 characters"},
        {"target too long",
         {"--code", "FILE", "--target", std::string(261, 't')},
         "",
         "Target is 261 characters long; its limit is 260 characters"},
        {"no code", {"--subject", "x"}, "", "give --code (or --word)"},
        {"option without value", {"--code"}, "", "--code needs a value"},
        {"unknown option", {"--code", "FILE", "--colour", "red"}, "", "unknown option '--colour'"},
        {"unknown option without value", {"--bogus"}, "", "unknown option '--bogus'"},
        {"no version option", {"--version"}, "", "unknown option '--version'"},
        {"unknown option with =", {"--colour=red", "--code", "FILE"}, "", "unknown option '--colour'"},
        {"unknown short option", {"-x"}, "", "unknown option '-x'"},
        {"code twice", {"--code", "FILE", "--code", "REGKEY"}, "", "--code given twice"},
        {"access twice", {"--code", "FILE", "--access", "read", "--access", "write"}, "", "--access given twice"},
        {"subject twice", {"--code", "FILE", "--subject=a", "--subject", "b"}, "", "--subject given twice"},
        {"stray argument", {"--code", "FILE", "extra"}, "", "unexpected argument 'extra'"},
        {"close with an event", {"--close", "--code", "FILE"}, "", "--close sends no event"},
        {"NUL inside a field",
         {"--file", "-"},
         std::string("FILE\tread\tsub\0ject\tc\tt\n", 23),
         "line 1: a NUL byte at column 14"},
        {"line with too few fields",
         {"--file", "-"},
         "FILE\tread\ts\tc\tt\nFILE\tread\n",
         "line 2: expected 5 tab-separated fields"},
        {"line with a bad code",
         {"--file", "-"},
         "# header\n\nBOGUS\t\ts\tc\tt\n",
         "line 3: unknown event code 'BOGUS'"},
        {"line with a bad access", {"--file", "-"}, "FILE\twrit\ts\tc\tt\n", "line 1: unknown access 'writ'"},
        {"line with a long context",
         {"--file", "-"},
         "FILE\t\ts\tcontext-too-long\tt\n",
         "line 1: Context is 16 characters long; its limit is 12 characters"},
        {"missing file",
         {"--file", "C:\\no\\such\\file.txt"},
         "",
         "cannot open C:\\no\\such\\file.txt: Win32 error 3: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TProcessResult result;
        ASSERT_TRUE(RunTamoSend(c.Args, result, c.Input));
        EXPECT_EQ(result.ExitCode, 2u);
        EXPECT_TRUE(Contains(result.Err, c.Message));
        EXPECT_EQ(result.Out, "");
        // A usage error is its reason and where to find the usage, not the usage itself; bad input
        // read from a file is its reason alone.
        const bool usageError = std::find(c.Args.begin(), c.Args.end(), "--file") == c.Args.end();
        const std::string expected = "tamosend: " + result.Err.substr(10, result.Err.find('\n') - 10) + "\n" +
                                     (usageError ? "Run 'tamosend --help' for usage.\n" : "");
        EXPECT_EQ(result.Err, expected);
    }
    EXPECT_TRUE(Window.Received().empty());
}

TEST_F(TamoSendTest, NoMonitorRunning) {
    Uninstall();
    TProcessResult result;
    ASSERT_TRUE(RunTamoSend({"--code", "FILE", "--timeout", "0"}, result));
    EXPECT_EQ(result.ExitCode, 3u);
    EXPECT_TRUE(Contains(result.Err, "no monitor is running"));
    EXPECT_TRUE(Window.Received().empty());
}

TEST(TamoSendInputTest, TextsUpToTheirLimitsAreAccepted) {
    const struct {
        std::string Subject, Context, Target;
        bool Fits;
    } cases[] = {
        {std::string(296, 's'), std::string(12, 'c'), std::string(260, 't'), true},
        {std::string(297, 's'), "", "", false},
        {"", std::string(13, 'c'), "", false},
        {"", "", std::string(261, 't'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Subject.size()) + "/" + std::to_string(c.Context.size()) + "/" +
                     std::to_string(c.Target.size()));
        send::TEventSpec event;
        std::string error;
        const bool parsed =
            send::ParseEventLine("FILE\t\t" + c.Subject + "\t" + c.Context + "\t" + c.Target, event, error);
        EXPECT_EQ(parsed, c.Fits) << error;
        if (parsed) {
            EXPECT_EQ(event.Subject, c.Subject);
        }
    }
}

}  // namespace
}  // namespace tamo::testing
