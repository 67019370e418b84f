#include "TamoSendInput.h"

#include <algorithm>
#include <iterator>

#include "tamo/EventRecord.h"
#include "tamo/EventVocabulary.h"
#include "tamo/TextFormat.h"
#include "tamo/ToolOptions.h"

namespace tamo::send {
namespace {

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

const std::string kCodeChoices = EventCodeNames() + " or a number 0-4095";
const std::string kAccessChoices = AccessOptionNames(" or ");

bool ParseCodeInto(std::string_view text, std::uint32_t& word, std::string& error) {
    const std::optional<std::uint32_t> code = ParseEventCode(text);
    if (!code) {
        error = "unknown event code " + Quoted(text) + " (use " + kCodeChoices + ")";
        return false;
    }
    word |= *code;
    return true;
}

// The event codes' and access kinds' names come from the event vocabulary, at the two "%s".
constexpr char kUsageFormat[] =
    "Usage: tamosend --code CODE [--access KIND] [--word N] [--subject TEXT] [--context TEXT] [--target TEXT]\n"
    "                [--timeout MS]\n"
    "       tamosend --file PATH [--timeout MS]\n"
    "       tamosend --close [--timeout MS]\n"
    "       tamosend --help | -h | /?\n"
    "       tamosend --version\n"
    "Reports events to this user's running TamoWatch monitor and prints its answer to each, as\n"
    "\"event 1: allowed (reply 0)\", \"event 1: refused (reply 1)\" or \"event 1: not delivered: why (status N)\".\n"
    "Every option takes its value as the next argument or after \"=\" (--code=FILE). Nothing is sent\n"
    "unless all of the input is good.\n"
    "  --code     %s\n"
    "  --access   %s\n"
    "  --word     raw bits (decimal or 0x...) added to the event word\n"
    "  --subject  at most 296 characters; --context at most 12; --target at most 260\n"
    "  --file     one event a line: CODE<TAB>ACCESS<TAB>SUBJECT<TAB>CONTEXT<TAB>TARGET\n"
    "             (ACCESS empty, a name or a number; blank lines and # lines are skipped);\n"
    "             PATH - reads standard input; the input is read as bytes and may not hold NUL\n"
    "  --timeout  milliseconds to wait for the monitor to be running and free (default 2000)\n"
    "  --close    asks the running TamoWatch to close, as its Close button does, and waits until it has\n"
    "             ended (--timeout, default 15000); it does not close for a program that it watches\n"
    "Exit codes:\n"
    "  0  every event was delivered (allowed or refused); with --close: TamoWatch has closed, or none ran\n"
    "  1  some event was not delivered (reporting off, the monitor shutting down, malformed);\n"
    "     with --close: TamoWatch did not close (it refused, or still runs at the timeout)\n"
    "  2  bad input or usage: nothing was sent\n"
    "  3  no monitor answered within the timeout\n"
    "  4  the connection to the monitor was lost\n";

}  // namespace

const std::string kUsage = FormatText(kUsageFormat, {kCodeChoices, kAccessChoices});

const char kUsageHint[] = "Run 'tamosend --help' for usage.\n";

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
    if (const std::optional<std::uint32_t> code = EventCodeOfName(text))
        return code;
    const std::optional<std::uint32_t> number = ParseNumber(text);
    if (number && *number <= kEventCodeMask)
        return number;
    return std::nullopt;
}

std::optional<std::uint32_t> ParseAccessName(std::string_view text) {
    return AccessKindOfOption(text);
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
    if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
        error = "a NUL byte at column " + std::to_string(nul + 1) + " (texts may not hold NUL)";
        return false;
    }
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

bool ParseEventLines(std::string_view input, std::vector<TEventSpec>& out, std::string& error) {
    std::vector<TEventSpec> events;
    std::size_t number = 0;
    while (!input.empty()) {
        ++number;
        const std::size_t newline = input.find('\n');
        std::string_view line = input.substr(0, newline);
        input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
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
    out = std::move(events);
    return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& out, std::string& error) {
    enum class TOption { Code, Access, Word, Subject, Context, Target, File, Timeout };
    static constexpr struct {
        const char* Name;
        TOption Option;
    } kOptions[] = {
        {"--code", TOption::Code},       {"--access", TOption::Access},   {"--word", TOption::Word},
        {"--subject", TOption::Subject}, {"--context", TOption::Context}, {"--target", TOption::Target},
        {"--file", TOption::File},       {"--timeout", TOption::Timeout},
    };
    TCommandLine command;
    std::vector<TOption> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (IsHelpArgument(argument)) {
            command.Help = true;
            continue;
        }
        if (IsVersionArgument(argument)) {
            command.Version = true;
            continue;
        }
        if (argument == "--close") {
            command.Close = true;
            continue;
        }
        if (argument.rfind("-", 0) != 0) {
            error = "unexpected argument " + Quoted(argument);
            return false;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const auto* known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [&](const auto& option) { return name == option.Name; });
        if (known == std::end(kOptions)) {
            error = "unknown option " + Quoted(name);
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        // A second value would have to replace or join the first; neither is what was meant.
        if (std::find(given.begin(), given.end(), known->Option) != given.end()) {
            error = name + " given twice";
            return false;
        }
        given.push_back(known->Option);

        switch (known->Option) {
            case TOption::Code:
                if (!ParseCodeInto(value, command.Event.EventWord, error))
                    return false;
                break;
            case TOption::Access: {
                const std::optional<std::uint32_t> access = ParseAccessName(value);
                if (!access) {
                    error = "unknown access " + Quoted(value) + " (use " + kAccessChoices + ")";
                    return false;
                }
                command.Event.EventWord |= *access;
                break;
            }
            case TOption::Word: {
                const std::optional<std::uint32_t> word = ParseNumber(value);
                if (!word) {
                    error = "--word needs a number (decimal or 0x...), not " + Quoted(value);
                    return false;
                }
                command.Event.EventWord |= *word;
                break;
            }
            case TOption::Subject: command.Event.Subject = value; break;
            case TOption::Context: command.Event.Context = value; break;
            case TOption::Target: command.Event.Target = value; break;
            case TOption::File: command.File = value; break;
            case TOption::Timeout: {
                const std::optional<std::uint32_t> timeout = ParseNumber(value);
                if (!timeout) {
                    error = "--timeout needs a number of milliseconds, not " + Quoted(value);
                    return false;
                }
                command.TimeoutMs = *timeout;
                break;
            }
        }
    }
    if (command.Help || command.Version) {
        out = std::move(command);
        return true;
    }
    auto was = [&](TOption option) { return std::find(given.begin(), given.end(), option) != given.end(); };
    const bool eventOption = was(TOption::Code) || was(TOption::Access) || was(TOption::Word) ||
                             was(TOption::Subject) || was(TOption::Context) || was(TOption::Target);
    if (command.Close) {
        if (eventOption || command.File) {
            error = "--close sends no event: give it alone, or with --timeout";
            return false;
        }
        if (!was(TOption::Timeout))
            command.TimeoutMs = kCloseTimeoutMs;
        out = std::move(command);
        return true;
    }
    if (command.File && eventOption) {
        error = "--file cannot be combined with the options of a single event";
        return false;
    }
    if (!command.File && !was(TOption::Code) && !was(TOption::Word)) {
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
