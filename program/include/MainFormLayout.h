#pragma once
// The stored layout of the main window, in pixels as designed at 96 pixels per inch.
#include "Controls.h"
#include "Form.h"

struct TControlLayout {
    win::TBounds Bounds;
    const char* Caption;
};

constexpr win::TFormLayout kMainFormLayout{"MainForm", 172, 387, 898, 370, "MS Sans Serif", -11, 96, 13};

// In creation order, which is also the tab order of those that take the focus.
constexpr TControlLayout kLabel1Layout{{54, 12, 291, 13}, "Label1"};  // AutoSize replaces the size
constexpr TControlLayout kLogLayout{{0, 72, 886, 267}, ""};
constexpr TControlLayout kBtnCloseLayout{{832, 2, 53, 29}, "Close"};  // Left follows the resize rule
constexpr TControlLayout kButton1Layout{{422, 14, 75, 25}, "Button1"};
