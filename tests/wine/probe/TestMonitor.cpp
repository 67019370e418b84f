#include "TestMonitor.h"

#include "TAMO1.h"
#include "tamo/EventRecord.h"

namespace tamo::testing {
namespace {

constexpr UINT kDisableMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr char kClassName[] = "TamoProbeTestMonitor";

}  // namespace

TTestMonitor::TTestMonitor(TAnswerRule rule, int waitFor) : rule_(std::move(rule)), waitFor_(waitFor) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    readyChanged_.wait(lock, [this] { return ready_; });
}

TTestMonitor::~TTestMonitor() {
    Close();
}

void TTestMonitor::Close() {
    if (!thread_.joinable())
        return;
    if (window_)
        ::PostMessageA(window_, kQuitMessage, 0, 0);
    thread_.join();
}

std::size_t TTestMonitor::EventCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

void TTestMonitor::DisableReporting() {
    ::SendMessageA(window_, kDisableMessage, 0, 0);
}

std::vector<TRecordedEvent> TTestMonitor::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

void TTestMonitor::Run() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassA(&windowClass);  // fails harmlessly when an earlier monitor registered it
    HWND window = ::CreateWindowExA(0, kClassName, "TamoProbe test monitor", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                    nullptr, windowClass.hInstance, this);
    const bool installed = window && TamoInstall(window, waitFor_) != 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = window;
        installed_ = installed;
        ready_ = true;
    }
    readyChanged_.notify_all();
    if (!window)
        return;
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == window && message.message == kQuitMessage)
            break;
        ::DispatchMessageA(&message);
    }
    TamoEnable(0);
    TamoUninstall();
    ::DestroyWindow(window);
}

LRESULT TTestMonitor::OnCopyData(const COPYDATASTRUCT* data) {
    if (!data || data->dwData != 0)
        return 0;
    const auto view = DecodeEventRecord(data->lpData, data->cbData);
    if (!view)
        return 0;
    TRecordedEvent event{view->EventWord & kEventCodeMask, view->EventWord & kAccessKindMask,
                         std::string(view->Subject), std::string(view->Context), std::string(view->Target)};
    const int reply = rule_ ? rule_(event) : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    return reply;
}

LRESULT CALLBACK TTestMonitor::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TTestMonitor*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case WM_COPYDATA: return self->OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        case kDisableMessage: return TamoEnable(0);
        case WM_NCDESTROY: ::SetWindowLongPtrA(window, GWLP_USERDATA, 0); break;
        default: break;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace tamo::testing
