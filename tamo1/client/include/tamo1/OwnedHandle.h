#pragma once
// The broker's and its clients' name for the one owner of kernel handles.
#include "tamo/base/Handles.h"

namespace tamo::broker {

using TOwnedHandle = TUniqueKernelHandle;

}  // namespace tamo::broker
