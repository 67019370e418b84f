#include "tamo/JournalLine.h"

#include <array>
#include <forward_list>
#include <string>
#include <vector>

namespace tamo {
namespace {

enum class TValueType { String, Number, Any };

struct TFieldOf {
    std::string_view Key;
    std::string_view TJournalFields::*Field;
    TValueType Type;
};

constexpr TFieldOf kFields[] = {
    {"time", &TJournalFields::Time, TValueType::String},
    {"pid", &TJournalFields::Pid, TValueType::Number},
    {"code", &TJournalFields::Code, TValueType::Number},
    {"event", &TJournalFields::Event, TValueType::String},
    {"access", &TJournalFields::Access, TValueType::Number},
    {"accessName", &TJournalFields::AccessName, TValueType::String},
    {"subject", &TJournalFields::Subject, TValueType::String},
    {"context", &TJournalFields::Context, TValueType::String},
    {"target", &TJournalFields::Target, TValueType::String},
    {"answer", &TJournalFields::Answer, TValueType::String},
    {"answeredAt", &TJournalFields::AnsweredAt, TValueType::String},
    {"outcome", &TJournalFields::Outcome, TValueType::String},
    {"notice", &TJournalFields::Notice, TValueType::Any},
    {"lost", &TJournalFields::Lost, TValueType::Number},
    {"key", &TJournalFields::Key, TValueType::String},
    {"record", &TJournalFields::Record, TValueType::String},
    {"image", &TJournalFields::Image, TValueType::String},
    {"commandLine", &TJournalFields::CommandLine, TValueType::String},
    {"claimedCommandLine", &TJournalFields::ClaimedCommandLine, TValueType::String},
    {"parentKey", &TJournalFields::ParentKey, TValueType::String},
    {"watched", &TJournalFields::Watched, TValueType::String},
    {"started", &TJournalFields::Started, TValueType::String},
    {"ended", &TJournalFields::Ended, TValueType::String},
    {"exitCode", &TJournalFields::ExitCode, TValueType::Number},
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SkipSpace(std::string_view s, std::size_t& i) {
    while (i < s.size() && IsSpace(s[i])) ++i;
}

// true, false or null at s[i], and i past it.
bool TakeWord(std::string_view s, std::size_t& i, std::string_view& word) {
    for (const std::string_view known : {"true", "false", "null"}) {
        if (s.substr(i, known.size()) == known) {
            word = known;
            i += known.size();
            return true;
        }
    }
    return false;
}

// The member names seen so far: a name given twice makes the line no JSON a strict reader takes.
// Names are compared unescaped; most lines have fewer than a fixed array holds.
class TSeenNames {
public:
    bool Add(std::string_view name) {
        for (std::size_t i = 0; i < count_; ++i)
            if (fixed_[i] == name)
                return false;
        for (const std::string_view seen : more_)
            if (seen == name)
                return false;
        if (count_ < fixed_.size())
            fixed_[count_++] = name;
        else
            more_.push_back(name);
        return true;
    }
    // Keeps an unescaped name for as long as this lives.
    std::string_view Keep(std::string name) {
        unescaped_.push_front(std::move(name));
        return unescaped_.front();
    }

private:
    std::array<std::string_view, 32> fixed_;
    std::size_t count_ = 0;
    std::vector<std::string_view> more_;
    std::forward_list<std::string> unescaped_;
};

}  // namespace

bool ScanJournalLine(std::string_view line, TJournalFields& fields) {
    fields = TJournalFields{};
    TSeenNames seen;
    std::size_t i = 0;
    SkipSpace(line, i);
    if (i >= line.size() || line[i] != '{')
        return false;
    ++i;
    SkipSpace(line, i);
    if (i < line.size() && line[i] == '}') {
        ++i;
    } else {
        for (;;) {
            SkipSpace(line, i);
            std::string_view key;
            if (i >= line.size() || line[i] != '"' || !ScanJsonString(line, i, key))
                return false;
            if (key.find('\\') != std::string_view::npos) {
                std::string name;
                if (!UnescapeJson(key, name))
                    return false;
                key = seen.Keep(std::move(name));
            }
            if (!seen.Add(key))
                return false;
            SkipSpace(line, i);
            if (i >= line.size() || line[i] != ':')
                return false;
            ++i;
            SkipSpace(line, i);
            if (i >= line.size())
                return false;
            std::string_view value;
            TValueType type = TValueType::Any;  // true, false and null
            const std::size_t start = i;
            if (line[i] == '"') {
                if (!ScanJsonString(line, i, value))
                    return false;
                type = TValueType::String;
            } else if (line[i] == '-' || (line[i] >= '0' && line[i] <= '9')) {
                if (!ScanJsonNumber(line, i))
                    return false;
                value = line.substr(start, i - start);
                type = TValueType::Number;
            } else if (!TakeWord(line, i, value)) {
                return false;  // nested objects and arrays included: a journal line is flat
            }
            for (const TFieldOf& entry : kFields) {
                if (entry.Key != key)
                    continue;
                if (entry.Type == TValueType::Any)
                    fields.*entry.Field = type == TValueType::Any && value == "null" ? line.substr(start, 0) : value;
                else if (entry.Type == type)
                    fields.*entry.Field = value;
                break;
            }
            SkipSpace(line, i);
            if (i < line.size() && line[i] == ',') {
                ++i;
                continue;
            }
            if (i < line.size() && line[i] == '}') {
                ++i;
                break;
            }
            return false;
        }
    }
    SkipSpace(line, i);
    return i == line.size();
}

bool IsJournalTime(std::string_view text) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00.000Z";
    if (text.size() != kShape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != kShape[i])
            return false;
    }
    return true;
}

TJournalLineKind ReadJournalLine(std::string_view line, TJournalFields& fields) {
    if (!ScanJournalLine(line, fields) || !IsJournalTime(fields.Time))
        return TJournalLineKind::Bad;
    if (TJournalFields::Given(fields.Notice))
        return TJournalLineKind::Notice;
    if (TJournalFields::Given(fields.Record)) {
        if (!TJournalFields::Given(fields.Key) || !TJournalFields::Given(fields.Pid))
            return TJournalLineKind::Bad;
        if (fields.Record == "process")
            return TJournalLineKind::Process;
        if (fields.Record == "exit")
            return TJournalLineKind::Exit;
        return TJournalLineKind::Bad;
    }
    if (!TJournalFields::Given(fields.Code) || !TJournalFields::Given(fields.Access))
        return TJournalLineKind::Bad;
    return TJournalLineKind::Event;
}

}  // namespace tamo
