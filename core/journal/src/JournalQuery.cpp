#include "tamo/JournalQuery.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "tamo/EventRecord.h"
#include "tamo/EventVocabulary.h"
#include "tamo/JournalFormat.h"
#include "tamo/Json.h"
#include "tamo/Notification.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

constexpr std::string_view kAnswerChoices = "allowed, refused or not-answered";
constexpr std::string_view kTimeForms =
    "2026-12-22, 2026-12-22T10:14, 2026-12-22T10:14:07 or 2026-12-22T10:14:07.482Z (UTC unless --local)";
constexpr std::string_view kSinceForms = "a number and s, m, h or d: 30s, 10m, 2h, 1d";
constexpr std::uint64_t kLongestTail = 1000000;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether `needle` (lower case) is in `text`, ASCII letters in any case.
bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return true;
    if (needle.size() > text.size())
        return false;
    const char first = needle[0];
    const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (text[i] != first && text[i] != firstUpper)
            continue;
        std::size_t k = 1;
        while (k < needle.size() && LowerAscii(text[i + k]) == needle[k]) ++k;
        if (k == needle.size())
            return true;
    }
    return false;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 10)
            return std::nullopt;
        for (std::size_t i = 2; i < text.size(); ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        return value;
    }
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Calls `each` for every comma-separated item; false when one is empty.
template <typename Each>
bool ForEachItem(std::string_view list, Each&& each) {
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        if (item.empty() || !each(item))
            return false;
        if (comma == std::string_view::npos)
            return true;
        list.remove_prefix(comma + 1);
    }
}

// Every comma-separated item of `list` as `read` gives it (an optional), in order, into `into`; false, and
// `into` left as it was, when an item is empty or `read` does not know it.
template <typename TItem, typename Read>
bool ReadItems(std::string_view list, Read&& read, std::vector<TItem>& into) {
    std::vector<TItem> items;
    if (!ForEachItem(list, [&](std::string_view item) {
            auto value = read(item);
            if (value)
                items.push_back(std::move(*value));
            return value.has_value();
        }))
        return false;
    into = std::move(items);
    return true;
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::optional<std::uint32_t> CodeOf(std::string_view item) {
    if (const auto code = EventCodeOfName(item))
        return code;
    const auto number = ParseUnsigned(item);
    if (number && *number <= kEventCodeMask)
        return static_cast<std::uint32_t>(*number);
    return std::nullopt;
}

std::optional<std::uint32_t> AccessOf(std::string_view item) {
    if (const auto access = AccessKindOfOption(item))
        return access;
    if (EqualsIgnoringCase(item, "none"))
        return 0;
    const auto number = ParseUnsigned(item);
    if (number && (*number & ~static_cast<std::uint64_t>(kAccessKindMask)) == 0)
        return static_cast<std::uint32_t>(*number);
    return std::nullopt;
}

std::optional<std::string> AnswerOf(std::string_view item) {
    for (const TJournalAnswer answer :
         {TJournalAnswer::Allowed, TJournalAnswer::Refused, TJournalAnswer::NotAnswered}) {
        const std::string name(AnswerName(answer));
        std::string dashed = name;
        std::replace(dashed.begin(), dashed.end(), ' ', '-');
        if (EqualsIgnoringCase(item, name) || EqualsIgnoringCase(item, dashed))
            return name;
    }
    return std::nullopt;
}

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

void AppendCsvField(std::string_view text, std::string& out) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A field that begins as a formula does (=, +, -, @, or a tab or CR before one) is run by a spreadsheet
// that opens the file, so it gets a leading apostrophe, which spreadsheets take for "text" and do not
// show. Every field: a journal file is outside input, whatever the library writes into it.
void AppendCsvText(std::string_view text, std::string& out) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        AppendCsvField("'" + std::string(text), out);
    else
        AppendCsvField(text, out);
}

// A registry with no keys: the class names a reader shows when it is given no registry of its own.
class TEmptyRegistryApi : public IRegistryApi {
public:
    long OpenKey(TRegKey, const std::string&, std::uint32_t, TRegKey*) override { return kErrorFileNotFound; }
    long QueryValue(TRegKey, const std::string&, std::uint32_t*, void*, std::uint32_t*) override {
        return kErrorFileNotFound;
    }
    long CloseKey(TRegKey) override { return kErrorSuccess; }
};

std::string DefaultClassName(std::string_view clsid) {
    TEmptyRegistryApi empty;
    return ShownClassName(empty, clsid);
}

}  // namespace

