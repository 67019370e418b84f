#pragma once
// The child controls of a form that the program's own layer provides: push button and static text.
// Each keeps its layout values until its window exists and reads them from the window afterwards.
#include <windows.h>

#include <functional>
#include <string>

#include "tamo/base/Handles.h"

namespace win {

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler; Sender is the object that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

class TWinChild : public TObject {
public:
    TWinChild() = default;
    TWinChild(const TWinChild&) = delete;
    TWinChild& operator=(const TWinChild&) = delete;

    // Makes the control's window under `parent`; raises EOSError when the system refuses.
    void CreateHandle(HWND parent, int controlId);
    // The parent destroyed the window with itself.
    void HandleDestroyed() { static_cast<void>(window_.Release()); }
    HWND Handle() const { return window_.Get(); }

    TBounds Bounds() const;
    void SetBounds(const TBounds& bounds);
    int Left() const { return Bounds().Left; }
    int Width() const { return Bounds().Width; }
    void SetLeft(int left);

    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string caption) { caption_ = std::move(caption); }

    // A WM_COMMAND notification from the control.
    virtual void Command(WORD /*code*/) {}

protected:
    virtual const char* WindowClass() const = 0;
    virtual DWORD WindowStyle() const = 0;

private:
    TBounds bounds_;
    std::string caption_;
    tamo::TUniqueWindow window_;
};

class TButton final : public TWinChild {
public:
    TNotifyEvent OnClick;

    void Click() {
        if (OnClick)
            OnClick(this);
    }
    void Command(WORD code) override;

protected:
    const char* WindowClass() const override { return "BUTTON"; }
    DWORD WindowStyle() const override { return WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON; }
};

class TLabel final : public TWinChild {
public:
    // AutoSize: the box takes the size of the caption in `font` (one line, no wrapping).
    void AdjustSize(HFONT font);

protected:
    const char* WindowClass() const override { return "STATIC"; }
    // Not SS_NOPREFIX: an "&" would mark a mnemonic.
    DWORD WindowStyle() const override { return WS_CHILD | WS_VISIBLE | SS_LEFT; }
};

}  // namespace win
