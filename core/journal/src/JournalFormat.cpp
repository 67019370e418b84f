#include "tamo/JournalFormat.h"

#include <algorithm>
#include <cstdio>

#include "tamo/EventRecord.h"
#include "tamo/EventVocabulary.h"
#include "tamo/Json.h"
#include "tamo/Notification.h"

namespace tamo {
namespace {

struct TCivil {
    int Year, Month, Day;
};

// Days since 1970-01-01 to the civil date (proleptic Gregorian; H. Hinnant's algorithm).
TCivil CivilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

constexpr std::string_view kFilePrefix = "tamowatch-";
constexpr std::string_view kFileSuffix = ".jsonl";

}  // namespace

bool ParseJournalNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

TJournalAnswer AnswerOfReply(std::uint32_t eventWord, bool answered, std::int32_t reply) {
    if ((eventWord & kEventCodeMask) != ecCreateObject)
        return TJournalAnswer::None;
    if (!answered)
        return TJournalAnswer::NotAnswered;
    if (reply == kReplyNoObjection)
        return TJournalAnswer::Allowed;
    if (reply == kReplyRefused)
        return TJournalAnswer::Refused;
    return TJournalAnswer::NotAnswered;
}

std::string_view AnswerName(TJournalAnswer answer) {
    switch (answer) {
        case TJournalAnswer::Allowed: return "allowed";
        case TJournalAnswer::Refused: return "refused";
        case TJournalAnswer::NotAnswered: return "not answered";
        case TJournalAnswer::None: break;
    }
    return {};
}

std::string_view OutcomeName(TJournalAnswer answer) {
    switch (answer) {
        case TJournalAnswer::Allowed: return "allowed";
        case TJournalAnswer::Refused:
        case TJournalAnswer::NotAnswered: return "refused";
        case TJournalAnswer::None: break;
    }
    return {};
}

std::string IsoUtcTime(std::int64_t unixMs) {
    const std::int64_t days = FloorDiv(unixMs, 86400000);
    const std::int64_t msOfDay = unixMs - days * 86400000;
    const TCivil date = CivilFromDays(days);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.Year, date.Month, date.Day,
                  static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                  static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
    return text;
}

int UtcDate(std::int64_t unixMs) {
    const TCivil date = CivilFromDays(FloorDiv(unixMs, 86400000));
    return date.Year * 10000 + date.Month * 100 + date.Day;
}

std::string_view EventCodeName(std::uint32_t code) {
    const TEventKind* kind = EventKindOf(code);
    return kind ? kind->Name : std::string_view();
}

std::string FormatJournalLine(const TJournalEvent& event) {
    const std::uint32_t code = event.EventWord & kEventCodeMask;
    const std::string_view name = EventCodeName(code);
    std::string line;
    line.reserve(128 + event.Subject.size() + event.Context.size() + event.Target.size());
    line += "{\"time\":\"" + IsoUtcTime(event.TimeMs) + "\"";
    line += ",\"pid\":" + std::to_string(event.ProcessId);
    line += ",\"key\":";
    line += event.ProcessKey.empty() ? std::string("null") : JsonString(event.ProcessKey);
    line += ",\"code\":" + std::to_string(code);
    line += ",\"event\":";
    line += name.empty() ? std::string("null") : JsonString(name);
    line += ",\"access\":" + std::to_string(event.EventWord & kAccessKindMask);
    line += ",\"accessName\":" + JsonString(AccessKindText(event.EventWord));
    line += ",\"subject\":" + JsonString(event.Subject);
    line += ",\"context\":" + JsonString(event.Context);
    line += ",\"target\":" + JsonString(event.Target);
    if (event.Answer != TJournalAnswer::None) {
        line += ",\"answer\":" + JsonString(AnswerName(event.Answer));
        line += ",\"answeredAt\":";
        line += event.Answer == TJournalAnswer::NotAnswered ? std::string("null")
                                                            : "\"" + IsoUtcTime(event.AnsweredMs) + "\"";
        line += ",\"outcome\":" + JsonString(OutcomeName(event.Answer));
    }
    line += "}\n";
    return line;
}

std::string FormatJournalNotice(std::int64_t timeMs, std::string_view notice, std::uint64_t lost,
                                std::string_view processKey) {
    std::string line = "{\"time\":\"" + IsoUtcTime(timeMs) + "\",\"notice\":" + JsonString(notice);
    if (lost > 0)
        line += ",\"lost\":" + std::to_string(lost);
    if (!processKey.empty())
        line += ",\"key\":" + JsonString(processKey);
    line += "}\n";
    return line;
}

std::string JournalFileName(const TJournalFileName& name) {
    char text[64];
    std::snprintf(text, sizeof text, "tamowatch-%04d-%02d-%02d-%03u.jsonl", name.Date / 10000, name.Date / 100 % 100,
                  name.Date % 100, static_cast<unsigned>(name.Sequence));
    return text;
}

std::optional<TJournalFileName> ParseJournalFileName(std::string_view name) {
    // tamowatch-YYYY-MM-DD-NNN.jsonl, NNN three digits or more
    if (name.size() < kFilePrefix.size() + 14 + kFileSuffix.size() ||
        name.substr(0, kFilePrefix.size()) != kFilePrefix ||
        name.substr(name.size() - kFileSuffix.size()) != kFileSuffix)
        return std::nullopt;
    const std::string_view middle =
        name.substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size());
    std::uint64_t year = 0, month = 0, day = 0, sequence = 0;
    if (middle.size() < 14 || middle[4] != '-' || middle[7] != '-' || middle[10] != '-' ||
        !ParseJournalNumber(middle.substr(0, 4), year) || !ParseJournalNumber(middle.substr(5, 2), month) ||
        !ParseJournalNumber(middle.substr(8, 2), day) || middle.size() - 11 > 9 ||
        !ParseJournalNumber(middle.substr(11), sequence))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || sequence < 1)
        return std::nullopt;
    const TJournalFileName parsed{static_cast<int>(year * 10000 + month * 100 + day),
                                  static_cast<std::uint32_t>(sequence)};
    if (JournalFileName(parsed) != name)
        return std::nullopt;  // one spelling per file: no extra leading zeros
    return parsed;
}