std::string ShownTime(std::int64_t utcMs, const TLocalOffsetOf& localOffsetOf) {
    if (!localOffsetOf)
        return IsoUtcTime(utcMs);
    const std::int64_t offset = localOffsetOf(utcMs);
    std::string text = IsoUtcTime(utcMs + offset);
    text.pop_back();  // its "Z"
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60000;
    const char sign = offset < 0 ? '-' : '+';
    const auto two = [](std::int64_t n) {
        return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
    };
    return text + sign + two(minutes / 60 % 100) + ":" + two(minutes % 60);
}

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day))
        return std::nullopt;
    std::size_t i = 10;
    if (i < text.size() && (text[i] == 'T' || text[i] == ' ')) {
        if (!Digits(text, i + 1, 2, hour) || i + 3 >= text.size() || text[i + 3] != ':' ||
            !Digits(text, i + 4, 2, minute))
            return std::nullopt;
        i += 6;
        if (i < text.size() && text[i] == ':') {
            if (!Digits(text, i + 1, 2, second))
                return std::nullopt;
            i += 3;
            if (i < text.size() && text[i] == '.') {
                // Milliseconds: one to three digits, anything finer dropped.
                std::size_t digits = 0;
                ++i;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    if (digits < 3)
                        ms = ms * 10 + (text[i] - '0');
                    ++digits;
                    ++i;
                }
                if (digits == 0)
                    return std::nullopt;
                for (std::size_t k = digits; k < 3; ++k) ms *= 10;
            }
        }
    }
    if (i < text.size() && text[i] == 'Z')
        ++i;
    if (i != text.size() || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    return ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
}

bool KnownQueryOption(std::string_view option) {
    for (const std::string_view known : {"--from", "--until", "--since", "--tail", "--pid", "--program", "--target",
                                         "--code", "--access", "--answer", "--format", "--parent", "--within"})
        if (option == known)
            return true;
    return false;
}

bool ApplyQueryOption(std::string_view option, std::string_view value, TJournalQuery& query, std::string& error) {
    const auto bad = [&](std::string_view takes) {
        error = "bad " + std::string(option) + " " + Quoted(value) + ": use " + std::string(takes);
        return false;
    };
    // --since and --from both say where to start; the tool refuses either given twice.
    if ((option == "--from" || option == "--since") && query.From) {
        error = "give --from or --since, not both";
        return false;
    }
    if (option == "--from" || option == "--until") {
        auto time = ParseUtcTime(value);
        if (!time)
            return bad(kTimeForms);
        // A time typed without its "Z" is local time under --local: the offset of that moment, found
        // from a first guess (they differ only across a change of the clocks).
        if (query.LocalOffsetOf && value.back() != 'Z')
            *time -= query.LocalOffsetOf(*time - query.LocalOffsetOf(*time));
        (option == "--from" ? query.From : query.Until) = *time;
        return true;
    }
    if (option == "--since") {
        static constexpr struct {
            char Unit;
            std::int64_t Ms;
        } kUnits[] = {{'s', 1000}, {'m', 60000}, {'h', 3600000}, {'d', 86400000}};
        const char unit = value.empty() ? '\0' : LowerAscii(value.back());
        const auto found =
            std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& entry) { return entry.Unit == unit; });
        const auto count = found == std::end(kUnits) ? std::nullopt : ParseUnsigned(value.substr(0, value.size() - 1));
        // A hundred years back at most, so that the count cannot overflow.
        if (!count || value[0] < '0' || value[0] > '9' || *count > 36500ull * 86400000 / found->Ms)
            return bad(kSinceForms);
        query.From = query.NowMs - static_cast<std::int64_t>(*count) * found->Ms;
        return true;
    }
    if (option == "--tail") {
        const auto count = ParseUnsigned(value);
        if (!count || *count == 0 || *count > kLongestTail || value[0] < '0' || value[0] > '9')
            return bad("a number of events from 1 to " + std::to_string(kLongestTail));
        query.Tail = static_cast<std::size_t>(*count);
        return true;
    }
    if (option == "--pid") {
        const auto pid = ParseUnsigned(value);
        if (!pid || *pid > 0xFFFFFFFFu)
            return bad("a process id");
        query.Pid = static_cast<std::uint32_t>(*pid);
        return true;
    }
    if (option == "--parent" || option == "--within") {
        if (value.empty())
            return bad("the text to look for in a program's path or command line");
        (option == "--parent" ? query.Parent : query.Within) = std::string(value);
        return true;
    }
    if (option == "--program" || option == "--target") {
        if (value.empty())
            return bad("the text to look for");
        (option == "--program" ? query.Program : query.Target) = std::string(value);
        return true;
    }
    if (option == "--code") {
        std::vector<std::uint32_t> listed;
        if (!ReadItems(value, CodeOf, listed))
            return bad(EventCodeNames() + " or 0 to 4095, several with commas");
        std::bitset<4096> codes;
        for (const std::uint32_t code : listed) codes.set(code);
        query.Codes = codes;
        return true;
    }
    if (option == "--access")
        return ReadItems(value, AccessOf, query.Accesses) ||
               bad(AccessOptionNames() + ", none or a number such as 0x3000, several with commas");
    if (option == "--answer")
        return ReadItems(value, AnswerOf, query.Answers) || bad(std::string(kAnswerChoices) + ", several with commas");
    if (option == "--format") {
        if (value == "lines")
            query.Format = TJournalFormat::Lines;
        else if (value == "csv")
            query.Format = TJournalFormat::Csv;
        else if (value == "json")
            query.Format = TJournalFormat::Json;
        else
            return bad("lines, csv or json");
        return true;
    }
    error = "unknown option " + Quoted(option);
    return false;
}

