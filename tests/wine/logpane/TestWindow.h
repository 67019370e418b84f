#pragma once
// A shown top-level window for the panes under test, and waits on conditions with a bound.
#include <windows.h>

#include <functional>
#include <string>

namespace tamo::testing {

// Handles the messages of this thread until done() holds or timeoutMs has passed; true when it held.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);
// Handles what is queued now.
void Pump();

class THostWindow {
public:
    THostWindow(int width, int height);
    ~THostWindow();
    THostWindow(const THostWindow&) = delete;
    THostWindow& operator=(const THostWindow&) = delete;
    HWND Handle() const { return hwnd_; }
    HFONT Font() const { return font_; }

private:
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;  // owned: the window's font, as the main window's "MS Sans Serif" 8 pt
};

std::string WindowText(HWND hwnd);

}  // namespace tamo::testing