std::vector<std::string> SortJournalFiles(const std::vector<std::string>& names) {
    std::vector<std::pair<TJournalFileName, std::string>> files;
    for (const auto& name : names)
        if (const auto parsed = ParseJournalFileName(name))
            files.emplace_back(*parsed, name);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.first.Date != b.first.Date ? a.first.Date < b.first.Date : a.first.Sequence < b.first.Sequence;
    });
    std::vector<std::string> sorted;
    for (auto& file : files) sorted.push_back(std::move(file.second));
    return sorted;
}

TJournalFileName NextJournalFile(const std::optional<TJournalFileName>& newest, int today) {
    if (newest && newest->Date >= today)
        return {newest->Date, newest->Sequence + 1};
    return {today, 1};
}

bool StartsNewFile(std::uint64_t fileBytes, std::size_t lineBytes, int fileDate, int today,
                   const TJournalLimits& limits) {
    if (fileDate < today)
        return true;
    return fileBytes > 0 && fileBytes + lineBytes > limits.FileBytes;
}

std::size_t WholeLinesLength(std::string_view bytes) {
    const std::size_t last = bytes.rfind('\n');
    return last == std::string_view::npos ? 0 : last + 1;
}

std::string FormatForwardCursor(const TForwardCursor& cursor) {
    return cursor.File + " " + std::to_string(cursor.Offset) + "\n";
}

std::optional<TForwardCursor> ParseForwardCursor(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    TForwardCursor cursor;
    cursor.File.assign(text.substr(0, space));
    if (!ParseJournalFileName(cursor.File) || !ParseJournalNumber(text.substr(space + 1), cursor.Offset))
        return std::nullopt;
    return cursor;
}

}  // namespace tamo
