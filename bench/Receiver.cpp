// The receivers: a window of the main window's layout that answers the notifications bare, through
// the log pane, or through the system's edit control, with the program's own registry calls.
#include <memory>

#include "Bench.h"
#include "EditMessages.h"
#include "LogPane.h"
#include "MainFormLayout.h"
#include "tamo/Notification.h"
#include "tamo/base/Win32Registry.h"
#include "tamo/base/WindowBinding.h"

namespace bench {
namespace {

class TNoPrompts final : public tamo::IPrompter {
public:
    int MessageBox(std::string_view, std::string_view, std::uint32_t) override { return tamo::kIdYes; }
};

class TReceiver {
public:
    explicit TReceiver(TReceiverKind kind) : kind_(kind) {}

    int Run(const char* title) {
        const HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &TBinding::Procedure;
        windowClass.hInstance = instance;
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = "LogBenchReceiver";
        RegisterClassA(&windowClass);
        const win::TFormLayout& form = kMainFormLayout;
        font_.Reset(CreateFontA(form.FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                form.FontName));
        CreateWindowExA(0, "LogBenchReceiver", title, WS_OVERLAPPEDWINDOW, form.Left, form.Top, form.Width, form.Height,
                        nullptr, nullptr, instance, this);
        if (!window_)
            return 1;
        const win::TBounds& log = kLogLayout.Bounds;
        if (kind_ == TReceiverKind::Pane) {
            if (!pane_.Create(window_.Get(), log.Left, log.Top, log.Width, log.Height, font_.Get()))
                return 1;
            log_ = &pane_;
        } else if (kind_ == TReceiverKind::Edit) {
            edit_ =
                CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
                                log.Left, log.Top, log.Width, log.Height, window_.Get(), nullptr, instance, nullptr);
            if (!edit_)
                return 1;
            SendMessageA(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), TRUE);
            SendMessageA(edit_, EM_LIMITTEXT, 0, 0);
            editLog_ = std::make_unique<win::TEditMessages>(edit_);
            log_ = editLog_.get();
        }
        ShowWindow(window_.Get(), SW_SHOWNOACTIVATE);
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        return 0;
    }

private:
    friend class tamo::TWindowBinding<TReceiver>;
    using TBinding = tamo::TWindowBinding<TReceiver>;
    static TReceiver* ObjectOfCreate(const CREATESTRUCTA& create) {
        return static_cast<TReceiver*>(create.lpCreateParams);
    }
    void Attach(HWND window) { window_.Reset(window); }
    void Detach() { static_cast<void>(window_.Release()); }  // the window is being destroyed already

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_COPYDATA: return OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
            case kPreload: return OnPreload(static_cast<std::size_t>(wParam));
            case WM_CLOSE: return PostQuitMessage(0), 0;
            default: return DefWindowProcA(window_.Get(), message, wParam, lParam);
        }
    }

    LRESULT OnCopyData(const COPYDATASTRUCT* data) {
        if (kind_ == TReceiverKind::Bare || !data)
            return 0;
        try {
            tamo::TNotificationHandler handler(*log_, registry_, prompts_);
            return handler.HandleCopyData({data->dwData, data->cbData, data->lpData});
        } catch (...) {
            return 0;
        }
    }

    LRESULT OnPreload(std::size_t lines) {
        const std::string line = FileLine();
        if (kind_ == TReceiverKind::Pane) {
            for (std::size_t i = 0; i < lines; ++i) pane_.AppendLine(line);
        } else if (kind_ == TReceiverKind::Edit) {
            // Appending one by one would take hours at these sizes: the same text in one piece.
            std::string text;
            text.reserve(lines * (line.size() + 2));
            for (std::size_t i = 0; i < lines; ++i) text.append(line).append("\r\n");
            SendMessageA(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            const int end = static_cast<int>(text.size());
            SendMessageA(edit_, EM_SETSEL, end, end);
            SendMessageA(edit_, EM_SCROLLCARET, 0, 0);
        }
        return static_cast<LRESULT>(lines * (line.size() + 2));
    }

    TReceiverKind kind_;
    tamo::TUniqueFont font_;  // declared before the windows that show it
    tamo::TUniqueWindow window_;
    HWND edit_ = nullptr;  // a child of window_, destroyed with it
    win::TLogPane pane_;
    std::unique_ptr<win::TEditMessages> editLog_;
    tamo::ILogPane* log_ = nullptr;
    tamo::TWin32RegistryApi registry_;
    TNoPrompts prompts_;
};

}  // namespace

int RunReceiver(TReceiverKind kind, const char* title) {
    TReceiver receiver(kind);
    return receiver.Run(title);
}

}  // namespace bench
