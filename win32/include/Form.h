#pragma once
// A top-level window of the program: its layout, its window procedure with the error trap, the close
// operation, resize, focus, keyboard navigation and scrolling of the client area.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Controls.h"
#include "tamo/base/Handles.h"
#include "tamo/base/WindowBinding.h"

namespace win {

class TForm;

// What a form needs of the application that owns it.
class IFormHost {
public:
    // Owns the form's window: the window that holds the taskbar entry.
    virtual HWND OwnerWindow() const = 0;
    virtual bool IsMainForm(const TForm& form) const = 0;
    // Ends the message loop.
    virtual void Terminate() = 0;
    // The standard error box for the exception being handled; only inside a catch block.
    virtual void HandleException() noexcept = 0;

protected:
    ~IFormHost() = default;
};

// The stored values of a form, in pixels as designed at PixelsPerInch.
struct TFormLayout {
    const char* Caption;
    int Left;
    int Top;
    int Width;
    int Height;
    const char* FontName;
    int FontHeight;     // negative: character height without internal leading
    int PixelsPerInch;  // of the screen the layout was made on
    int TextHeight;     // height of "0" in the font when the layout was made
};

class TForm : public TObject {
public:
    TForm(IFormHost& host, std::string windowClass);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // The window, created (hidden) when it does not exist yet; raises EOSError when it cannot be made.
    HWND Handle();

    // The close operation: the main form ends the application instead of hiding.
    void Close();
    void Show(int showCommand);
    void Hide();

    // The first step of destruction: hidden, OnDestroy, then the window is destroyed.
    void BeforeDestruction();

    int ClientWidth() const;
    HFONT Font() const { return font_.Get(); }

    // The message loop's filter: Tab, Shift+Tab and Enter for the form's controls, each offered
    // first to the focused control (WM_GETDLGCODE); true when the form used the message.
    bool PreTranslateMessage(const MSG& message);
    // The control of this form whose window `window` is; null for every other window.
    TWinChild* FindControl(HWND window) const;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnResize;

protected:
    // Every message of the window, inside the error trap: a switch of one-line calls into cracked
    // handlers. A form of its own takes its messages first and passes the rest on to this one. When a
    // handler raises, the reply is 0.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The system's default window procedure.
    LRESULT DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam);

    // Reading the stored layout: the form's own values, the font and the scaling for this screen.
    void LoadLayout(const TFormLayout& layout);
    // A designed length scaled to this screen.
    int Scale(int designed) const { return ::MulDiv(designed, scaleNumerator_, scaleDenominator_); }
    // A child control made with the window, in z-order (and so tab order) of the calls. `create`
    // raises EOSError when the control cannot be made.
    void AddControl(TWinChild& control);
    void AddControl(std::function<void(HWND parent, int controlId)> create);
    // OnCreate, inside the error trap.
    void DoCreate();

private:
    friend class tamo::TWindowBinding<TForm>;
    using TBinding = tamo::TWindowBinding<TForm>;
    static TForm* ObjectOfCreate(const CREATESTRUCTA& create) { return static_cast<TForm*>(create.lpCreateParams); }
    void Attach(HWND window) { window_.Reset(window); }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    void Detach() { static_cast<void>(window_.Release()); }  // the window is being destroyed already

    void CreateHandle();
    void CreateControls();
    void DoDestroy();
    void DoResize();

    void OnSize(UINT state, int width, int height);
    void OnCommand(int id, HWND control, UINT code);
    void OnActivate(UINT state, HWND other, bool minimized);
    void OnSetFocus(HWND previous);
    void OnScroll(int bar, UINT code, int thumbPosition);

    // Shows each scroll bar while the client area is smaller than the controls need.
    void UpdateScrollBars();
    RECT ControlsExtent() const;
    void ScrollTo(int x, int y);
    void FocusControl();

    IFormHost& host_;
    std::string windowClass_;
    std::string caption_;
    TBounds bounds_;
    tamo::TUniqueFont font_;
    int scaleNumerator_ = 1;
    int scaleDenominator_ = 1;

    struct TChild {
        TWinChild* Control;                     // null for one made by Create
        std::function<void(HWND, int)> Create;  // for a window that is not a TWinChild
    };
    std::vector<TChild> children_;
    tamo::TUniqueWindow window_;
    HWND focused_ = nullptr;  // borrowed: the child that had the focus when the form was deactivated
    int clientWidth_ = 0;     // as last seen while not minimised
    int scrollX_ = 0;
    int scrollY_ = 0;
    bool updatingScrollBars_ = false;
    bool destroying_ = false;
};

}  // namespace win