bool ApplyQueryFlag(std::string_view option, TJournalQuery& query) {
    if (option == "--tree")
        query.Tree = true;
    else if (option == "--with-process")
        query.WithProcess = true;
    else
        return false;
    return true;
}

bool CheckQuery(const TJournalQuery& query, std::string& error) {
    if (!query.Parent.empty() && !query.Within.empty()) {
        error = "give --parent or --within, not both";
        return false;
    }
    if (query.WithProcess && query.Format != TJournalFormat::Lines) {
        error = "--with-process is for --format lines (csv and json carry the process's columns always)";
        return false;
    }
    if (query.From && query.Until && *query.Until <= *query.From) {
        error = "--until " + IsoUtcTime(*query.Until) + " is not after --from " + IsoUtcTime(*query.From);
        return false;
    }
    return true;
}

TJournalPrinter::TJournalPrinter(const TJournalQuery& query, TClassNameOf classNameOf)
    : query_(query),
      classNameOf_(classNameOf ? std::move(classNameOf) : TClassNameOf(DefaultClassName)),
      program_(LoweredAscii(query.Program)),
      target_(LoweredAscii(query.Target)) {
    processes_.SetNamedText(query.Parent.empty() ? query.Within : query.Parent);
}

std::string TJournalPrinter::Header() const {
    return query_.Format == TJournalFormat::Csv && !query_.Tree
               ? "time,pid,code,event,access,accessName,subject,context,target,className,answer,answeredAt,outcome,"
                 "key,parentProgram,commandLine\r\n"
               : std::string();
}

void TJournalPrinter::Take(std::string_view line, std::string& out) {
    if (line.empty())
        return;
    TJournalFields fields;
    const TJournalLineKind kind = ReadJournalLine(line, fields);
    if (kind == TJournalLineKind::Bad) {
        ++unreadable_;
        return;
    }
    if (kind == TJournalLineKind::Notice) {
        const auto time = ParseUtcTime(fields.Time);
        if (time && (!query_.From || *time >= *query_.From) && (!query_.Until || *time < *query_.Until)) {
            std::string notice = TimeOf(fields.Time) + ": " + PrintableUtf8(Text(fields.Notice, scratch_));
            if (!fields.Lost.empty())
                notice += " (" + PrintableUtf8(fields.Lost) + " events lost)";
            notices_.push_back(std::move(notice));
        }
        return;
    }
    if (kind != TJournalLineKind::Event) {
        TakeProcessRecord(kind, fields);
        return;
    }
    if (!Matches(fields))
        return;
    if (query_.Tree) {
        if (TProcessNode* node = processes_.Find(fields.Key))
            ++node->Events;
        return;
    }
    if (query_.Tail == 0 || tailEnded_) {
        if (Print(fields, line, out))
            ++printed_;
        return;
    }
    std::string printed;
    if (!Print(fields, line, printed))
        return;
    ++printed_;
    tail_.push_back(std::move(printed));
    if (tail_.size() > query_.Tail)
        tail_.pop_front();
}

void TJournalPrinter::EndTail(std::string& out) {
    for (const std::string& printed : tail_) out += printed;
    tail_.clear();
    tailEnded_ = true;
}

void TJournalPrinter::TakeProcessRecord(TJournalLineKind kind, const TJournalFields& fields) {
    if (kind == TJournalLineKind::Exit) {
        processes_.TakeExit(fields.Key, ParseUtcTime(fields.Ended), fields.ExitCode);
        return;
    }
    TProcessNode node;
    node.Key.assign(fields.Key);
    node.ParentKey.assign(fields.ParentKey);
    node.Pid = static_cast<std::uint32_t>(ParseUnsigned(fields.Pid).value_or(0));
    node.Image = Text(fields.Image, scratch_);
    node.CommandLine = Text(fields.CommandLine.empty() ? fields.ClaimedCommandLine : fields.CommandLine, scratch_);
    node.Watched = Text(fields.Watched, scratch_);
    node.StartMs = ParseUtcTime(fields.Started);
    processes_.TakeProcess(std::move(node));
}

