// Ten object-creation prompts opened one inside the other by ten senders waiting at the real broker,
// answered newest first: each sender gets its own answer and the log keeps the arrival order.
#include <algorithm>

#include <map>

#include "HardenSupport.h"
#include "ProbeTestSupport.h"

namespace harden {
namespace {

constexpr int kPrompts = 10;

bool Refused(int k) {
    return k % 3 == 1;
}  // No for 1, 4, 7; Yes for the others

// The one prompt that is not among `known`, once it shows.
HWND NewPrompt(const shell::TProgram& program, const std::vector<HWND>& known) {
    HWND found = nullptr;
    shell::WaitFor([&] {
        for (HWND box : program.Boxes("Warning"))
            if (std::find(known.begin(), known.end(), box) == known.end())
                found = box;
        return found != nullptr;
    });
    return found;
}

TEST(Nesting, TenPromptsOneInsideTheOtherAnsweredNewestFirst) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    std::vector<std::unique_ptr<tamo::testing::TChildProgram>> senders;
    std::vector<HWND> prompts;
    std::vector<std::string> lines;
    const ULONGLONG start = ::GetTickCount64();
    for (int k = 0; k < kPrompts; ++k) {
        SCOPED_TRACE("prompt " + std::to_string(k));
        const std::string subject = "nest" + std::to_string(k) + ".exe";
        senders.push_back(std::make_unique<tamo::testing::TChildProgram>());
        ASSERT_TRUE(
            senders.back()->Start("tamosend.exe", {"--code", "CREATEOBJECT", "--subject", subject, "--context", "c",
                                                   "--target", "Scripting.FileSystemObject", "--timeout", "10000"}));
        HWND prompt = NewPrompt(program, prompts);
        ASSERT_NE(prompt, nullptr);
        prompts.push_back(prompt);
        lines.push_back(subject + "/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)");
        EXPECT_EQ(shell::WindowText(prompt), "Warning");
    }
    EXPECT_EQ(program.LogText(), shell::Lines(lines));
    for (int k = 0; k + 1 < kPrompts; ++k)
        EXPECT_FALSE(::IsWindowEnabled(prompts[k])) << "prompt " << k << " under a newer one takes no input";

    for (int k = kPrompts - 1; k >= 0; --k) {
        SCOPED_TRACE("answering prompt " + std::to_string(k));
        ASSERT_TRUE(shell::WaitFor([&] { return ::IsWindowEnabled(prompts[k]) != FALSE; }));
        shell::ClickBoxButton({prompts[k], "Warning", ""}, Refused(k) ? IDNO : IDYES);
        ASSERT_TRUE(shell::WaitFor([&] { return senders[k]->Ended(); }));
        const tamo::testing::TProcessResult result = senders[k]->Result();
        EXPECT_EQ(result.ExitCode, 0u) << result.Err;
        EXPECT_EQ(result.Out, Refused(k) ? "event 1: refused (reply 1)\n" : "event 1: allowed (reply 0)\n");
        for (int older = 0; older < k; ++older)
            EXPECT_FALSE(senders[older]->Ended()) << "sender " << older << " answered too early";
    }
    EXPECT_TRUE(shell::WaitFor([&] { return ::IsWindowEnabled(program.Main()) != FALSE; }));
    EXPECT_TRUE(program.Boxes("Warning").empty());
    EXPECT_EQ(program.LogText(), shell::Lines(lines));
    HARDEN_FIGURE("nesting: %d prompts open at once through the broker, answered newest first in %.1f s", kPrompts,
                  (::GetTickCount64() - start) / 1000.0);
}

}  // namespace
}  // namespace harden

