#pragma once
// The monitor's named sections of this user and session (the session's record, the settings in use):
// made new by the monitor alone and written by it, opened read-only by everyone else.
#include <windows.h>

#include <cstddef>
#include <string>

#include "tamo/base/Handles.h"

namespace tamo {

struct TSectionView {
    TUniqueKernelHandle Section;
    TMappedView View;  // null: none
};

// A new section of `bytes` under `name`, mapped for writing. None, with `error`, when it cannot be made
// or is there already: one found there is another program's, and is not written to (`taken` then, and
// for a name that holds an object of another kind or one this user may not open).
TSectionView CreateMonitorSection(const std::string& name, std::size_t bytes, SECURITY_ATTRIBUTES* security,
                                  std::string& error, bool& taken);
// The first `bytes` of an existing section, read-only; none when there is no such section.
TSectionView OpenMonitorSection(const std::string& name, std::size_t bytes);

}  // namespace tamo
