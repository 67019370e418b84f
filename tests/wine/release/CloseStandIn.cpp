// The monitor's side of a close request, for setup's tests: it holds this user's monitor claim and
// serves the monitor's pipe, as TAMO1.DLL's broker does, and holds TAMO1.DLL beside it as the monitor
// holds its files; its window, of the main window's class, takes WM_CLOSE and stays. Arguments: MODE
// READY-FILE [MS], MODE being what it does with a close request:
//   close    answers that it closes, and ends MS milliseconds later
//   refuse   answers that it does not close for the asker, and runs on
//   stay     answers that it closes, and runs on (also with no arguments: a TamoWatch that does not close)
// It writes "ready" into READY-FILE once it listens.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tamo/base/Handles.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/BrokerProtocol.h"
#include "tamo/wire/MonitorClose.h"
#include "tamo/wire/MonitorIdentity.h"

namespace {

std::string Beside(const char* name) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

LRESULT CALLBACK StayingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE)
        return 0;  // asked to close, and staying
    return ::DefWindowProcA(window, message, wParam, lParam);
}

bool ShowStayingWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = StayingWindowProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TMainForm";
    return ::RegisterClassA(&windowClass) &&
           ::CreateWindowExA(0, "TMainForm", "MainForm", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                             nullptr, windowClass.hInstance, nullptr);
}

int Serve(const std::string& mode, const char* readyFile, DWORD closeAfterMs) {
    using namespace tamo;
    std::string error;
    const std::optional<std::string> claimName = MonitorClaimName(error);
    const std::optional<std::string> pipeName = BrokerPipeName(error);
    if (!claimName || !pipeName)
        return 3;
    const TUniqueKernelHandle claim(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                         sizeof(TMonitorRecord), claimName->c_str()));
    if (!claim || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return 4;
    const TMappedView view(::MapViewOfFile(claim.Get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!view)
        return 4;
    auto* record = static_cast<TMonitorRecord*>(view.Get());
    record->owner = static_cast<LONG>(::GetCurrentProcessId());
    record->state = static_cast<LONG>(TClaimState::Listening);
    // As the monitor holds its files: running and reading go on, replacing and deleting do not.
    const TUniqueKernelHandle library(::CreateFileA(Beside("TAMO1.DLL").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    TOwnerOnlySecurity security;
    if (!security.Make(error))
        return 5;
    const TUniqueKernelHandle pipe(
        ::CreateNamedPipeA(pipeName->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                           4096, 0, security.Attributes()));
    if (!pipe)
        return 6;
    if (readyFile) {
        const TUniqueKernelHandle ready(
            ::CreateFileA(readyFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ::WriteFile(ready.Get(), "ready", 5, &written, nullptr);
    }
    for (;;) {
        if (!::ConnectNamedPipe(pipe.Get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED)
            return 7;
        unsigned char request[64] = {};
        DWORD read = 0;
        const bool got = ::ReadFile(pipe.Get(), request, sizeof request, &read, nullptr) != FALSE;
        TBrokerReply reply{bsMalformed, 0};
        if (got && IsCloseRequest(request, read))
            reply.status = mode == "refuse" ? bsCloseRefused : bsDelivered;
        unsigned char bytes[kBrokerReplySize];
        EncodeBrokerReply(reply, bytes);
        DWORD written = 0;
        ::WriteFile(pipe.Get(), bytes, sizeof bytes, &written, nullptr);
        ::FlushFileBuffers(pipe.Get());
        ::DisconnectNamedPipe(pipe.Get());
        if (reply.status == bsDelivered && mode == "close") {
            ::Sleep(closeAfterMs);  // as the monitor takes a moment to switch off and write its journal
            return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "stay";
    const char* readyFile = argc > 2 ? argv[2] : nullptr;
    const DWORD closeAfterMs = argc > 3 ? static_cast<DWORD>(std::atoi(argv[3])) : 0;
    if (!ShowStayingWindow())
        return 2;
    // The pipe is served beside the window's thread; whatever ends the serving ends the program.
    std::thread([&] { ::ExitProcess(static_cast<UINT>(Serve(mode, readyFile, closeAfterMs))); }).detach();
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return 0;
}
