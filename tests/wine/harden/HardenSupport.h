#pragma once
// What the hardening tests share: the flood senders as child programs, and their tallies.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../broker/BrokerTestSupport.h"
#include "../shell/ShellHarness.h"

namespace harden {

// What one harden_sender said at its end.
struct TTally {
    bool parsed = false;
    unsigned long sent = 0, delivered = 0, off = 0, shutting = 0, malformed = 0, wrongreply = 0, broken = 0;
};

inline TTally ParseTally(const std::string& out) {
    TTally t;
    std::istringstream in(out);
    std::string word;
    in >> word;  // the tag
    std::map<std::string, unsigned long*> fields = {
        {"sent", &t.sent},           {"delivered", &t.delivered},   {"off", &t.off},      {"shutting", &t.shutting},
        {"malformed", &t.malformed}, {"wrongreply", &t.wrongreply}, {"broken", &t.broken}};
    int found = 0;
    while (in >> word) {
        const auto equals = word.find('=');
        const auto field = fields.find(word.substr(0, equals));
        if (equals != std::string::npos && field != fields.end()) {
            *field->second = std::stoul(word.substr(equals + 1));
            ++found;
        }
    }
    t.parsed = found == static_cast<int>(fields.size());
    return t;
}

// Starts harden_sender with these arguments.
inline std::unique_ptr<tamo::testing::TChildProgram> StartSender(const std::vector<std::string>& args) {
    auto sender = std::make_unique<tamo::testing::TChildProgram>();
    EXPECT_TRUE(sender->Start("harden_sender.exe", args));
    return sender;
}

inline std::string WindowNumber(HWND window) {
    return std::to_string(static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window)));
}

// Waits (without pumping) until `child` has ended, at most `ms`.
inline ::testing::AssertionResult EndsWithin(const tamo::testing::TChildProgram& child, DWORD ms = 30000) {
    if (shell::WaitFor([&] { return child.Ended(); }, ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still running after " << ms << " ms";
}

// Waits (without pumping) until every one has ended, at most `ms`.
inline bool AllEnded(const std::vector<std::unique_ptr<tamo::testing::TChildProgram>>& programs, DWORD ms) {
    return shell::WaitFor(
        [&] {
            for (const auto& p : programs)
                if (!p->Ended())
                    return false;
            return true;
        },
        ms);
}

// A number from the environment, or `fallback`.
inline unsigned long EnvironmentNumber(const char* name, unsigned long fallback) {
    char value[32] = {};
    const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::strtoul(value, nullptr, 10) : fallback;
}

// The figures go to the output in one form that scripts can pick up.
#define HARDEN_FIGURE(...)                        \
    do {                                          \
        std::printf("[ figures  ] " __VA_ARGS__); \
        std::printf("\n");                        \
        std::fflush(stdout);                      \
    } while (0)

}  // namespace harden