std::string TJournalPrinter::Finish() const {
    if (!query_.Tree)
        return {};
    if (!query_.Within.empty())
        return processes_.FormatTree(query_.From, query_.Until, [](const TProcessNode& node) { return node.Within; });
    if (!query_.Parent.empty())
        return processes_.FormatTree(query_.From, query_.Until,
                                     [](const TProcessNode& node) { return node.ChildOfNamed; });
    return processes_.FormatTree(query_.From, query_.Until);
}

std::vector<std::string> TJournalPrinter::TakeNotices() {
    std::vector<std::string> notices;
    notices.swap(notices_);
    return notices;
}

bool TJournalPrinter::Matches(const TJournalFields& fields) {
    if (query_.Codes) {
        const auto code = ParseUnsigned(fields.Code);
        if (!code || *code > kEventCodeMask || !query_.Codes->test(static_cast<std::size_t>(*code)))
            return false;
    }
    if (!query_.Accesses.empty()) {
        const auto access = ParseUnsigned(fields.Access);
        if (!access || std::find(query_.Accesses.begin(), query_.Accesses.end(), *access) == query_.Accesses.end())
            return false;
    }
    if (query_.Pid) {
        const auto pid = ParseUnsigned(fields.Pid);
        if (!pid || *pid != *query_.Pid)
            return false;
    }
    if (!query_.Answers.empty() &&
        std::find_if(query_.Answers.begin(), query_.Answers.end(), [&](const std::string& answer) {
            return fields.Answer == answer;  // the journal's names need no escapes
        }) == query_.Answers.end())
        return false;
    if (query_.From || query_.Until) {
        const auto time = ParseUtcTime(fields.Time);
        if (!time || (query_.From && *time < *query_.From) || (query_.Until && *time >= *query_.Until))
            return false;
    }
    if (!query_.Parent.empty() || !query_.Within.empty()) {
        const TProcessNode* node = processes_.Find(fields.Key);
        if (!node || !(query_.Parent.empty() ? node->Within : node->ChildOfNamed))
            return false;
    }
    if (!program_.empty() && !ContainsIgnoringCase(Text(fields.Subject, subjectText_), program_))
        return false;
    if (!target_.empty() && !ContainsIgnoringCase(Text(fields.Target, targetText_), target_))
        return false;
    return true;
}

const std::string& TJournalPrinter::Text(std::string_view escaped, std::string& buffer) {
    if (escaped.find('\\') == std::string_view::npos)
        buffer.assign(escaped);
    else if (!UnescapeJson(escaped, buffer))
        buffer.assign(escaped);  // the scanner let a bad escape through: shown as written
    return buffer;
}

bool TJournalPrinter::Print(const TJournalFields& fields, std::string_view line, std::string& out) {
    switch (query_.Format) {
        case TJournalFormat::Json: PrintJson(fields, line, out); return true;
        case TJournalFormat::Csv: PrintCsv(fields, out); return true;
        case TJournalFormat::Lines: return PrintWindowLine(fields, out);
    }
    return false;
}

std::string TJournalPrinter::TimeOf(std::string_view journalTime) {
    if (!query_.LocalOffsetOf)
        return std::string(journalTime);
    const auto time = ParseUtcTime(journalTime);
    return time ? ShownTime(*time, query_.LocalOffsetOf) : std::string(journalTime);
}

std::string TJournalPrinter::ClassNameOf(const TJournalFields& fields, std::string_view target) {
    const auto code = ParseUnsigned(fields.Code);
    return code && *code == ecCreateObject ? classNameOf_(target) : std::string();
}

namespace {

// An object creation's answer and what it meant for the program that asked: its outcome, or for a
// line of a journal that wrote none, what the answer gives.
std::string AnswerText(std::string_view answer, const std::string& answeredAt, std::string_view outcome) {
    const bool answered = answer == "allowed" || answer == "refused";
    std::string text = std::string(answer) + (answered ? " at " + answeredAt : std::string());
    if (outcome.empty() && answered)
        outcome = answer;
    if (outcome == "allowed")
        text += ": the program got the object";
    else if (outcome == "refused")
        text += ": the creation failed in the program";
    return text;
}

}  // namespace

