#pragma once
// The end of one overlapped operation, waited for together with a stop event.
#include <windows.h>

namespace tamo {

enum class TIoResult { Done, Failed, Stopped };

// `started` is what ReadFile, WriteFile or ConnectNamedPipe returned for `overlapped`. Waits up to
// waitMs for the operation or for `stop`, then (when graceMs > 0) up to graceMs more for the
// operation alone. When it does not end in time the operation is cancelled and its completion
// awaited, so that the buffer and `overlapped` are free when this returns.
TIoResult FinishIo(HANDLE file, OVERLAPPED& overlapped, BOOL started, HANDLE stop, DWORD& transferred, DWORD& error,
                   DWORD waitMs = INFINITE, DWORD graceMs = 0);

}  // namespace tamo