namespace harden {
namespace {

constexpr int kBeyondTheBound = 20;  // the library nests at most 16 deliveries

std::string PromptText(HWND box) {
    std::string found;
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const std::string text = shell::WindowText(child);
        if (text.find("tries to access") != std::string::npos)
            found = text;
    }
    return found;
}

// Object creations from more senders at once than the library nests: the rest wait, unanswered and
// unlogged, until an open prompt is answered; then each gets its own prompt and its own answer.
TEST(Nesting, PromptsBeyondTheBoundWaitUntilAnOpenOneIsAnswered) {
    shell::TProgram program(shell::RealLibrary());
    ASSERT_NE(program.Main(), nullptr);
    std::vector<std::unique_ptr<tamo::testing::TChildProgram>> senders;
    for (int k = 0; k < kBeyondTheBound; ++k) {
        senders.push_back(std::make_unique<tamo::testing::TChildProgram>());
        ASSERT_TRUE(senders.back()->Start(
            "tamosend.exe", {"--code", "CREATEOBJECT", "--subject", "deep" + std::to_string(k) + ".exe", "--context",
                             "c", "--target", "Scripting.FileSystemObject", "--timeout", "30000"}));
    }
    const ULONGLONG opening = ::GetTickCount64();
    // At most 16 deliveries nest; fewer where the window system's own nesting runs out first (on a
    // slow machine more of its own messages are in progress at each level). So wait until the prompts
    // stop coming: then every other sender must be waiting.
    std::size_t open = 0;
    ULONGLONG lastChange = ::GetTickCount64();
    ASSERT_TRUE(shell::WaitFor(
        [&] {
            const std::size_t now = program.Boxes("Warning").size();
            if (now != open) {
                open = now;
                lastChange = ::GetTickCount64();
            }
            return open >= 16 || (open > 0 && ::GetTickCount64() - lastChange >= 15000);
        },
        240000));
    ASSERT_LE(open, 16u);
    const int waitingSenders = kBeyondTheBound - static_cast<int>(open);
    HARDEN_FIGURE("nesting: %zu prompts open after %.1f s", open, (::GetTickCount64() - opening) / 1000.0);
    // The others wait: no more prompts, no answer, no line.
    EXPECT_FALSE(shell::WaitFor([&] { return program.Boxes("Warning").size() > open; }, 500));
    for (const auto& sender : senders) EXPECT_FALSE(sender->Ended());
    const std::string waiting = program.LogText();
    EXPECT_EQ(static_cast<std::size_t>(std::count(waiting.begin(), waiting.end(), '\n')), open) << waiting;

    // Answer whichever prompt takes input (the newest), Yes or No by the sender's number: each answer
    // lets one waiting sender in, which gets a prompt of its own. (A box under Wine takes about 2 s to
    // go away without a window manager, so only as many are answered as there were waiting.)
    std::map<int, bool> refused;
    const ULONGLONG start = ::GetTickCount64();
    for (int answer = 0; answer < waitingSenders; ++answer) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        HWND newest = nullptr;
        ASSERT_TRUE(shell::WaitFor([&] {
            newest = nullptr;
            const std::vector<HWND> boxes = program.Boxes("Warning");
            for (HWND box : boxes)
                if (::IsWindowEnabled(box) && ::IsWindowVisible(box))
                    newest = box;
            return newest != nullptr && boxes.size() == open;
        }));
        const std::string text = PromptText(newest);
        int k = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "deep%d.exe", &k), 1) << text;
        ASSERT_EQ(refused.count(k), 0u) << "a second prompt for sender " << k;
        refused[k] = Refused(k);
        shell::ClickBoxButton({newest, "Warning", text}, Refused(k) ? IDNO : IDYES);
        ASSERT_TRUE(shell::WaitFor([&] { return !::IsWindow(newest); }));
        ASSERT_TRUE(shell::WaitFor([&] { return senders[k]->Ended(); }));
        const tamo::testing::TProcessResult result = senders[k]->Result();
        EXPECT_EQ(result.ExitCode, 0u) << result.Err;
        EXPECT_EQ(result.Out, refused[k] ? "event 1: refused (reply 1)\n" : "event 1: allowed (reply 0)\n");
    }
    HARDEN_FIGURE("nesting: %zu prompts answered in %.1f s", refused.size(), (::GetTickCount64() - start) / 1000.0);
    // Every sender has been let in: one line each, and the prompts of the rest are open.
    EXPECT_TRUE(shell::WaitFor([&] { return program.Boxes("Warning").size() == open; }));
    const std::string log = program.LogText();
    for (int k = 0; k < kBeyondTheBound; ++k)
        EXPECT_EQ(tamo::testing::CountOf(
                      log, "deep" + std::to_string(k) + ".exe/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)\r\n"),
                  1)
            << "sender " << k;
    int ended = 0;
    for (const auto& sender : senders) ended += sender->Ended() ? 1 : 0;
    EXPECT_EQ(ended, static_cast<int>(refused.size()));
    ::TerminateProcess(program.Process(), 0);
}

}  // namespace
}  // namespace harden
