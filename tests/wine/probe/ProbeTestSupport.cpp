#include "ProbeTestSupport.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tamo::testing {

std::string BinFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

TRunResult RunTamorun(const std::string& arguments, DWORD timeoutMs) {
    return RunWatched("tamorun.exe", arguments, timeoutMs);
}

TRunResult RunWatched(const std::string& runner, const std::string& arguments, DWORD timeoutMs) {
    return RunProgram("\"" + BinFolder() + runner + "\" " + arguments, timeoutMs);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string Describe(const std::vector<TRecordedEvent>& events) {
    std::ostringstream text;
    text << events.size() << " events:\n";
    for (const TRecordedEvent& e : events)
        text << "  code " << e.Code << " access 0x" << std::hex << e.Access << std::dec << " [" << e.Subject << "] ["
             << e.Context << "] [" << e.Target << "]\n";
    return text.str();
}

::testing::AssertionResult HasOneEvent(const std::vector<TRecordedEvent>& events, std::uint32_t code,
                                       std::uint32_t access, const std::string& target, const std::string& subject,
                                       const std::string& context) {
    std::vector<const TRecordedEvent*> matches;
    for (const TRecordedEvent& e : events) {
        if (e.Code == code && e.Access == access && Lower(e.Target) == Lower(target))
            matches.push_back(&e);
    }
    if (matches.size() != 1)
        return ::testing::AssertionFailure()
               << matches.size() << " events of code " << code << " access 0x" << std::hex << access << std::dec
               << " for [" << target << "] instead of one; " << Describe(events);
    if (Lower(matches[0]->Subject) != Lower(subject) || matches[0]->Context != context)
        return ::testing::AssertionFailure()
               << "event for [" << target << "] names [" << matches[0]->Subject << "] [" << matches[0]->Context
               << "] instead of [" << subject << "] [" << context << "]";
    return ::testing::AssertionSuccess();
}

}  // namespace tamo::testing
