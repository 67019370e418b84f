#pragma once
// Runs TamoWatch.exe in a folder of its own beside the recording TAMO1.DLL and drives it from here:
// notifications, the log read back, message boxes, closing.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace shell {

constexpr DWORD kWait = 10000;  // ms: bound of every wait

// Polls `condition` until it holds or `ms` have passed.
bool WaitFor(const std::function<bool()>& condition, DWORD ms = kWait);

struct TStartOptions {
    std::string send;          // TAMO_FAKE_SEND for the fake library
    int showCommand = -1;      // the start-up information's show command, -1 for none
    bool realLibrary = false;  // the real TAMO1.DLL with its broker instead of the recording one
};

// What one WM_COPYDATA carries, byte for byte: `bytes` is sent as lpData unless `nullData`, with
// cbData given apart so that it may claim more or fewer bytes than there are.
struct TRawNotification {
    std::uintptr_t dwData = 0;
    std::vector<unsigned char> bytes;
    std::uint32_t cbData = 0;
    bool nullData = false;
};

struct TNotification {
    std::uintptr_t dwData = 0;
    std::uint32_t eventWord = 0;
    std::string subject;
    std::string context;
    std::string target;
};

struct TBox {
    HWND window = nullptr;
    std::string caption;
    std::string text;
};

class TProgram {
public:
    explicit TProgram(const TStartOptions& options = {});
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    HWND Main() const { return main_; }
    HWND Child(const char* windowClass, const char* text) const;
    HWND Log() const { return Child("TamoLogPane", nullptr); }
    HWND AppWindow() const;
    DWORD ProcessId() const { return process_.dwProcessId; }
    DWORD ThreadId() const { return process_.dwThreadId; }

    std::string LogText() const;
    // The reply; fails the test when the program does not answer in time.
    LRESULT Send(const TNotification& notification) const;
    // Sends on a thread of its own, for notifications that open a box.
    std::future<LRESULT> SendAsync(const TNotification& notification) const;
    LRESULT SendRaw(const TRawNotification& notification) const;
    std::future<LRESULT> SendRawAsync(const TRawNotification& notification) const;

    // The first top-level dialog of the program with this caption, once it shows.
    TBox WaitForBox(const std::string& caption, HWND other = nullptr) const;
    std::vector<HWND> Boxes(const std::string& caption) const;

    // Exit code once the process ended; fails when it does not end in time.
    DWORD WaitForExit(DWORD ms = kWait);
    bool Exited() const;
    HANDLE Process() const { return process_.hProcess; }
    // The program's private bytes (its committed memory of its own).
    std::size_t PrivateBytes() const;
    // What the fake library recorded, one line per call.
    std::vector<std::string> Record() const;
    HWND FocusedWindow() const;

private:
    std::string folder_;
    std::string recordFile_;
    PROCESS_INFORMATION process_{};
    HWND main_ = nullptr;
};

std::string WindowText(HWND window);
RECT WindowRectOf(HWND window);
RECT ClientRectOf(HWND window);
// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child);
// One notification with eventWord and texts; an empty vector of lines joins to "".
std::string Lines(const std::vector<std::string>& lines);
// Answers a box with one of its buttons (IDYES, IDNO, IDOK).
void ClickBoxButton(const TBox& box, int buttonId);

// The real TAMO1.DLL with its broker instead of the recording one.
TStartOptions RealLibrary();
// Waits for the prompt and answers it No.
::testing::AssertionResult AnswerNo(const TProgram& program);
// Closes the main window as its user would; succeeds when the program then ends with 0 within `ms`.
::testing::AssertionResult ClosesCleanly(TProgram& program, DWORD ms = 20000);

}  // namespace shell