// The window's line after the event's time, and for an object creation the answer; no text of it
// shows a control character raw, so no text can start a line of its own.
bool TJournalPrinter::PrintWindowLine(const TJournalFields& fields, std::string& out) {
    const auto code = ParseUnsigned(fields.Code);
    const auto access = ParseUnsigned(fields.Access);
    if (!code || *code > kEventCodeMask)
        return false;
    const std::uint32_t word =
        static_cast<std::uint32_t>(*code) | (access ? static_cast<std::uint32_t>(*access) & kAccessKindMask : 0);
    const TEventView event{Text(fields.Subject, subjectText_), Text(fields.Context, contextText_), word,
                           Text(fields.Target, targetText_)};
    const std::string className = ClassNameOf(fields, event.Target);
    const std::string windowLine = LogLineOf(event, className);
    if (windowLine.empty())
        return false;  // a code the window ignores has no line there
    AppendPrintableUtf8(out, TimeOf(fields.Time));
    out += ' ';
    AppendPrintableUtf8(out, windowLine);
    if (!fields.Answer.empty()) {
        out += " => ";
        const std::string answer = Text(fields.Answer, scratch_);
        AppendPrintableUtf8(out, AnswerText(answer, TimeOf(fields.AnsweredAt), Text(fields.Outcome, scratch_)));
    }
    if (query_.WithProcess) {
        const TProcessNode* node = processes_.Find(fields.Key);
        const TProcessNode* parent = node ? processes_.Find(node->ParentKey) : nullptr;
        out += "\t[";
        AppendPrintableUtf8(out, fields.Key.empty() ? std::string_view("-") : fields.Key);
        out += " from ";
        AppendPrintableUtf8(out, parent && !parent->Image.empty() ? parent->Image : std::string("-"));
        out += ": ";
        AppendPrintableUtf8(out, node && !node->CommandLine.empty() ? node->CommandLine : std::string("-"));
        out += "]";
    }
    out += "\r\n";
    return true;
}

void TJournalPrinter::PrintJson(const TJournalFields& fields, std::string_view line, std::string& out) {
    // The journal's line, and what the process's record says of it as two members more; on a terminal
    // no text's control character is shown raw.
    const auto put = [&](std::string_view text) {
        if (query_.Terminal)
            AppendPrintableUtf8(out, text);
        else
            out += text;
    };
    const TProcessNode* node = processes_.Find(fields.Key);
    const std::size_t close = line.rfind('}');
    if (!node || close == std::string_view::npos) {
        put(line);
        out += '\n';
        return;
    }
    const TProcessNode* parent = processes_.Find(node->ParentKey);
    put(line.substr(0, close));
    out += ",\"parentProgram\":";
    put(parent ? JsonString(parent->Image) : std::string("null"));
    out += ",\"commandLine\":";
    put(JsonString(node->CommandLine));
    out += line.substr(close);
    out += '\n';
}

void TJournalPrinter::AppendCsv(std::string_view text, std::string& out) {
    if (query_.Terminal)
        AppendCsvText(PrintableUtf8(text), out);
    else
        AppendCsvText(text, out);
}

void TJournalPrinter::PrintCsv(const TJournalFields& fields, std::string& out) {
    AppendCsv(TimeOf(fields.Time), out);
    for (const std::string_view raw : {fields.Pid, fields.Code}) {
        out += ',';
        AppendCsv(raw, out);
    }
    out += ',';
    AppendCsv(Text(fields.Event, scratch_), out);
    out += ',';
    AppendCsv(fields.Access, out);
    out += ',';
    AppendCsv(Text(fields.AccessName, scratch_), out);
    for (const std::string_view text : {fields.Subject, fields.Context}) {
        out += ',';
        AppendCsv(Text(text, scratch_), out);
    }
    out += ',';
    const std::string& target = Text(fields.Target, targetText_);
    AppendCsv(target, out);
    out += ',';
    AppendCsv(ClassNameOf(fields, target), out);
    out += ',';
    AppendCsv(Text(fields.Answer, scratch_), out);
    out += ',';
    AppendCsv(fields.AnsweredAt.empty() ? std::string() : TimeOf(fields.AnsweredAt), out);
    out += ',';
    AppendCsv(Text(fields.Outcome, scratch_), out);
    out += ',';
    AppendCsv(fields.Key, out);
    const TProcessNode* node = processes_.Find(fields.Key);
    const TProcessNode* parent = node ? processes_.Find(node->ParentKey) : nullptr;
    out += ',';
    AppendCsv(parent ? parent->Image : std::string(), out);
    out += ',';
    AppendCsv(node ? node->CommandLine : std::string(), out);
    out += "\r\n";
}

}  // namespace tamo
