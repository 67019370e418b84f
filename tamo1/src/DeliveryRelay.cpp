#include "DeliveryRelay.h"

#include "journal/JournalHook.h"
#include "tamo1/BrokerProtocol.h"

namespace tamo::broker {
namespace {

constexpr UINT kDeliverMessage = WM_APP + 1;
constexpr char kRelayClassName[] = "TamoWatchBrokerRelay";

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

bool RegisterRelayClass(HINSTANCE module, WNDPROC procedure) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kRelayClassName;
    if (::RegisterClassExA(&windowClass))
        return true;
    return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;  // a second install in the same process
}

}  // namespace

TDeliveryRelay* TDeliveryRelay::Create(HWND target) {
    const HINSTANCE module = ThisModule();
    if (!RegisterRelayClass(module, &TDeliveryRelay::WindowProc))
        return nullptr;
    auto* relay = new TDeliveryRelay(target);
    // WM_NCCREATE binds the object; the window belongs to the calling thread.
    ::CreateWindowExA(0, kRelayClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, relay);
    if (!relay->Window_) {
        delete relay;
        return nullptr;
    }
    return relay;
}

TDeliveryRelay::~TDeliveryRelay() {
    Destroy();
}

void TDeliveryRelay::Destroy() {
    if (Window_ && ::GetCurrentThreadId() == ThreadId_)
        ::DestroyWindow(Window_);  // WM_NCDESTROY clears Window_
}

void TDeliveryRelay::Deliver(TDelivery& delivery) const {
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG until = PausedUntil_;
        if (now >= until || ShuttingDown_ || !Enabled_)
            break;
        ::Sleep(static_cast<DWORD>(until - now));
    }
    const HWND window = Window_;
    if (window)
        ::SendMessageA(window, kDeliverMessage, 0, reinterpret_cast<LPARAM>(&delivery));
}

LRESULT TDeliveryRelay::OnDeliver(TDelivery& delivery) {
    if (ShuttingDown_) {
        delivery.Status = bsShuttingDown;
        delivery.Reply = 0;
        return 0;
    }
    if (!Enabled_) {
        delivery.Status = bsReportingOff;
        delivery.Reply = 0;
        return 0;
    }
    if (!::IsWindow(Target_)) {
        delivery.Status = bsShuttingDown;
        delivery.Reply = 0;
        return 0;
    }
    COPYDATASTRUCT copyData{0, sizeof delivery.Record, &delivery.Record};
    const ULONGLONG start = ::GetTickCount64();
    if (start >= LastEnd_ + kPauseMs)
        RunStart_ = start;
    const std::int64_t journalStart = journal::DeliveryStartMs();
    ++ActiveDepth_;
    const LRESULT reply =
        ::SendMessageA(Target_, WM_COPYDATA, reinterpret_cast<WPARAM>(Window_), reinterpret_cast<LPARAM>(&copyData));
    --ActiveDepth_;
    LastEnd_ = ::GetTickCount64();
    if (LastEnd_ - RunStart_ >= kRunMs)
        PausedUntil_ = LastEnd_ + kPauseMs;
    delivery.Status = bsDelivered;
    delivery.Reply = static_cast<std::int32_t>(reply);
    journal::RecordDelivery(delivery.Record, delivery.ProcessId, journalStart, true, delivery.Reply);
    return 0;
}

LRESULT CALLBACK TDeliveryRelay::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* relay = static_cast<TDeliveryRelay*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        relay->Window_ = window;
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(relay));
    }
    auto* relay = reinterpret_cast<TDeliveryRelay*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!relay)
        return ::DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case kDeliverMessage: return relay->OnDeliver(*reinterpret_cast<TDelivery*>(lParam));
        case WM_NCDESTROY:
            ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            relay->Window_ = nullptr;
            return 0;
        default: return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace tamo::broker
