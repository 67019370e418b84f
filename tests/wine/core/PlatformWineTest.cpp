// The platform layer over the real window system: the binding of windows to their objects, the form's
// own controls told from other windows, and creation failures raised as errors.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "Controls.h"
#include "Form.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Text.h"
#include "tamo/base/WindowBinding.h"

namespace {

// ---- the binding

class TBound {
public:
    static TBound* ObjectOfCreate(const CREATESTRUCTA& create) { return static_cast<TBound*>(create.lpCreateParams); }
    void Attach(HWND window) { window_ = window; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_APP)
            return ++calls_;
        return ::DefWindowProcA(window_, message, wParam, lParam);
    }
    void Detach() {
        window_ = nullptr;
        ++detached_;
    }

    HWND window_ = nullptr;
    int calls_ = 0;
    int detached_ = 0;
};

class TOtherBound : public TBound {
public:
    static TOtherBound* ObjectOfCreate(const CREATESTRUCTA& create) {
        return static_cast<TOtherBound*>(create.lpCreateParams);
    }
};

template <typename T>
tamo::TUniqueWindow MakeBound(const char* className, T& object) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (!::GetClassInfoExA(::GetModuleHandleA(nullptr), className, &windowClass)) {
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &tamo::TWindowBinding<T>::Procedure;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = className;
        ::RegisterClassExA(&windowClass);
    }
    return tamo::TUniqueWindow(::CreateWindowExA(0, className, "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                                 ::GetModuleHandleA(nullptr), &object));
}

TEST(WindowBinding, FindsItsObjectAndNothingForAnyOtherWindow) {
    TBound bound;
    TOtherBound other;
    tamo::TUniqueWindow window = MakeBound("PlatformTestBound", bound);
    tamo::TUniqueWindow otherWindow = MakeBound("PlatformTestOtherBound", other);
    ASSERT_TRUE(window);
    ASSERT_TRUE(otherWindow);
    EXPECT_EQ(bound.window_, window.Get());
    EXPECT_EQ(tamo::TWindowBinding<TBound>::ObjectOf(window.Get()), &bound);
    EXPECT_EQ(::SendMessageA(window.Get(), WM_APP, 0, 0), 1);

    // A window of another class, even one whose user data and extra bytes point at our object.
    tamo::TUniqueWindow foreign(::CreateWindowExA(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                                  ::GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(foreign);
    ::SetWindowLongPtrA(foreign.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&bound));
    EXPECT_EQ(tamo::TWindowBinding<TBound>::ObjectOf(foreign.Get()), nullptr);
    EXPECT_EQ(tamo::TWindowBinding<TBound>::ObjectOf(otherWindow.Get()), nullptr);
    EXPECT_EQ(tamo::TWindowBinding<TBound>::ObjectOf(nullptr), nullptr);

    // What is written into the window itself changes nothing.
    ::SetWindowLongPtrA(window.Get(), GWLP_USERDATA, 0x41414141);
    EXPECT_EQ(::SendMessageA(window.Get(), WM_APP, 0, 0), 2);

    window.Reset();
    EXPECT_EQ(bound.window_, nullptr);
    EXPECT_EQ(bound.detached_, 1);
}

TEST(WindowBinding, CreationAndDestructionMessagesFromAnotherThreadAreIgnored) {
    TBound bound;
    TBound intruder;
    tamo::TUniqueWindow window = MakeBound("PlatformTestBound", bound);
    ASSERT_TRUE(window);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        CREATESTRUCTA create{};
        create.lpCreateParams = &intruder;
        for (UINT message : {WM_NCDESTROY, WM_DESTROY, WM_NCCREATE, WM_CREATE})
            ::SendMessageA(window.Get(), message, 0, reinterpret_cast<LPARAM>(&create));
        done = true;
    });
    // The sends are delivered while this thread retrieves messages.
    const DWORD start = ::GetTickCount();
    while (!done && ::GetTickCount() - start < 5000) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
        MSG message;
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    }
    ASSERT_TRUE(done);
    sender.join();
    EXPECT_EQ(bound.detached_, 0);
    EXPECT_EQ(intruder.window_, nullptr);
    EXPECT_EQ(tamo::TWindowBinding<TBound>::ObjectOf(window.Get()), &bound);
    EXPECT_EQ(::SendMessageA(window.Get(), WM_APP, 0, 0), 1);
}

// ---- the form

class TTestHost final : public win::IFormHost {
public:
    HWND OwnerWindow() const override { return nullptr; }
    bool IsMainForm(const win::TForm&) const override { return false; }
    void Terminate() override { ++terminated; }
    void HandleException() noexcept override {
        try {
            throw;
        } catch (const std::exception& error) {
            errors += error.what();
        } catch (...) {
            errors += "?";
        }
    }

