#pragma once
// A stand-in for the monitor's window: it installs the real TAMO1.DLL broker for a window of its own on a
// thread of its own, records every notification and answers each with what the test's rule says.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamo::testing {

struct TRecordedEvent {
    std::uint32_t Code;
    std::uint32_t Access;
    std::string Subject;
    std::string Context;
    std::string Target;
};

using TAnswerRule = std::function<int(const TRecordedEvent&)>;

class TTestMonitor {
public:
    // `waitFor` goes to TamoInstall: by default the monitor decides every kind of event; 0 decides
    // object creation only, as the program's window does.
    explicit TTestMonitor(TAnswerRule rule, int waitFor = -1);
    ~TTestMonitor();
    TTestMonitor(const TTestMonitor&) = delete;
    TTestMonitor& operator=(const TTestMonitor&) = delete;

    // True once TamoInstall has made the broker listen.
    bool Installed() const { return installed_; }
    // Switches reporting off, as the window does before it closes.
    void DisableReporting();
    std::vector<TRecordedEvent> Events() const;
    std::size_t EventCount() const;
    // Switches reporting off, uninstalls and ends the monitor's thread; the events stay readable.
    void Close();

private:
    void Run();
    LRESULT OnCopyData(const COPYDATASTRUCT* data);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    TAnswerRule rule_;
    int waitFor_;
    std::thread thread_;
    HWND window_ = nullptr;
    bool installed_ = false;
    bool ready_ = false;
    mutable std::mutex mutex_;
    std::condition_variable readyChanged_;
    std::vector<TRecordedEvent> events_;
};

}  // namespace tamo::testing
