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

    HWND Handle() const { return Window_; }
    // 0 for no objection, 1 for a window that refuses, or anything computed from the record.
    void AnswerWith(TAnswer answer) { Answer_ = std::move(answer); }
    const std::vector<TReceived>& Received() const { return Received_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnCopyData(const COPYDATASTRUCT& copyData);

    HWND Window_ = nullptr;
    TAnswer Answer_;
    std::vector<TReceived> Received_;
};

}  // namespace tamo::testing