    int terminated = 0;
    std::string errors;
};

constexpr win::TFormLayout kLayout{"PlatformTestForm", 10, 10, 300, 200, "MS Sans Serif", -11, 96, 13};

class TTestForm final : public win::TForm {
public:
    TTestForm(win::IFormHost& host, const char* windowClass) : TForm(host, windowClass) {
        LoadLayout(kLayout);
        Button.SetCaption("Button");
        Button.SetBounds({10, 10, 75, 25});
        Button.OnClick = [this](win::TObject*) { ++clicks; };
        AddControl(Button);
    }

    win::TButton Button;
    int clicks = 0;
};

TEST(Form, ACommandCountsOnlyFromAControlThatTheFormMade) {
    TTestHost host;
    TTestForm form(host, "PlatformTestForm");
    ASSERT_NE(form.Handle(), nullptr);
    ASSERT_NE(form.Button.Handle(), nullptr);

    // Another button, not the form's, and a static whose user data points at the form's button.
    win::TButton stranger;
    stranger.OnClick = [&](win::TObject*) { ++form.clicks; };
    stranger.CreateHandle(form.Handle(), 999);
    tamo::TUniqueWindow lookalike(::CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 1, 1, form.Handle(), nullptr,
                                                    ::GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(lookalike);
    ::SetWindowLongPtrA(lookalike.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form.Button));

    struct TCase {
        const char* name;
        HWND control;
        int clicks;
    };
    const TCase cases[] = {
        {"a window that is not the form's control", lookalike.Get(), 0},
        {"a button the form did not make", stranger.Handle(), 0},
        {"no window", nullptr, 0},
        {"a window handle that is no window", reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234)), 0},
        {"the form's own button", form.Button.Handle(), 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        form.clicks = 0;
        EXPECT_EQ(form.FindControl(c.control) != nullptr, c.clicks == 1);
        ::SendMessageA(form.Handle(), WM_COMMAND, MAKEWPARAM(100, BN_CLICKED), reinterpret_cast<LPARAM>(c.control));
        EXPECT_EQ(form.clicks, c.clicks);
    }
    EXPECT_EQ(host.errors, "");
    stranger.HandleDestroyed();              // destroyed with the form
    static_cast<void>(lookalike.Release());  // destroyed with the form
    form.BeforeDestruction();
}

// A control that answers WM_GETDLGCODE with what the test sets.
LRESULT g_dialogCode = 0;
LRESULT CALLBACK AskedControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETDLGCODE)
        return g_dialogCode;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

class TKeyForm final : public win::TForm {
public:
    explicit TKeyForm(win::IFormHost& host) : TForm(host, "PlatformTestKeyForm") {
        LoadLayout(kLayout);
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &AskedControlProc;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "PlatformTestAsked";
        ::RegisterClassA(&windowClass);
        AddControl([this](HWND parent, int id) {
            asked = ::CreateWindowExA(0, "PlatformTestAsked", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 40, 50, 20,
                                      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                      ::GetModuleHandleA(nullptr), nullptr);
        });
        Button.SetCaption("Button");
        Button.SetBounds({10, 10, 75, 25});
        Button.OnClick = [this](win::TObject*) { ++clicks; };
        AddControl(Button);
    }

    HWND asked = nullptr;
    win::TButton Button;
    int clicks = 0;
};

MSG KeyDown(HWND window, WPARAM key) {
    MSG message{};
    message.hwnd = window;
    message.message = WM_KEYDOWN;
    message.wParam = key;
    return message;
}

