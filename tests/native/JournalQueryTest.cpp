// Reading the journal back: the scanner against the writer's own lines, the time forms, each filter
// against a plain predicate over the same events, the three formats (the window's lines against the
// window's own handler, CSV parsed back by an RFC 4180 reader) and the line splitter.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "MemoryHive.h"
#include "TestSupport.h"
#include "tamo/JournalFormat.h"
#include "tamo/JournalQuery.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t k20261222 = 1797897600000;  // 2026-12-22T00:00:00Z

TJournalEvent Event(std::int64_t time, std::uint32_t pid, std::uint32_t word, std::string subject, std::string target,
                    TJournalAnswer answer = TJournalAnswer::None) {
    TJournalEvent event;
    event.TimeMs = time;
    event.ProcessId = pid;
    event.EventWord = word;
    event.Subject = std::move(subject);
    event.Context = "ctx";
    event.Target = std::move(target);
    event.Answer = answer;
    event.AnsweredMs = answer == TJournalAnswer::None ? 0 : time + 1500;
    return event;
}

// Texts that need every kind of escape, and some that need none.
std::vector<TJournalEvent> SampleEvents() {
    const std::uint32_t createObject = ecCreateObject;
    return {
        Event(k20261222 + 1000, 100, ecFile | akReadOpen, "C:\\Apps\\Editor.exe", "C:\\Users\\me\\notes.txt"),
        Event(k20261222 + 2000, 100, ecFile | akWriteCreate, "C:\\Apps\\Editor.exe", "C:\\Temp\\a,\"b\".txt"),
        Event(k20261222 + 3000, 200, ecRegKey | akEnum, "C:\\Windows\\regedit.exe", "HKCU\\Software\\Café"),
        Event(k20261222 + 4000, 200, ecRegValue | akDelete, "C:\\Windows\\regedit.exe", "line\r\nbreak\ttab"),
        Event(k20261222 + kDay, 300, createObject, "C:\\s\\wscript.exe", std::string(kWatchedClassId),
              TJournalAnswer::Refused),
        Event(k20261222 + kDay + 1, 300, createObject, "C:\\s\\wscript.exe", "{00000000-0000-0000-C000-000000000046}",
              TJournalAnswer::Allowed),
        Event(k20261222 + kDay + 2, 301, createObject, "C:\\s\\CSCRIPT.EXE", std::string(kWatchedClassId),
              TJournalAnswer::NotAnswered),
        Event(k20261222 + 2 * kDay, 400, ecExecute, "C:\\cmd.exe", "C:\\Tools\\run.exe \u2028x"),
        Event(k20261222 + 2 * kDay + 5, 400, ecQCheckProcess, "C:\\cmd.exe", "notepad.exe"),
        Event(k20261222 + 2 * kDay + 6, 400, 3, "C:\\cmd.exe", "code three"),
    };
}

std::string Unescaped(std::string_view escaped) {
    std::string text;
    EXPECT_TRUE(UnescapeJson(escaped, text)) << escaped;
    return text;
}

TEST(ScanJournalLine, GivesBackEveryFieldTheJournalWrote) {
    for (const TJournalEvent& event : SampleEvents()) {
        std::string line = FormatJournalLine(event);
        line.pop_back();  // its "\n"
        SCOPED_TRACE(line);
        TJournalFields fields;
        ASSERT_TRUE(ScanJournalLine(line, fields));
        EXPECT_EQ(fields.Time, IsoUtcTime(event.TimeMs));
        EXPECT_EQ(fields.Pid, std::to_string(event.ProcessId));
        EXPECT_EQ(fields.Code, std::to_string(event.EventWord & kEventCodeMask));
        EXPECT_EQ(Unescaped(fields.Event), EventCodeName(event.EventWord & kEventCodeMask));
        EXPECT_EQ(fields.Access, std::to_string(event.EventWord & kAccessKindMask));
        EXPECT_EQ(Unescaped(fields.AccessName), AccessKindText(event.EventWord));
        EXPECT_EQ(Unescaped(fields.Subject), event.Subject);
        EXPECT_EQ(Unescaped(fields.Context), event.Context);
        EXPECT_EQ(Unescaped(fields.Target), event.Target);
        EXPECT_EQ(fields.Answer, AnswerName(event.Answer));
    }
    std::string notice = FormatJournalNotice(k20261222, "the journal could not keep up", 17);
    notice.pop_back();
    TJournalFields fields;
    ASSERT_TRUE(ScanJournalLine(notice, fields));
    EXPECT_EQ(fields.Notice, "the journal could not keep up");
    EXPECT_EQ(fields.Lost, "17");
    EXPECT_TRUE(fields.Code.empty());
}

