#include "MonitorClaim.h"

#include <optional>
#include <vector>

#include "tamo/base/ErrorText.h"
#include "tamo/base/Process.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerPipeName.h"

namespace tamo::monitor {
namespace {

// A monitor that has claimed the place starts its broker within moments; one that shows no window by
// then is not a monitor that can be handed over to.
constexpr DWORD kHolderWaitMs = 5000;
constexpr DWORD kPollMs = 20;
constexpr DWORD kPipeHolderWaitMs = 500;
constexpr char kBoxCaption[] = "TamoWatch";

bool ProcessAlive(DWORD processId) {
    TUniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // it exists, we may only not wait on it
    return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// The process that serves the pipe of that name, 0 when none can be told.
DWORD PipeHolder(const std::string& pipeName) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        TUniqueKernelHandle pipe(::CreateFileA(pipeName.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                               OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                               nullptr));
        ULONG processId = 0;
        if (pipe && ::GetNamedPipeServerProcessId(pipe.Get(), &processId))
            return processId;
        if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeA(pipeName.c_str(), kPipeHolderWaitMs))
            break;
    }
    return 0;
}

bool PipeNameTaken(const std::string& pipeName) {
    return ::WaitNamedPipeA(pipeName.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

void TellUser(HWND window, const std::string& text) {
    ::MessageBoxA(window, text.c_str(), kBoxCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Through the window's own close path, as if the user had closed it.
void AskToClose(HWND window) {
    ::PostMessageA(window, WM_CLOSE, 0, 0);
}

// The other monitor's window, or the box it has open (its owner's last active popup), restored if
// minimised.
void BringToFront(HWND window) {
    if (!::IsWindow(window))
        return;
    const HWND owner = ::GetWindow(window, GW_OWNER);
    if (owner && ::IsIconic(owner))
        ::PostMessageA(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
    if (::IsIconic(window))
        ::ShowWindowAsync(window, SW_RESTORE);
    HWND front = owner ? ::GetLastActivePopup(owner) : ::GetLastActivePopup(window);
    if (!front || front == owner || !::IsWindowVisible(front))
        front = window;
    ::SetForegroundWindow(front);
}

const char kNotWatching[] = "TamoWatch is not watching. ";
const char kEndAndRestart[] = "\n\nEnd that program, then start TamoWatch again.";

}  // namespace

std::unique_ptr<TMonitorClaim> TMonitorClaim::Take(HWND window) {
    std::unique_ptr<TMonitorClaim> claim(new TMonitorClaim(window));
    auto refuse = [&](const std::string& text) {
        claim->Release();
        TellUser(window, kNotWatching + text);
        AskToClose(window);
        return std::move(claim);
    };

    // This user and SYSTEM only, as for the pipe: another user can neither read nor change the record.
    std::string error;
    const std::optional<std::string> name = MonitorClaimName(error);
    TOwnerOnlySecurity security;
    if (!name || !security.Make(error))
        return refuse("The monitor's place cannot be claimed: " + error);
    claim->section_.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                               sizeof(TMonitorRecord), name->c_str()));
    if (!claim->section_) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ACCESS_DENIED)
            return refuse("A program of another user holds the name of this user's monitor (" + *name + ")." +
                          kEndAndRestart);
        return refuse("The monitor's place cannot be claimed: " + Win32ErrorText(code));
    }
    claim->view_.Reset(
        ::MapViewOfFile(claim->section_.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(TMonitorRecord)));
    if (!claim->view_)
        return refuse("The monitor's place cannot be claimed: " + Win32ErrorText(::GetLastError()));

    DWORD holder = 0;
    HWND holderWindow = nullptr;
    switch (claim->ClaimOrFindMonitor(holder, holderWindow)) {
        case TWaitResult::Claimed: claim->held_ = true; return claim;
        case TWaitResult::OtherMonitor:
            claim->Release();
            claim->otherMonitor_ = holderWindow;
            BringToFront(holderWindow);
            AskToClose(window);
            return claim;
        case TWaitResult::NotAMonitor: break;
    }
    return refuse("Another program of this user, " + DescribeProcess(holder) +
                  ", holds the monitor's place but shows no monitor window." + kEndAndRestart);
}

TMonitorClaim::TWaitResult TMonitorClaim::ClaimOrFindMonitor(DWORD& holder, HWND& holderWindow) {
    const LONG self = static_cast<LONG>(::GetCurrentProcessId());
    const DWORD start = ::GetTickCount();
    for (;;) {
        const LONG owner = Record()->owner;
        // A free place, or one whose holder has died without giving it up: the compare-exchange lets
        // exactly one claimant have it.
        if (owner == 0 || (owner != self && !ProcessAlive(static_cast<DWORD>(owner)))) {
            if (::InterlockedCompareExchange(&Record()->owner, self, owner) == owner) {
                ::InterlockedExchange(&Record()->state, static_cast<LONG>(TClaimState::Starting));
                Record()->window = reinterpret_cast<std::uintptr_t>(window_);
                ::MemoryBarrier();
                return TWaitResult::Claimed;
            }
            continue;
        }
        if (Record()->state == static_cast<LONG>(TClaimState::Listening)) {
            const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(Record()->window));
            DWORD windowProcess = 0;
            if (::IsWindow(window) && ::GetWindowThreadProcessId(window, &windowProcess) &&
                windowProcess == static_cast<DWORD>(owner)) {
                holderWindow = window;
                return TWaitResult::OtherMonitor;
            }
        }
        if (::GetTickCount() - start > kHolderWaitMs) {
            holder = static_cast<DWORD>(owner);
            return TWaitResult::NotAMonitor;
        }
        ::Sleep(kPollMs);
    }
}

void TMonitorClaim::Publish() {
    if (held_)
        ::InterlockedExchange(&Record()->state, static_cast<LONG>(TClaimState::Listening));
}

void TMonitorClaim::GiveUp() {
    std::string error;
    const std::optional<std::string> pipe = BrokerPipeName(error);
    std::string text = "The monitor could not be started.";
    if (pipe && PipeNameTaken(*pipe)) {
        const DWORD holder = PipeHolder(*pipe);
        text = "Another program, " + (holder ? DescribeProcess(holder) : std::string("which could not be told")) +
               ", holds the name of this user's monitor pipe (" + *pipe +
               "): the events meant for TamoWatch would go to it." + kEndAndRestart;
    }
    Refuse(text);
}

void TMonitorClaim::GiveUp(const std::string& reason) {
    Refuse(reason + kEndAndRestart);
}

void TMonitorClaim::Refuse(const std::string& text) {
    Release();
    TellUser(window_, kNotWatching + text);
    AskToClose(window_);
}

void TMonitorClaim::Release() {
    if (held_ && view_) {
        Record()->window = 0;
        ::InterlockedExchange(&Record()->state, static_cast<LONG>(TClaimState::Starting));
        ::InterlockedCompareExchange(&Record()->owner, 0, static_cast<LONG>(::GetCurrentProcessId()));
    }
    view_.Reset();
    section_.Reset();
    held_ = false;
}

TMonitorClaim::~TMonitorClaim() {
    Release();
    BringToFront(otherMonitor_);
}

}  // namespace tamo::monitor
