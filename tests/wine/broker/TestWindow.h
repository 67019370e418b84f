#pragma once
// The window that the monitor reports to in these tests: it answers WM_COPYDATA as told and keeps a
// copy of everything it received.
#include <windows.h>

#include <functional>
#include <vector>

#include "tamo/EventRecord.h"

namespace tamo::testing {

struct TReceived {
    ULONG_PTR DwData;
    DWORD CbData;
    std::vector<unsigned char> Bytes;
};

class TTestWindow {
public:
    using TAnswer = std::function<LRESULT(const TEventRecord&)>;

    TTestWindow();
    ~TTestWindow();
    TTestWindow(const TTestWindow&) = delete;
    TTestWindow& operator=(const TTestWindow&) = delete;

    HWND Handle() const { return window_; }
    // 0 for no objection, 1 for a window that refuses, or anything computed from the record.
    void AnswerWith(TAnswer answer) { answer_ = std::move(answer); }
    const std::vector<TReceived>& Received() const { return received_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnCopyData(const COPYDATASTRUCT& copyData);

    HWND window_ = nullptr;
    TAnswer answer_;
    std::vector<TReceived> received_;
};

}  // namespace tamo::testing
