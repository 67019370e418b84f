#pragma once
// What tamosend is asked to send: the command line and the tab-separated event lines, checked in full
// before anything goes to the monitor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo::send {

struct TEventSpec {
    std::uint32_t EventWord = 0;
    std::string Subject;
    std::string Context;
    std::string Target;
};

// QCHECKPROCESS, EXECUTE, CREATEOBJECT, FILE, REGKEY, REGVALUE (any case) or a number 0 to 4095.
std::optional<std::uint32_t> ParseEventCode(std::string_view text);
// read, write, enum, delete (any case): the access-kind bit.
std::optional<std::uint32_t> ParseAccessName(std::string_view text);
// Decimal, or hexadecimal after 0x; 32 bits.
std::optional<std::uint32_t> ParseNumber(std::string_view text);
// Empty when every text fits its field; else which field is too long and its limit.
std::string CheckTextLimits(const TEventSpec& event);

// One line: CODE<TAB>ACCESS<TAB>SUBJECT<TAB>CONTEXT<TAB>TARGET. ACCESS is empty, a name or a number.
// A NUL byte anywhere is an error: the record's texts end at their first NUL, so it would cut a text.
bool ParseEventLine(std::string_view line, TEventSpec& out, std::string& error);
// Every line of `input`, taken as bytes (LF or CR LF ends a line); blank lines and lines starting with
// '#' are skipped. The first bad line fails the whole input, and `error` names its line number.
bool ParseEventLines(std::string_view input, std::vector<TEventSpec>& out, std::string& error);

struct TCommandLine {
    bool Help = false;
    bool Version = false;
    bool Close = false;               // --close: ask the running monitor to close, and wait for it to end
    std::optional<std::string> File;  // "-" for standard input
    TEventSpec Event;                 // when File is empty
    std::uint32_t TimeoutMs = 2000;   // with --close, how long it may take to end: kCloseTimeoutMs unless given
};

constexpr std::uint32_t kCloseTimeoutMs = 15000;

// args without the program's name. Each option's value is the next argument or follows "=".
bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& out, std::string& error);

// The exit codes, as --help lists them.
enum class TExitCode : int {
    AllDelivered = 0,
    NotDelivered = 1,
    BadInput = 2,
    NoMonitor = 3,
    ConnectionLost = 4,
};

extern const std::string kUsage;
// The one line after a usage error's reason.
extern const char kUsageHint[];

}  // namespace tamo::send