TEST(Form, TabAndEnterAskTheFocusedControlFirst) {
    TTestHost host;
    TKeyForm form(host);
    form.Show(SW_SHOWNORMAL);
    ASSERT_NE(form.asked, nullptr);
    struct TCase {
        const char* name;
        LRESULT code;
        WPARAM key;
        bool used;        // the form took the key
        bool focusMoves;  // to the button
    };
    const TCase cases[] = {
        {"Tab, the control wants nothing", 0, VK_TAB, true, true},
        {"Tab, the control wants Tab", DLGC_WANTTAB, VK_TAB, false, false},
        {"Tab, the control wants every key", DLGC_WANTALLKEYS, VK_TAB, false, false},
        {"Enter, the control wants that message", DLGC_WANTMESSAGE, VK_RETURN, false, false},
        {"Enter, the control wants nothing: no default button", 0, VK_RETURN, false, false},
        {"Escape is never the form's", 0, VK_ESCAPE, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_dialogCode = c.code;
        ::SetFocus(form.asked);
        ASSERT_EQ(::GetFocus(), form.asked);
        EXPECT_EQ(form.PreTranslateMessage(KeyDown(form.asked, c.key)), c.used);
        EXPECT_EQ(::GetFocus() == form.Button.Handle(), c.focusMoves);
    }
    EXPECT_EQ(form.clicks, 0);
    // Enter on the focused push button presses it; the button's own answer says it is one.
    ::SetFocus(form.Button.Handle());
    EXPECT_TRUE(form.PreTranslateMessage(KeyDown(form.Button.Handle(), VK_RETURN)));
    EXPECT_EQ(form.clicks, 1);
    // A key for a window outside the form is not the form's.
    EXPECT_FALSE(form.PreTranslateMessage(KeyDown(::GetDesktopWindow(), VK_TAB)));
    EXPECT_EQ(host.errors, "");
    form.BeforeDestruction();
}

BOOL CALLBACK CountChild(HWND, LPARAM counted) {
    ++*reinterpret_cast<int*>(counted);
    return TRUE;
}

BOOL CALLBACK CountWithChildren(HWND window, LPARAM counted) {
    ++*reinterpret_cast<int*>(counted);
    ::EnumChildWindows(window, &CountChild, counted);
    return TRUE;
}

// The windows of this thread, top-level ones and their children.
int ThreadWindowCount() {
    int count = 0;
    ::EnumThreadWindows(::GetCurrentThreadId(), &CountWithChildren, reinterpret_cast<LPARAM>(&count));
    return count;
}

TEST(Form, AWindowClassThatCannotBeHadIsRaisedAsAnError) {
    TTestHost host;
    // A class of that name exists already with a procedure of its own: the form's window cannot be made.
    TTestForm form(host, "BUTTON");
    const int windowsBefore = ThreadWindowCount();
    // Asked again, the form tries again rather than handing out a window it never had.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            form.Handle();
            FAIL() << "no error raised";
        } catch (const tamo::EOSError& error) {
            EXPECT_NE(std::string(error.what()).find("Error creating window class"), std::string::npos) << error.what();
        }
    }
    // No window was made, neither the form's nor its button's.
    EXPECT_EQ(ThreadWindowCount(), windowsBefore);
    EXPECT_EQ(form.Button.Handle(), nullptr);
    EXPECT_EQ(form.ClientWidth(), 0);
}

TEST(Win32ErrorText, NamesTheCodeAndTheSystemsText) {
    const std::string text = tamo::Win32ErrorText(ERROR_ACCESS_DENIED);
    EXPECT_EQ(text.rfind("Win32 error 5", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Win32 error 5: ").size()) << text;
    EXPECT_NE(text.back(), '\n');
    const tamo::EOSError error("Opening", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.Code(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(std::string(error.what()).rfind("Opening: Win32 error 2", 0), 0u) << error.what();
}

// An owner closing on a failed call's way out leaves that call's error, even when the close itself
// fails (a value that is no handle: CloseHandle says ERROR_INVALID_HANDLE).
TEST(HandleOwner, ClosingKeepsTheThreadsLastError) {
    struct TCase {
        const char* name;
        HANDLE handle;
    };
    const TCase cases[] = {
        {"a handle that closes", ::CreateEventA(nullptr, TRUE, FALSE, nullptr)},
        {"a value that is no handle", reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7FFC))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.handle, nullptr);
        tamo::TUniqueKernelHandle owner(c.handle);
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        owner.Reset();
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(owner);
    }
}

TEST(HandleOwner, AMappedViewIsUnmappedWhenItsOwnerGoes) {
    tamo::TUniqueKernelHandle section(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
    ASSERT_TRUE(section);
    void* address = nullptr;
    {
        tamo::TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_TRUE(view);
        address = view.Get();
        static_cast<char*>(address)[0] = 1;
    }
    MEMORY_BASIC_INFORMATION region{};
    ASSERT_NE(::VirtualQuery(address, &region, sizeof region), 0u);
    EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE));
}

TEST(Text, ConvertsBetweenTheCodePageUtf16AndUtf8) {
    EXPECT_EQ(tamo::Narrow(L"C:\\x.txt"), "C:\\x.txt");
    EXPECT_EQ(tamo::Narrow(L"abcdef", 3), "abc");
    EXPECT_EQ(tamo::Narrow(nullptr), "");
    EXPECT_EQ(tamo::Narrow(nullptr, 4), "");
    EXPECT_EQ(tamo::Widen("C:\\x"), L"C:\\x");
    EXPECT_EQ(tamo::Widen(""), L"");
    EXPECT_EQ(tamo::Utf8OfWide(L"Caf\u00E9"), "Caf\xC3\xA9");
    // The test prefix's code page is 1252: 0xE9 is e with an acute accent.
    EXPECT_EQ(tamo::Utf8OfCodePageText("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(tamo::Utf8OfCodePageText(""), "");
}

}  // namespace
