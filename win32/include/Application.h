#pragma once
// The application object: one per process. Its own zero-size window owns the main window and every
// message box and holds the taskbar entry; it runs the message loop and shows the boxes.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Form.h"
#include "tamo/Notification.h"
#include "tamo/base/Handles.h"
#include "tamo/base/WindowBinding.h"

namespace win {

class TApplication final : public tamo::IPrompter, public IFormHost {
public:
    TApplication();
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    HWND Handle() const { return window_.Get(); }
    // The program file's name up to its first ".", all but the first character in lower case.
    const std::string& Title() const { return title_; }
    TForm* MainForm() const { return mainForm_; }

    // Makes a form owned by the application (T is constructed from the application as its host).
    // `reference` points to the instance before its construction runs, as the form's own handlers
    // expect; the first form becomes the main form.
    template <typename T>
    void CreateForm(T*& reference);

    // Shows the main form as the start-up information asks and runs the loop until WM_QUIT.
    void Run();
    void Terminate() override;
    // The shutdown of the forms, main form included: each hidden, OnDestroy, its window destroyed.
    void DestroyComponents();
    void DestroyHandle() { window_.Reset(); }

    // A modal box owned by the application's window. The thread's other windows take no input while
    // it is open and the active window is active again afterwards.
    int MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) override;
    // The standard error box: the message, the title as caption, OK and the stop icon.
    void ShowException(std::string_view message) noexcept;
    // For use inside a catch block: the error box for the exception being handled.
    void HandleException() noexcept override;

    // IFormHost
    HWND OwnerWindow() const override { return window_.Get(); }
    bool IsMainForm(const TForm& form) const override { return &form == mainForm_; }

private:
    friend class tamo::TWindowBinding<TApplication>;
    using TBinding = tamo::TWindowBinding<TApplication>;
    static TApplication* ObjectOfCreate(const CREATESTRUCTA& create) {
        return static_cast<TApplication*>(create.lpCreateParams);
    }
    void Attach(HWND window) { window_.Reset(window); }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    void Detach() { static_cast<void>(window_.Release()); }  // the window is being destroyed already

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnClose();
    void OnEndSession(bool ending);
    LRESULT OnSysCommand(UINT command, LPARAM lParam);
    void CreateHandle();
    // The filter chain of the loop: true when a form used the message.
    bool PreTranslateMessage(const MSG& message);
    void AddForm(TForm* form);
    void Minimize();
    static int StartupShowCommand();

    std::string title_;
    tamo::TUniqueWindow window_;
    TForm* mainForm_ = nullptr;  // borrowed from forms_
    std::vector<std::unique_ptr<TForm>> forms_;
    bool terminated_ = false;
    bool mainFormPending_ = false;  // minimised start: the main form shows on restore
};

extern TApplication Application;

template <typename T>
void TApplication::CreateForm(T*& reference) {
    void* storage = ::operator new(sizeof(T));
    reference = static_cast<T*>(storage);
    T* form = nullptr;
    try {
        form = new (storage) T(*this);
    } catch (...) {
        reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    AddForm(form);
}

}  // namespace win
