#pragma once
// The main window: the log pane, the two buttons that close it, the label, and the route of every
// notification from TAMO1.DLL into the log.
#include <windows.h>

#include <cstdint>

#include "Controls.h"
#include "Form.h"
#include "LogPane.h"

class TMainForm final : public win::TForm {
public:
    explicit TMainForm(win::IFormHost& host);

    win::TLogPane Log;
    win::TButton BtnClose;
    win::TLabel Label1;
    win::TButton Button1;

    void BtnCloseClick(win::TObject* Sender);
    void FormCreate(win::TObject* Sender);
    void FormDestroy(win::TObject* Sender);
    void FormResize(win::TObject* Sender);
    void Button1Click(win::TObject* Sender);

    // The reply to one WM_COPYDATA: 0, or 1 when the user refused an object creation.
    std::int32_t HandleCopyData(const COPYDATASTRUCT* data);

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void LoadLayout();
};

extern TMainForm* MainForm;
