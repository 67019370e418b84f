#pragma once
// The broker and its clients own kernel handles through the Win32 layer's one owner type.
#include "Handles.h"

namespace tamo::broker {

using TOwnedHandle = win::TUniqueKernelHandle;

}  // namespace tamo::broker