TEST(ScanJournalLine, RefusesWhatIsNoFlatObject) {
    for (const char* line : {"", "   ", "{", "}", "[1]", "\"text\"", "{\"a\":1,}", "{\"a\":{}}", "{\"a\":[1]}",
                             "{\"a\" 1}", "{\"a\":1}x", "{\"a\":\"open", "{\"a\":\"tab\there\"}", "{\"a\":nul}",
                             "{\"time\":\"2026-12-22T00:00:00.000Z\",\"pid\":1,\"code\":13,\"ta"}) {
        TJournalFields fields;
        EXPECT_FALSE(ScanJournalLine(line, fields)) << line;
    }
    TJournalFields fields;
    EXPECT_TRUE(ScanJournalLine(" { \"code\" : 13 , \"unknown\" : true } ", fields));
    EXPECT_EQ(fields.Code, "13");
}

TEST(UnescapeJson, ResolvesEveryEscape) {
    const struct {
        const char* escaped;
        const char* text;  // null: refused
    } kCases[] = {
        {"plain", "plain"},
        {"a\\\\b\\\"c\\/d", "a\\b\"c/d"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"caf\\u00e9", "caf\xC3\xA9"},
        {"\\u2028", "\xE2\x80\xA8"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\ud83dx", "\xEF\xBF\xBDx"},  // a lone half of a pair stands for U+FFFD
        {"\\x", nullptr},
        {"\\u12", nullptr},
        {"end\\", nullptr},
    };
    for (const auto& c : kCases) {
        std::string text;
        const bool ok = UnescapeJson(c.escaped, text);
        EXPECT_EQ(ok, c.text != nullptr) << c.escaped;
        if (c.text && ok) {
            EXPECT_EQ(text, c.text) << c.escaped;
        }
    }
}

TEST(ParseUtcTime, TakesTheJournalsFormAndShorterOnes) {
    const struct {
        const char* text;
        const char* iso;  // null: refused
    } kCases[] = {
        {"2026-12-22T10:14:07.482Z", "2026-12-22T10:14:07.482Z"},
        {"2026-12-22", "2026-12-22T00:00:00.000Z"},
        {"2026-12-22T10:14", "2026-12-22T10:14:00.000Z"},
        {"2026-12-22 10:14:07", "2026-12-22T10:14:07.000Z"},
        {"2026-12-22T10:14:07.4", "2026-12-22T10:14:07.400Z"},
        {"2026-12-22T10:14:07.123456Z", "2026-12-22T10:14:07.123Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"1970-01-01T00:00Z", "1970-01-01T00:00:00.000Z"},
        {"2026-02-29", nullptr},
        {"2026-13-01", nullptr},
        {"2026-12-00", nullptr},
        {"2026-12-22T24:00", nullptr},
        {"2026-12-22T10:60", nullptr},
        {"2026-12-22T10", nullptr},
        {"2026-12-22T10:14:07.", nullptr},
        {"2026-12-22Z+1", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const auto& c : kCases) {
        const auto time = ParseUtcTime(c.text);
        EXPECT_EQ(time.has_value(), c.iso != nullptr) << c.text;
        if (time && c.iso) {
            EXPECT_EQ(IsoUtcTime(*time), c.iso) << c.text;
        }
    }
}

// The journal of SampleEvents with a notice and a line that is no journal line among them.
std::vector<std::string> SampleJournal() {
    std::vector<std::string> lines;
    for (const TJournalEvent& event : SampleEvents()) {
        lines.push_back(FormatJournalLine(event));
        lines.back().pop_back();
    }
    lines.insert(lines.begin() + 3, "{\"time\":\"2026-12-22T00:00:03.500Z\",\"notice\":\"gap\",\"lost\":4}");
    lines.insert(lines.begin() + 5, "not a journal line");
    return lines;
}

std::string Print(const TJournalQuery& query, TJournalPrinter* keep = nullptr) {
    TJournalPrinter own(query);
    TJournalPrinter& printer = keep ? *keep : own;
    std::string out = printer.Header();
    for (const std::string& line : SampleJournal()) printer.Take(line, out);
    return out;
}

TJournalQuery Query(std::initializer_list<std::pair<const char*, const char*>> options) {
    TJournalQuery query;
    query.Format = TJournalFormat::Json;
    for (const auto& [option, value] : options) {
        std::string error;
        EXPECT_TRUE(ApplyQueryOption(option, value, query, error)) << option << " " << value << ": " << error;
    }
    return query;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(JournalPrinter, EachFilterSelectsWhatAPlainTestOfTheEventSays) {
    using TWants = std::function<bool(const TJournalEvent&)>;
    const struct {
        const char* name;
        TJournalQuery query;
        TWants wants;
    } kCases[] = {
        {"nothing", Query({}), [](const TJournalEvent&) { return true; }},
        {"from", Query({{"--from", "2026-12-23"}}),
         [](const TJournalEvent& e) { return e.TimeMs >= k20261222 + kDay; }},
        {"until", Query({{"--until", "2026-12-22T00:00:03"}}),
         [](const TJournalEvent& e) { return e.TimeMs < k20261222 + 3000; }},
        {"range", Query({{"--from", "2026-12-23T00:00:00.001"}, {"--until", "2026-12-24T00:00:00.006Z"}}),
         [](const TJournalEvent& e) {
             return e.TimeMs >= k20261222 + kDay + 1 && e.TimeMs < k20261222 + 2 * kDay + 6;
         }},
        {"program", Query({{"--program", "cscript"}}),
         [](const TJournalEvent& e) { return Lower(e.Subject).find("cscript") != std::string::npos; }},
        {"program path", Query({{"--program", "C:\\APPS\\"}}),
         [](const TJournalEvent& e) { return e.Subject.rfind("C:\\Apps\\", 0) == 0; }},
        {"pid", Query({{"--pid", "300"}}), [](const TJournalEvent& e) { return e.ProcessId == 300; }},
        {"code by name", Query({{"--code", "file,RegKey"}}),
         [](const TJournalEvent& e) {
             const auto code = e.EventWord & kEventCodeMask;
             return code == ecFile || code == ecRegKey;
         }},
        {"code by number", Query({{"--code", "3"}}), [](const TJournalEvent& e) { return e.EventWord == 3; }},
        {"access", Query({{"--access", "write,delete"}}),
         [](const TJournalEvent& e) {
             const auto access = e.EventWord & kAccessKindMask;
             return access == akWriteCreate || access == akDelete;
         }},
        {"access none", Query({{"--access", "none"}}),
         [](const TJournalEvent& e) { return (e.EventWord & kAccessKindMask) == 0; }},
        {"answer", Query({{"--answer", "refused,not-answered"}}),
         [](const TJournalEvent& e) {
             return e.Answer == TJournalAnswer::Refused || e.Answer == TJournalAnswer::NotAnswered;
         }},
        {"target with escapes", Query({{"--target", "a,\"B\""}}),
         [](const TJournalEvent& e) { return e.Target.find("a,\"b\"") != std::string::npos; }},
        {"target beyond ASCII", Query({{"--target", "CAFÉ"}}),
         [](const TJournalEvent&) { return false; }},  // only ASCII letters match in any case
        {"target beyond ASCII, as written", Query({{"--target", "Café"}}),
         [](const TJournalEvent& e) { return e.Target.find("Café") != std::string::npos; }},
        {"together", Query({{"--program", "wscript"}, {"--code", "CREATEOBJECT"}, {"--answer", "allowed"}}),
         [](const TJournalEvent& e) {
             return e.Subject.find("wscript") != std::string::npos && e.Answer == TJournalAnswer::Allowed;
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        for (const TJournalEvent& event : SampleEvents())
            if (c.wants(event))
                expected += FormatJournalLine(event);
        TJournalPrinter printer(c.query);
        EXPECT_EQ(Print(c.query, &printer), expected);
        EXPECT_EQ(printer.Unreadable(), 1u);
    }
}

TEST(JournalPrinter, NoticesWithinTheRangeAreKeptApart) {
    TJournalPrinter printer(Query({}));
    const std::string out = Print(Query({}), &printer);
    EXPECT_EQ(out.find("gap"), std::string::npos);
    EXPECT_EQ(printer.TakeNotices(), std::vector<std::string>{"2026-12-22T00:00:03.500Z: gap (4 events lost)"});
    EXPECT_TRUE(printer.TakeNotices().empty());

    const TJournalQuery later = Query({{"--from", "2026-12-22T00:00:04"}});
    TJournalPrinter laterPrinter(later);
    Print(later, &laterPrinter);
    EXPECT_TRUE(laterPrinter.TakeNotices().empty());
}

TEST(JournalPrinter, WindowLinesAreTheWindowsOwn) {
    // The window's handler, with a registry that names one class, gives the lines to compare with.
    TMemoryHive hive;
    hive.SetString(kHkeyClassesRoot, "CLSID\\{00000000-0000-0000-C000-000000000046}\\ProgID", "", "Some.Class");
    struct TLines final : ILogPane {
        void AppendLine(std::string_view line) override { Lines.emplace_back(line); }
        std::vector<std::string> Lines;
    } log;
    testing::TScriptedPrompter prompter(kIdNo);
    // Each line after its time, its control characters shown as escapes, and an object creation's
    // answer after it.
    std::string expected;
    for (const TJournalEvent& event : SampleEvents()) {
        const auto bytes = testing::RecordBytes(event.EventWord, event.Subject, event.Context, event.Target);
        TNotificationHandler handler(log, hive, prompter);
        const std::size_t before = log.Lines.size();
        handler.HandleCopyData({0, static_cast<std::uint32_t>(bytes.size()), bytes.data()});
        if (log.Lines.size() == before)
            continue;
        expected += IsoUtcTime(event.TimeMs) + " " + PrintableUtf8(log.Lines.back());
        if (event.Answer == TJournalAnswer::Allowed)
            expected += " => allowed at " + IsoUtcTime(event.AnsweredMs) + ": the program got the object";
        else if (event.Answer == TJournalAnswer::Refused)
            expected += " => refused at " + IsoUtcTime(event.AnsweredMs) + ": the creation failed in the program";
        else if (event.Answer == TJournalAnswer::NotAnswered)
            expected += " => not answered: the creation failed in the program";
        expected += "\r\n";
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(expected.find("2026-12-22T00:00:04.000Z C:\\Windows\\regedit.exe/ctx:ON_EVENT_REGVALUE("
                            "Delete:line\\x0D\\x0Abreak\\x09tab)\r\n"),
              std::string::npos)
        << expected;

    TJournalQuery query;
    TJournalPrinter printer(query, [&](std::string_view clsid) {
        return IsWatchedClassId(clsid) ? std::string(kWatchedClassName) : ProgIdOfClsid(hive, clsid);
    });
    std::string out;
    for (const std::string& line : SampleJournal()) printer.Take(line, out);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(printer.Printed(), SampleEvents().size() - 1);  // code 3 has no line in the window

    // Without a registry the watched object is still named, and other identifiers shown as written.
    TJournalPrinter plain(query);
    std::string plainOut;
    for (const std::string& line : SampleJournal()) plain.Take(line, plainOut);
    EXPECT_NE(plainOut.find(":ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)"), std::string::npos);
    EXPECT_NE(plainOut.find(":ON_EVENT_CREATEOBJECT({00000000-0000-0000-C000-000000000046})"), std::string::npos);
}

// RFC 4180 records: fields separated by commas, quoted fields with doubled quotes, CR LF between.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    bool quoted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                i += 2;
                continue;
            }
            if (c == '"')
                quoted = false;
            else
                field += c;
            ++i;
            continue;
        }
        if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
            ++i;
        } else {
            EXPECT_NE(c, '\n') << "a bare line feed outside quotes at " << i;
            field += c;
        }
        ++i;
    }
    EXPECT_FALSE(quoted);
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CR LF";
    return records;
}

TEST(JournalPrinter, CsvHasAHeaderAndEveryFieldBackAsWritten) {
    TJournalQuery query;
    query.Format = TJournalFormat::Csv;
    const auto records = ReadCsv(Print(query));
    const auto events = SampleEvents();
    ASSERT_EQ(records.size(), events.size() + 1);
    EXPECT_EQ(records[0], (std::vector<std::string>{"time", "pid", "code", "event", "access", "accessName", "subject",
                                                    "context", "target", "className", "answer", "answeredAt", "outcome",
                                                    "key", "parentProgram", "commandLine"}));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TJournalEvent& e = events[i];
        SCOPED_TRACE(e.Target);
        const std::vector<std::string> expected = {
            IsoUtcTime(e.TimeMs),
            std::to_string(e.ProcessId),
            std::to_string(e.EventWord & kEventCodeMask),
            std::string(EventCodeName(e.EventWord & kEventCodeMask)),
            std::to_string(e.EventWord & kAccessKindMask),
            AccessKindText(e.EventWord),
            e.Subject,
            e.Context,
            e.Target,
            (e.EventWord & kEventCodeMask) != ecCreateObject ? ""
            : IsWatchedClassId(e.Target)                     ? std::string(kWatchedClassName)
                                                             : e.Target,
            std::string(AnswerName(e.Answer)),
            e.Answer == TJournalAnswer::None || e.Answer == TJournalAnswer::NotAnswered ? "" : IsoUtcTime(e.AnsweredMs),
            std::string(OutcomeName(e.Answer)),
            e.ProcessKey,
            "",
            ""};
        EXPECT_EQ(records[i + 1], expected);
    }
}

// What a watched program reports is its own text: a cell that a spreadsheet would run as a formula
// gets a leading apostrophe in CSV (and stays as reported in JSON Lines).
TEST(JournalPrinter, CsvDefusesProgramTextThatASpreadsheetWouldRun) {
    const struct {
        const char* target;
        const char* cell;
    } kCases[] = {
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(1)", "'@SUM(1)"},
        {"\t=1", "'\t=1"},
        {"C:\\a=b.txt", "C:\\a=b.txt"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        TJournalEvent event = Event(k20261222, 7, ecFile | akReadOpen, c.target, c.target);
        event.Context = c.target;
        std::string line = FormatJournalLine(event);
        line.pop_back();
        for (const TJournalFormat format : {TJournalFormat::Csv, TJournalFormat::Json}) {
            TJournalQuery query;
            query.Format = format;
            TJournalPrinter printer(query);
            std::string out = printer.Header();
            printer.Take(line, out);
            if (format == TJournalFormat::Json) {
                EXPECT_EQ(out, line + "\n");
                continue;
            }
            const auto records = ReadCsv(out);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[1][6], c.cell);  // subject
            EXPECT_EQ(records[1][7], c.cell);  // context
            EXPECT_EQ(records[1][8], c.cell);  // target
            EXPECT_EQ(records[1][1], "7");
        }
    }
}

// A journal file is outside input: whatever stands at the start of a field, no cell runs.
TEST(JournalPrinter, CsvDefusesEveryFieldOfAForeignLine) {
    // Every field that a line can start with a formula's character; the time cannot, since a line
    // whose time is not the journal's own form is no journal line.
    const std::string line =
        "{\"time\":\"2026-12-22T00:00:00.000Z\",\"pid\":-1,\"code\":-11,\"event\":\"@e\",\"access\":-0,"
        "\"accessName\":\"=a\",\"subject\":\"+s\",\"context\":\"-c\",\"target\":\"@t\",\"answer\":\"\\t=x\","
        "\"answeredAt\":\"+y\",\"outcome\":\"-z\",\"key\":\"=k\"}";
    TJournalQuery query;
    query.Format = TJournalFormat::Csv;
    TJournalPrinter printer(query);
    std::string out = printer.Header();
    printer.Take(line, out);
    const auto records = ReadCsv(out);
    ASSERT_EQ(records.size(), 2u) << out;
    EXPECT_EQ(records[1], (std::vector<std::string>{"2026-12-22T00:00:00.000Z", "'-1", "'-11", "'@e", "'-0", "'=a",
                                                    "'+s", "'-c", "'@t", "", "'\t=x", "'+y", "'-z", "'=k", "", ""}));
    // A formula as the time, or a code that is no JSON number: no journal line, nothing printed.
    for (const char* foreign : {"{\"time\":\"=1\",\"code\":11,\"access\":0}",
                                "{\"time\":\"2026-12-22T00:00:00.000Z\",\"code\":+11,\"access\":0}"}) {
        std::string printed;
        printer.Take(foreign, printed);
        EXPECT_EQ(printed, "") << foreign;
    }
    EXPECT_EQ(printer.Unreadable(), 2u);
}

TEST(PrintableUtf8, ShowsControlsAndBrokenUtf8AsEscapesAndNothingElse) {
    const struct {
        std::string text;
        const char* shown;
    } kCases[] = {
        {"C:\\users\\Public\\x.vbs", "C:\\users\\Public\\x.vbs"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {"\x1B[2J\x07", "\\x1B[2J\\x07"},
        {std::string("\0\x7F", 2), "\\x00\\x7F"},
        {"Caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                    // CSI, a C1 control
        {"\xC2\xA0", "\xC2\xA0"},             // the first character after the C1 controls
        {"caf\xE9", "caf\\xE9"},              // the code page's byte, no UTF-8
        {"\xC3", "\\xC3"},                    // cut short
        {"\xC0\xAF", "\\xC0\\xAF"},           // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(PrintableUtf8(c.text), c.shown);
    }
}

// Texts that the window shows as they came (a sender's CR LF splits its entry) stay inside their own
// line here, and on a terminal CSV and JSON Lines keep them in too.
TEST(JournalPrinter, NoTextStartsALineOfItsOwn) {
    const std::string forged = "x\r\n2026-12-22T00:00:00.000Z C:\\other.exe/1:ON_EVENT_CREATEOBJECT(y)\x1B]0;t\x07\xFF";
    TJournalEvent event = Event(k20261222, 7, ecFile | akReadOpen, forged, forged);
    event.Context = "\x1B[31m";
    std::string line = FormatJournalLine(event);
    line.pop_back();
    const auto controlFree = [](const std::string& text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return false;
        return text.find('\xFF') == std::string::npos;
    };
    for (const TJournalFormat format : {TJournalFormat::Lines, TJournalFormat::Csv, TJournalFormat::Json}) {
        for (const bool terminal : {false, true}) {
            if (format == TJournalFormat::Lines && !terminal)
                continue;  // the same as below
            SCOPED_TRACE(static_cast<int>(format) * 2 + terminal);
            TJournalQuery query;
            query.Format = format;
            query.Terminal = terminal;
            TJournalPrinter printer(query);
            std::string out;
            printer.Take(line, out);
            ASSERT_GE(out.size(), 2u);
            const std::string body = out.substr(0, out.size() - (format == TJournalFormat::Json ? 1 : 2));
            if (terminal || format == TJournalFormat::Lines) {
                EXPECT_TRUE(controlFree(body)) << body;
            } else if (format == TJournalFormat::Csv) {
                EXPECT_NE(body.find("\"x\r\n2026"), std::string::npos) << body;  // quoted, as RFC 4180 has it
            }
        }
    }
    TJournalPrinter lines{TJournalQuery{}};
    std::string out;
    lines.Take(line, out);
    EXPECT_EQ(
        out,
        "2026-12-22T00:00:00.000Z "
        "x\\x0D\\x0A2026-12-22T00:00:00.000Z C:\\other.exe/1:ON_EVENT_CREATEOBJECT(y)\\x1B]0;t\\x07\xEF\xBF\xBD"
        "/\\x1B[31m:ON_EVENT_FILE(Read/Open:"
        "x\\x0D\\x0A2026-12-22T00:00:00.000Z C:\\other.exe/1:ON_EVENT_CREATEOBJECT(y)\\x1B]0;t\\x07\xEF\xBF\xBD)\r\n");
}

TEST(JournalPrinter, TailKeepsTheLastSelectedOnesThenPrintsOn) {
    TJournalQuery query = Query({{"--tail", "2"}, {"--code", "CREATEOBJECT"}});
    TJournalPrinter printer(query);
    const std::string kept = Print(query, &printer);
    EXPECT_EQ(kept, "");
    std::string out;
    printer.EndTail(out);
    const auto events = SampleEvents();
    EXPECT_EQ(out, FormatJournalLine(events[5]) + FormatJournalLine(events[6]));
    std::string later;
    printer.Take(SampleJournal()[0], later);  // not selected
    std::string line = FormatJournalLine(events[4]);
    printer.Take(std::string_view(line).substr(0, line.size() - 1), later);
    EXPECT_EQ(later, line);
}

TEST(JournalPrinter, SinceCountsBackFromNowAndLocalTimesCarryTheirOffset) {
    const struct {
        const char* since;
        std::int64_t back;
    } kCases[] = {{"30s", 30000}, {"10m", 600000}, {"2h", 7200000}, {"1d", kDay}, {"1D", kDay}, {"0m", 0}};
    for (const auto& c : kCases) {
        TJournalQuery query;
        query.NowMs = k20261222 + 5 * kDay;
        std::string error;
        ASSERT_TRUE(ApplyQueryOption("--since", c.since, query, error)) << error;
        EXPECT_EQ(*query.From, query.NowMs - c.back) << c.since;
    }
    // An hour ahead of UTC, two from 2026-12-22T02:00Z on.
    const TLocalOffsetOf offsetOf = [](std::int64_t utc) { return utc >= k20261222 + 7200000 ? 7200000 : 3600000; };
    EXPECT_EQ(ShownTime(k20261222 + 1, offsetOf), "2026-12-22T01:00:00.001+01:00");
    EXPECT_EQ(ShownTime(k20261222 + 7200000, offsetOf), "2026-12-22T04:00:00.000+02:00");
    EXPECT_EQ(ShownTime(k20261222, [](std::int64_t) { return -(5 * 3600000 + 30 * 60000); }),
              "2026-12-21T18:30:00.000-05:30");
    EXPECT_EQ(ShownTime(k20261222), "2026-12-22T00:00:00.000Z");
    TJournalQuery query;
    query.LocalOffsetOf = offsetOf;
    std::string error;
    ASSERT_TRUE(ApplyQueryOption("--from", "2026-12-22T01:00", query, error)) << error;
    EXPECT_EQ(*query.From, k20261222);
    ASSERT_TRUE(ApplyQueryOption("--until", "2026-12-22T05:00", query, error)) << error;
    EXPECT_EQ(*query.Until, k20261222 + 3 * 3600000);
    query.Until.reset();
    ASSERT_TRUE(ApplyQueryOption("--until", "2026-12-22T05:00Z", query, error)) << error;
    EXPECT_EQ(*query.Until, k20261222 + 5 * 3600000);  // a Z says UTC

    query.Format = TJournalFormat::Lines;
    query.From.reset();
    query.Until.reset();
    TJournalPrinter printer(query);
    std::string out;
    const std::string line = FormatJournalLine(SampleEvents()[4]);
    printer.Take(std::string_view(line).substr(0, line.size() - 1), out);
    EXPECT_EQ(
        out,
        "2026-12-23T02:00:00.000+02:00 C:\\s\\wscript.exe/ctx:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject) => "
        "refused at 2026-12-23T02:00:01.500+02:00: the creation failed in the program\r\n");
}

TEST(ApplyQueryOption, NamesTheBadFilter) {
    const struct {
        const char* option;
        const char* value;
    } kCases[] = {
        {"--from", "yesterday"}, {"--until", "2026-02-30"}, {"--pid", "12x"},    {"--pid", "4294967296"},
        {"--code", "FLE"},       {"--code", "4096"},        {"--code", "FILE,"}, {"--access", "rw"},
        {"--access", "0x1001"},  {"--answer", "maybe"},     {"--format", "xml"}, {"--program", ""},
        {"--target", ""},        {"--since", "10x"},        {"--since", "m"},    {"--since", "-5m"},
        {"--since", "10"},       {"--tail", "0"},           {"--tail", "ten"},   {"--tail", "1000001"},
    };
    for (const auto& c : kCases) {
        TJournalQuery query;
        std::string error;
        EXPECT_FALSE(ApplyQueryOption(c.option, c.value, query, error)) << c.option << " " << c.value;
        EXPECT_NE(error.find(c.option), std::string::npos) << error;
        if (*c.value) {
            EXPECT_NE(error.find(c.value), std::string::npos) << error;
        }
    }
    TJournalQuery query = Query({{"--from", "2026-12-22T10:00"}, {"--until", "2026-12-22T10:00"}});
    std::string error;
    EXPECT_FALSE(CheckQuery(query, error));
    EXPECT_NE(error.find("--until"), std::string::npos) << error;
    query.Until = *query.From + 1;
    EXPECT_TRUE(CheckQuery(query, error));
    EXPECT_FALSE(ApplyQueryOption("--since", "1h", query, error));
    EXPECT_EQ(error, "give --from or --since, not both");
}

TEST(LineSplitter, GivesTheSameLinesWhateverTheReadsAre) {
    std::string bytes;
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        lines.push_back("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), 'x'));
        bytes += lines.back() + (i % 3 == 0 ? "\r\n" : "\n");
    }
    bytes += "unfinished";
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        TLineSplitter splitter;
        std::vector<std::string> got;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t size = std::min<std::size_t>(bytes.size() - at, 1 + random() % 300);
            splitter.Feed(std::string_view(bytes).substr(at, size),
                          [&](std::string_view line) { got.emplace_back(line); });
            at += size;
        }
        EXPECT_EQ(got, lines);
        EXPECT_EQ(splitter.Pending(), std::string("unfinished").size());
    }
}

}  // namespace
}  // namespace tamo
