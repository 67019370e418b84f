#include "TamoSendInput.h"

#include <cctype>

#include "tamo/EventRecord.h"

namespace tamo::send {
namespace {

struct TNamed {
    const char* Name;
    std::uint32_t Value;
};

constexpr TNamed kCodes[] = {
    {"QCHECKPROCESS", ecQCheckProcess},
    {"EXECUTE", ecExecute},
    {"CREATEOBJECT", ecCreateObject},
    {"FILE", ecFile},
    {"REGKEY", ecRegKey},
    {"REGVALUE", ecRegValue},
};
constexpr TNamed kAccessNames[] = {
    {"read", akReadOpen}, {"write", akWriteCreate}, {"enum", akEnum}, {"delete", akDelete}};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

const char kCodeChoices[] = "QCHECKPROCESS, EXECUTE, CREATEOBJECT, FILE, REGKEY, REGVALUE or a number 0-4095";
const char kAccessChoices[] = "read, write, enum or delete";

bool ParseCodeInto(std::string_view text, std::uint32_t& word, std::string& error) {
    const std::optional<std::uint32_t> code = ParseEventCode(text);
    if (!code) {
        error = "unknown event code " + Quoted(text) + " (use " + kCodeChoices + ")";
        return false;
    }
    word |= *code;
    return true;
}

}  // namespace

const char kUsage[] =
    "usage: tamosend --code CODE [--access KIND] [--word N] [--subject TEXT] [--context TEXT] [--target TEXT]\n"
    "       tamosend --file PATH|-\n"
    "  --code     QCHECKPROCESS, EXECUTE, CREATEOBJECT, FILE, REGKEY, REGVALUE or a number 0-4095\n"
    "  --access   read, write, enum or delete\n"
    "  --word     raw bits (decimal or 0x...) added to the event word\n"
    "  --subject  at most 296 characters; --context at most 12; --target at most 260\n"
    "  --file     one event a line: CODE<TAB>ACCESS<TAB>SUBJECT<TAB>CONTEXT<TAB>TARGET\n"
    "             (ACCESS empty, a name or a number; blank lines and # lines are skipped); - reads stdin\n"
    "  --timeout  milliseconds to wait for a free connection (default 2000)\n"
    "Prints one line per event with the monitor's reply.\n"
    "Exit: 0 all delivered, 1 some not delivered, 2 bad input (nothing sent), 3 no monitor, 4 connection lost.\n";

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> ParseEventCode(std::string_view text) {
    for (const TNamed& code : kCodes)
        if (EqualsIgnoringCase(text, code.Name))
            return code.Value;
    const std::optional<std::uint32_t> number = ParseNumber(text);
    if (number && *number <= kEventCodeMask)
        return number;
    return std::nullopt;
}

std::optional<std::uint32_t> ParseAccessName(std::string_view text) {
    for (const TNamed& access : kAccessNames)
        if (EqualsIgnoringCase(text, access.Name))
            return access.Value;
    return std::nullopt;
}

std::string CheckTextLimits(const TEventSpec& event) {
    const struct {
        const char* Field;
        const std::string& Text;
        std::size_t Limit;
    } fields[] = {
        {"Subject", event.Subject, sizeof(TEventRecord::Subject) - 1},
        {"Context", event.Context, sizeof(TEventRecord::Context) - 1},
        {"Target", event.Target, sizeof(TEventRecord::Target) - 1},
    };
    for (const auto& field : fields)
        if (field.Text.size() > field.Limit)
            return std::string(field.Field) + " is " + std::to_string(field.Text.size()) +
                   " characters long; its limit is " + std::to_string(field.Limit) + " characters";
    return {};
}

bool ParseEventLine(std::string_view line, TEventSpec& out, std::string& error) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != 5) {
        error = "expected 5 tab-separated fields (code, access, subject, context, target), found " +
                std::to_string(fields.size());
        return false;
    }
    TEventSpec event;
    if (!ParseCodeInto(fields[0], event.EventWord, error))
        return false;
    if (!fields[1].empty()) {
        std::optional<std::uint32_t> access = ParseAccessName(fields[1]);
        if (!access)
            access = ParseNumber(fields[1]);
        if (!access) {
            error = "unknown access " + Quoted(fields[1]) + " (use " + kAccessChoices + " or a number)";
            return false;
        }
        event.EventWord |= *access;
    }
    event.Subject = fields[2];
    event.Context = fields[3];
    event.Target = fields[4];
    error = CheckTextLimits(event);
    if (!error.empty())
        return false;
    out = std::move(event);
    return true;
}

bool ParseEventLines(std::istream& input, std::vector<TEventSpec>& out, std::string& error) {
    std::vector<TEventSpec> events;
    std::string line;
    for (std::size_t number = 1; std::getline(input, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        TEventSpec event;
        std::string lineError;
        if (!ParseEventLine(line, event, lineError)) {
            error = "line " + std::to_string(number) + ": " + lineError;
            return false;
        }
        events.push_back(std::move(event));
    }
    if (input.bad()) {
        error = "cannot read the input";
        return false;
    }
    out = std::move(events);
    return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& out, std::string& error) {
    TCommandLine command;
    bool haveCode = false;
    bool haveWord = false;
    bool haveEventOption = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            command.Help = true;
            continue;
        }
        if (option.rfind("--", 0) != 0) {
            error = "unexpected argument " + Quoted(option);
            return false;
        }
        if (i + 1 >= args.size()) {
            error = option + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (option == "--code") {
            if (haveCode) {
                error = "--code given twice";
                return false;
            }
            if (!ParseCodeInto(value, command.Event.EventWord, error))
                return false;
            haveCode = haveEventOption = true;
        } else if (option == "--access") {
            const std::optional<std::uint32_t> access = ParseAccessName(value);
            if (!access) {
                error = "unknown access " + Quoted(value) + " (use " + kAccessChoices + ")";
                return false;
            }
            command.Event.EventWord |= *access;
            haveEventOption = true;
        } else if (option == "--word") {
            const std::optional<std::uint32_t> word = ParseNumber(value);
            if (!word) {
                error = "--word needs a number (decimal or 0x...), not " + Quoted(value);
                return false;
            }
            command.Event.EventWord |= *word;
            haveWord = haveEventOption = true;
        } else if (option == "--subject") {
            command.Event.Subject = value;
            haveEventOption = true;
        } else if (option == "--context") {
            command.Event.Context = value;
            haveEventOption = true;
        } else if (option == "--target") {
            command.Event.Target = value;
            haveEventOption = true;
        } else if (option == "--file") {
            command.File = value;
        } else if (option == "--timeout") {
            const std::optional<std::uint32_t> timeout = ParseNumber(value);
            if (!timeout) {
                error = "--timeout needs a number of milliseconds, not " + Quoted(value);
                return false;
            }
            command.TimeoutMs = *timeout;
        } else {
            error = "unknown option " + Quoted(option);
            return false;
        }
    }
    if (command.Help) {
        out = std::move(command);
        return true;
    }
    if (command.File && haveEventOption) {
        error = "--file cannot be combined with the options of a single event";
        return false;
    }
    if (!command.File && !haveCode && !haveWord) {
        error = "give --code (or --word) for one event, or --file for many";
        return false;
    }
    if (!command.File) {
        error = CheckTextLimits(command.Event);
        if (!error.empty())
            return false;
    }
    out = std::move(command);
    return true;
}

}  // namespace tamo::send
