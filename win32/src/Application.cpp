#include "Application.h"

#include <cctype>
#include <exception>

#include "tamo/base/ErrorText.h"

namespace win {

TApplication Application;

namespace {

constexpr char kWindowClass[] = "TApplication";

std::string TitleFromModule() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path);
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const auto dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

// The windows that a modal box takes the input from, given back afterwards.
class TDisabledWindows {
public:
    TDisabledWindows() {
        ::EnumThreadWindows(::GetCurrentThreadId(), &TDisabledWindows::Disable, reinterpret_cast<LPARAM>(this));
    }
    ~TDisabledWindows() {
        for (HWND window : windows_) {
            if (::IsWindow(window))
                ::EnableWindow(window, TRUE);
        }
    }
    TDisabledWindows(const TDisabledWindows&) = delete;
    TDisabledWindows& operator=(const TDisabledWindows&) = delete;

private:
    static BOOL CALLBACK Disable(HWND window, LPARAM self) {
        if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
            try {
                reinterpret_cast<TDisabledWindows*>(self)->windows_.push_back(window);
            } catch (...) {
                return FALSE;
            }
            ::EnableWindow(window, FALSE);
        }
        return TRUE;
    }

    std::vector<HWND> windows_;  // borrowed
};

}  // namespace

TApplication::TApplication() : title_(TitleFromModule()) {
    // Before any of the program's code: a window that cannot be made is reported, and the program
    // goes on without it (the main window is then owned by nobody).
    try {
        CreateHandle();
    } catch (...) {
        HandleException();
    }
}

TApplication::~TApplication() = default;

void TApplication::CreateHandle() {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &TBinding::Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconA(instance, "MAINICON");
    windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClass;
    if (!::RegisterClassExA(&windowClass))
        tamo::RaiseLastOSError("Error creating window class");
    // Zero size in the middle of the screen: message boxes owned by it come up centred. WM_NCCREATE
    // binds the window to this object.
    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX;
    const HWND window = ::CreateWindowExA(0, kWindowClass, title_.c_str(), style, ::GetSystemMetrics(SM_CXSCREEN) / 2,
                                          ::GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr, instance, this);
    if (window == nullptr || window != window_.Get())
        tamo::RaiseLastOSError("Error creating window");
}

LRESULT TApplication::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    try {
        return HandleMessage(msg, wParam, lParam);
    } catch (...) {
        HandleException();
        return 0;
    }
}

LRESULT TApplication::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: return OnClose(), 0;
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION: return OnEndSession(wParam != FALSE), 0;
        case WM_SYSCOMMAND: return OnSysCommand(static_cast<UINT>(wParam), lParam);
        default: return ::DefWindowProcA(window_.Get(), message, wParam, lParam);
    }
}

void TApplication::OnClose() {
    if (mainForm_ != nullptr)
        mainForm_->Close();
}

void TApplication::OnEndSession(bool ending) {
    if (ending)
        terminated_ = true;
}

LRESULT TApplication::OnSysCommand(UINT command, LPARAM lParam) {
    // A minimised start: the main form shows once the application's window is restored.
    const bool showMainForm = (command & 0xFFF0) == SC_RESTORE && mainFormPending_ && mainForm_ != nullptr;
    const LRESULT result = ::DefWindowProcA(window_.Get(), WM_SYSCOMMAND, command, lParam);
    if (showMainForm) {
        mainFormPending_ = false;
        mainForm_->Show(SW_SHOWNORMAL);
    }
    return result;
}

void TApplication::AddForm(TForm* form) {
    std::unique_ptr<TForm> owned(form);
    forms_.push_back(std::move(owned));
    if (mainForm_ == nullptr) {
        mainForm_ = form;
        form->Handle();  // exists already when OnCreate asked for it
    }
}

int TApplication::StartupShowCommand() {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
}

void TApplication::Minimize() {
    ::ShowWindow(window_.Get(), SW_SHOWMINNOACTIVE);
    mainFormPending_ = true;
}

bool TApplication::PreTranslateMessage(const MSG& message) {
    // A window's creation and destruction messages are the system's to send, never posted: one in
    // the queue came from another program.
    if (tamo::TWindowBinding<TApplication>::IsLifecycleMessage(message.message))
        return true;
    for (const std::unique_ptr<TForm>& form : forms_) {
        if (form->PreTranslateMessage(message))
            return true;
    }
    return false;
}

void TApplication::Run() {
    if (mainForm_ != nullptr) {
        const int showCommand = StartupShowCommand();
        if (showCommand == SW_SHOWMINNOACTIVE) {
            Minimize();
        } else {
            // The application's window carries the taskbar entry; at zero size nothing of it shows.
            ::ShowWindow(window_.Get(), SW_SHOWNOACTIVATE);
            mainForm_->Show(showCommand == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        }
    }
    // PeekMessage rather than GetMessage: a sent WM_ENDSESSION sets the stop flag without posting.
    MSG message{};
    while (!terminated_) {
        if (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                terminated_ = true;
                break;
            }
            if (PreTranslateMessage(message))
                continue;
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        } else if (!terminated_) {
            ::WaitMessage();
        }
    }
}

void TApplication::Terminate() {
    ::PostQuitMessage(0);
}

void TApplication::DestroyComponents() {
    while (!forms_.empty()) {
        std::unique_ptr<TForm> form = std::move(forms_.back());
        forms_.pop_back();
        form->BeforeDestruction();
        if (form.get() == mainForm_)
            mainForm_ = nullptr;
    }
}

int TApplication::MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) {
    const std::string textZ(text);
    const std::string captionZ(caption);
    HWND active = ::GetActiveWindow();
    int answer = 0;
    {
        TDisabledWindows disabled;
        answer = ::MessageBoxA(window_.Get(), textZ.c_str(), captionZ.c_str(), style);
    }
    if (active != nullptr && ::IsWindow(active))
        ::SetActiveWindow(active);
    return answer;
}

void TApplication::ShowException(std::string_view message) noexcept {
    try {
        MessageBox(message, title_, MB_OK | MB_ICONERROR);
    } catch (...) {
        // Nothing left to show it with.
    }
}

void TApplication::HandleException() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        ShowException(error.what());
    } catch (...) {
        ShowException("An unknown error occurred");
    }
}

}  // namespace win
