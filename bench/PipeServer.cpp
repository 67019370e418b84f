// The bare pipe: the broker's pipe and its reading thread, with nothing behind them. Made with the
// broker's own security, overlapped I/O and framing.
#include <thread>

#include "Bench.h"
#include "tamo/EventRecord.h"
#include "tamo/base/OverlappedIo.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerProtocol.h"

namespace bench {
namespace {

// The broker's hop without the program: a message-only window on the server's main thread that
// passes each record on as WM_COPYDATA to a second window of that thread, which answers 0 at once.
constexpr UINT kHop = WM_APP + 2;
HWND g_hopTarget = nullptr;  // the second window

LRESULT CALLBACK HopWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kHop: return SendMessageA(g_hopTarget, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd), lParam);
        case WM_COPYDATA: return 0;
        case WM_CLOSE: return PostQuitMessage(0), 0;
        default: return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// Overlapped, waited for together with an event that never comes, as the broker's thread does.
bool FinishPipeIo(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, HANDLE stop, DWORD& transferred) {
    DWORD error = 0;
    return tamo::FinishIo(pipe, overlapped, started, stop, transferred, error) == tamo::TIoResult::Done;
}

}  // namespace

// Serves one client on a thread of its own, answering every record with "delivered, 0", at once or,
// with `hop`, after the hop above; ends when the client goes away.
int RunPipeServer(const char* pipeName, bool hop) {
    tamo::TOwnerOnlySecurity security;
    std::string error;
    if (!security.Make(error))
        return 1;
    tamo::TUniqueWindow relay;
    tamo::TUniqueWindow target;
    if (hop) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &HopWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "LogBenchHop";
        RegisterClassA(&windowClass);
        relay.Reset(CreateWindowExA(0, "LogBenchHop", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                                    nullptr));
        target.Reset(CreateWindowExA(0, "LogBenchHop", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                                     nullptr));
        if (!relay || !target)
            return 1;
        g_hopTarget = target.Get();
    }
    const tamo::TUniqueKernelHandle pipe(
        CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security.Attributes()));
    if (!pipe)
        return 1;
    const tamo::TUniqueKernelHandle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const tamo::TUniqueKernelHandle ioDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioDone.Get();
    DWORD transferred = 0;
    if (!ConnectNamedPipe(pipe.Get(), &overlapped) && GetLastError() != ERROR_PIPE_CONNECTED &&
        !FinishPipeIo(pipe.Get(), overlapped, FALSE, stop.Get(), transferred))
        return 1;
    const HWND hopWindow = relay.Get();
    std::thread server([&] {
        tamo::TEventRecord record;
        COPYDATASTRUCT data{0, sizeof record, &record};
        for (;;) {
            ResetEvent(overlapped.hEvent);
            DWORD read = 0;
            const BOOL readStarted = ReadFile(pipe.Get(), &record, sizeof record, nullptr, &overlapped);
            if (!FinishPipeIo(pipe.Get(), overlapped, readStarted, stop.Get(), read) || read != sizeof record)
                break;
            if (hopWindow)
                SendMessageA(hopWindow, kHop, 0, reinterpret_cast<LPARAM>(&data));
            unsigned char reply[tamo::kBrokerReplySize];
            tamo::EncodeBrokerReply({tamo::bsDelivered, 0}, reply);
            ResetEvent(overlapped.hEvent);
            DWORD written = 0;
            const BOOL writeStarted = WriteFile(pipe.Get(), reply, sizeof reply, nullptr, &overlapped);
            if (!FinishPipeIo(pipe.Get(), overlapped, writeStarted, stop.Get(), written))
                break;
        }
        if (hopWindow)
            PostMessageA(hopWindow, WM_CLOSE, 0, 0);
    });
    if (hopWindow) {
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    }
    server.join();
    DisconnectNamedPipe(pipe.Get());
    return 0;
}

}  // namespace bench
