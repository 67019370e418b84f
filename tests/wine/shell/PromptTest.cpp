// The object-creation prompt and the error box, shown by the running program.
#include <chrono>

#include "ShellHarness.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

const std::string kWatched = "Scripting.FileSystemObject";

std::string PromptText(const std::string& subject) {
    return subject + " tries to access the FileSystemObject scripting object - shall access be allowed?";
}

bool Ready(std::future<LRESULT>& reply) {
    return reply.wait_for(0s) == std::future_status::ready;
}

LRESULT Reply(std::future<LRESULT>& reply) {
    if (reply.wait_for(std::chrono::milliseconds(kWait)) != std::future_status::ready) {
        ADD_FAILURE() << "no reply";
        return -1;
    }
    return reply.get();
}

enum class TAnswer { Yes, No, Enter, Escape, CloseButton };

struct TPromptCase {
    const char* name;
    TAnswer answer;
    LRESULT reply;
};

class PromptAnswers : public ::testing::TestWithParam<TPromptCase> {};

TEST_P(PromptAnswers, GiveTheirReplyAndTheMainWindowIsDisabledMeanwhile) {
    const TPromptCase& c = GetParam();
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    auto reply = program.SendAsync({0, 11, "evil.exe", "ctx", kWatched});
    const TBox box = program.WaitForBox("Warning");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, PromptText("evil.exe"));
    EXPECT_EQ(::GetWindow(box.window, GW_OWNER), program.AppWindow());
    EXPECT_NE(::GetDlgItem(box.window, IDYES), nullptr);
    EXPECT_NE(::GetDlgItem(box.window, IDNO), nullptr);
    EXPECT_EQ(::GetDlgItem(box.window, IDCANCEL), nullptr);
    // The line is in before the question is asked.
    EXPECT_EQ(program.LogText(), "evil.exe/ctx:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)\r\n");
    EXPECT_FALSE(::IsWindowEnabled(program.Main()));
    EXPECT_FALSE(Ready(reply));

    switch (c.answer) {
        case TAnswer::Yes: ClickBoxButton(box, IDYES); break;
        case TAnswer::No: ClickBoxButton(box, IDNO); break;
        case TAnswer::Enter:
            // Yes is the default button and has the focus.
            ::PostMessageA(::GetDlgItem(box.window, IDYES), WM_KEYDOWN, VK_RETURN, 0x001C0001);
            break;
        // Neither is Yes: whatever the box returns for them, the object is not allowed.
        case TAnswer::Escape: ::PostMessageA(::GetDlgItem(box.window, IDYES), WM_KEYDOWN, VK_ESCAPE, 0x00010001); break;
        case TAnswer::CloseButton: ::PostMessageA(box.window, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    }
    EXPECT_EQ(Reply(reply), c.reply);
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(program.Main()) != FALSE; }));
    EXPECT_TRUE(WaitFor([&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return ::GetGUIThreadInfo(program.ThreadId(), &info) && info.hwndActive == program.Main();
    })) << "the main window is active again";
    EXPECT_TRUE(program.Boxes("Warning").empty());
}

INSTANTIATE_TEST_SUITE_P(Shell, PromptAnswers,
                         ::testing::Values(TPromptCase{"Yes", TAnswer::Yes, 0}, TPromptCase{"No", TAnswer::No, 1},
                                           TPromptCase{"Enter", TAnswer::Enter, 0},
                                           TPromptCase{"Escape", TAnswer::Escape, 1},
                                           TPromptCase{"CloseButton", TAnswer::CloseButton, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Prompts, TwoOpenAreAnsweredNewestFirstEachWithItsOwnReplyWhileOthersAreLogged) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    auto first = program.SendAsync({0, 11, "first.exe", "c", kWatched});
    const TBox firstBox = program.WaitForBox("Warning");
    ASSERT_NE(firstBox.window, nullptr);
    EXPECT_EQ(program.Send({0, 10, "meanwhile.exe", "c", "x.exe"}), 0);

    auto second = program.SendAsync({0, 11, "second.exe", "c", kWatched});
    const TBox secondBox = program.WaitForBox("Warning", firstBox.window);
    ASSERT_NE(secondBox.window, nullptr);
    EXPECT_EQ(secondBox.text, PromptText("second.exe"));
    EXPECT_FALSE(::IsWindowEnabled(firstBox.window)) << "only the newest prompt takes input";
    EXPECT_FALSE(::IsWindowEnabled(program.Main()));
    EXPECT_EQ(program.LogText(), Lines({"first.exe/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)",
                                        "meanwhile.exe/c:ON_EVENT_EXECUTE(x.exe)",
                                        "second.exe/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)"}));

    ClickBoxButton(secondBox, IDNO);
    EXPECT_EQ(Reply(second), 1);
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(firstBox.window) != FALSE; }));
    EXPECT_FALSE(::IsWindowEnabled(program.Main())) << "the first prompt is still open";
    EXPECT_FALSE(Ready(first));

    ClickBoxButton(firstBox, IDYES);
    EXPECT_EQ(Reply(first), 0);
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(program.Main()) != FALSE; }));
}

// A class registration whose ProgID default value is a number; removed again at the end.
class TBrokenClass {
public:
    TBrokenClass() {
        HKEY key = nullptr;
        created_ = ::RegCreateKeyExA(HKEY_CLASSES_ROOT, (path_ + "\\ProgID").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr) == ERROR_SUCCESS;
        if (created_) {
            const DWORD value = 42;
            created_ = ::RegSetValueExA(key, "", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
                       ERROR_SUCCESS;
            ::RegCloseKey(key);
        }
    }
    ~TBrokenClass() {
        ::RegDeleteKeyA(HKEY_CLASSES_ROOT, (path_ + "\\ProgID").c_str());
        ::RegDeleteKeyA(HKEY_CLASSES_ROOT, path_.c_str());
    }
    bool Created() const { return created_; }
    static constexpr const char* kClsid = "{7A3E51C2-5D0B-4F7A-9C1E-2B6D8E4F1A90}";

private:
    std::string path_ = std::string("CLSID\\") + kClsid;
    bool created_ = false;
};

TEST(ErrorBox, ANonTextProgIdShowsTheErrorBoxAndRepliesZeroOnlyAfterItCloses) {
    TBrokenClass broken;
    ASSERT_TRUE(broken.Created());
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    auto reply = program.SendAsync({0, 11, "c.exe", "c", TBrokenClass::kClsid});
    const TBox box = program.WaitForBox("Tamowatch");
    ASSERT_NE(box.window, nullptr);
    EXPECT_FALSE(box.text.empty());
    EXPECT_NE(::GetDlgItem(box.window, IDOK), nullptr);
    EXPECT_EQ(::GetDlgItem(box.window, IDNO), nullptr);
    EXPECT_EQ(::GetWindow(box.window, GW_OWNER), program.AppWindow());
    EXPECT_FALSE(::IsWindowEnabled(program.Main()));
    // The first lookup failed: no line, no prompt, no reply yet.
    EXPECT_EQ(program.LogText(), "");
    EXPECT_TRUE(program.Boxes("Warning").empty());
    EXPECT_FALSE(Ready(reply));

    ClickBoxButton(box, IDOK);
    EXPECT_EQ(Reply(reply), 0);
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(program.Main()) != FALSE; }));
    EXPECT_EQ(program.Send({0, 10, "next.exe", "c", "t"}), 0);
    EXPECT_EQ(program.LogText(), "next.exe/c:ON_EVENT_EXECUTE(t)\r\n");
}

}  // namespace
}  // namespace shell
