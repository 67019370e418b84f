// Every way of closing ends the same: the loop ends, then TamoEnable(0) and TamoUninstall while the
// window exists but is hidden, and the exit code 0.
#include "ShellHarness.h"

namespace shell {
namespace {

const std::vector<std::string> kInstalled = {"TamoInstall exists=1 visible=0 reserved=0"};
const std::vector<std::string> kShutDown = {"TamoInstall exists=1 visible=0 reserved=0",
                                            "TamoEnable exists=1 visible=0 enable=0",
                                            "TamoUninstall exists=1 visible=0"};

void PostKey(HWND window, WPARAM key) {
    ::PostMessageA(window, WM_KEYDOWN, key, 1);
    ::PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

struct TCloseCase {
    const char* name;
    void (*close)(const TProgram&);
};

const TCloseCase kCloseCases[] = {
    {"BtnClose", [](const TProgram& p) { ::PostMessageA(p.Child("Button", "Close"), BM_CLICK, 0, 0); }},
    {"Button1", [](const TProgram& p) { ::PostMessageA(p.Child("Button", "Button1"), BM_CLICK, 0, 0); }},
    {"WmClose", [](const TProgram& p) { ::PostMessageA(p.Main(), WM_CLOSE, 0, 0); }},
    {"ScClose", [](const TProgram& p) { ::PostMessageA(p.Main(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    {"WmCloseToTheApplicationWindow", [](const TProgram& p) { ::PostMessageA(p.AppWindow(), WM_CLOSE, 0, 0); }},
    {"TwoClosesAtOnce",
     [](const TProgram& p) {
         ::PostMessageA(p.Main(), WM_CLOSE, 0, 0);
         ::PostMessageA(p.Child("Button", "Close"), BM_CLICK, 0, 0);
     }},
    {"EnterOnFocusedBtnClose",
     [](const TProgram& p) {
         PostKey(p.Log(), VK_TAB);  // from the log to BtnClose
         ASSERT_TRUE(WaitFor([&] { return p.FocusedWindow() == p.Child("Button", "Close"); }));
         ::PostMessageA(p.Child("Button", "Close"), WM_KEYDOWN, VK_RETURN, 1);
     }},
    {"SpaceOnFocusedButton1",
     [](const TProgram& p) {
         PostKey(p.Log(), VK_TAB);
         ASSERT_TRUE(WaitFor([&] { return p.FocusedWindow() == p.Child("Button", "Close"); }));
         PostKey(p.Child("Button", "Close"), VK_TAB);
         ASSERT_TRUE(WaitFor([&] { return p.FocusedWindow() == p.Child("Button", "Button1"); }));
         PostKey(p.Child("Button", "Button1"), VK_SPACE);
     }},
    {"EndSession",
     [](const TProgram& p) {
         DWORD_PTR answer = 0;
         ASSERT_TRUE(::SendMessageTimeoutA(p.AppWindow(), WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, kWait, &answer));
         EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
         ::SendMessageTimeoutA(p.AppWindow(), WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, kWait, nullptr);
     }},
};

class Closing : public ::testing::TestWithParam<TCloseCase> {};

TEST_P(Closing, EndsWithOneShutdownWhileTheWindowExistsHiddenAndExitCodeZero) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    ASSERT_NE(program.AppWindow(), nullptr);
    EXPECT_EQ(program.Record(), kInstalled);
    GetParam().close(program);
    EXPECT_EQ(program.WaitForExit(), 0u);
    EXPECT_EQ(program.Record(), kShutDown);
}

INSTANTIATE_TEST_SUITE_P(Shell, Closing, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Closing, EscapePressesNeitherButton) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    PostKey(program.Log(), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return program.FocusedWindow() == program.Child("Button", "Close"); }));
    PostKey(program.Child("Button", "Close"), VK_ESCAPE);
    // The queue keeps its order: once this Tab has moved the focus, Esc has been handled.
    PostKey(program.Child("Button", "Close"), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return program.FocusedWindow() == program.Child("Button", "Button1"); }));
    EXPECT_EQ(program.Send({0, 10, "still", "running", "x"}), 0);
    EXPECT_FALSE(program.Exited());
    EXPECT_EQ(program.Record(), kInstalled);
}

TEST(Closing, NotificationsFromInsideTheLibraryCallsAreHandled) {
    TProgram program({"install,enable,uninstall"});
    ASSERT_NE(program.Main(), nullptr);
    const std::string installLine = "from-install/fake:ON_EVENT_EXECUTE(inside.exe)\\r\\n";
    const std::string enableLine = "from-enable/fake:ON_EVENT_EXECUTE(inside.exe)\\r\\n";
    const std::string uninstallLine = "from-uninstall/fake:ON_EVENT_EXECUTE(inside.exe)\\r\\n";
    EXPECT_EQ(program.LogText(), "from-install/fake:ON_EVENT_EXECUTE(inside.exe)\r\n");
    ::PostMessageA(program.Main(), WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(), 0u);
    EXPECT_EQ(program.Record(),
              (std::vector<std::string>{
                  "TamoInstall exists=1 visible=0 reserved=0", "send install reply=0 log=" + installLine,
                  "TamoEnable exists=1 visible=0 enable=0", "send enable reply=0 log=" + installLine + enableLine,
                  "TamoUninstall exists=1 visible=0",
                  "send uninstall reply=0 log=" + installLine + enableLine + uninstallLine}));
}

}  // namespace
}  // namespace shell
