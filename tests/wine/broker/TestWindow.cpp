#include "TestWindow.h"

#include <cstring>

namespace tamo::testing {
namespace {
constexpr char kClassName[] = "TamoBrokerTestWindow";
}

TTestWindow::TTestWindow() : answer_([](const TEventRecord&) { return LRESULT{0}; }) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TTestWindow::WindowProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassExA(&windowClass);  // fails harmlessly when a previous test registered it
    ::CreateWindowExA(0, kClassName, "broker test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                      windowClass.hInstance, this);
}

TTestWindow::~TTestWindow() {
    if (window_)
        ::DestroyWindow(window_);
}

LRESULT TTestWindow::OnCopyData(const COPYDATASTRUCT& copyData) {
    TReceived received{copyData.dwData, copyData.cbData, {}};
    if (copyData.lpData && copyData.cbData <= sizeof(TEventRecord)) {
        const auto* bytes = static_cast<const unsigned char*>(copyData.lpData);
        received.Bytes.assign(bytes, bytes + copyData.cbData);
    }
    received_.push_back(received);
    if (copyData.cbData != sizeof(TEventRecord) || !copyData.lpData)
        return 0;
    TEventRecord record;
    std::memcpy(&record, copyData.lpData, sizeof record);
    return answer_(record);
}

LRESULT CALLBACK TTestWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TTestWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TTestWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case WM_COPYDATA: return self->OnCopyData(*reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        case WM_NCDESTROY:
            ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            self->window_ = nullptr;
            return 0;
        default: return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace tamo::testing
