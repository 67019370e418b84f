// Ten object-creation prompts opened one inside the other by ten senders waiting at the real broker,
// answered newest first: each sender gets its own answer and the log keeps the arrival order.
#include <algorithm>

#include "HardenSupport.h"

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
    shell::TStartOptions options;
    options.realLibrary = true;
    shell::TProgram program(options);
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
