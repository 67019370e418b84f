#include "tamo/ProbeCommandLine.h"

namespace tamo {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at;
}

std::size_t SkipProgramName(std::string_view text, std::size_t at) {
    bool quoted = false;
    for (; at < text.size(); ++at) {
        if (text[at] == '"')
            quoted = !quoted;
        else if (!quoted && IsBlank(text[at]))
            break;
    }
    return at;
}

std::size_t SkipArgument(std::string_view text, std::size_t at) {
    bool quoted = false;
    while (at < text.size()) {
        const char c = text[at];
        if (!quoted && IsBlank(c))
            break;
        if (c == '\\') {
            std::size_t slashes = 0;
            while (at < text.size() && text[at] == '\\') {
                ++slashes;
                ++at;
            }
            // An odd run escapes the quote after it; an even run leaves the quote to toggle.
            if (at < text.size() && text[at] == '"' && slashes % 2 == 1)
                ++at;
            continue;
        }
        if (c == '"') {
            if (quoted && at + 1 < text.size() && text[at + 1] == '"') {
                at += 2;  // "" inside quotes is one literal quote
                continue;
            }
            quoted = !quoted;
        }
        ++at;
    }
    return at;
}

}  // namespace

std::string_view CommandLineTail(std::string_view commandLine, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < commandLine.size(); ++i) {
        at = i == 0 ? SkipProgramName(commandLine, at) : SkipArgument(commandLine, SkipBlanks(commandLine, at));
        at = SkipBlanks(commandLine, at);
    }
    return commandLine.substr(at);
}

}  // namespace tamo
