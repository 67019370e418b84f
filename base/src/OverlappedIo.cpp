#include "tamo/base/OverlappedIo.h"

namespace tamo {

TIoResult FinishIo(HANDLE file, OVERLAPPED& overlapped, BOOL started, HANDLE stop, DWORD& transferred, DWORD& error,
                   DWORD waitMs, DWORD graceMs) {
    error = ERROR_SUCCESS;
    if (!started) {
        error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return TIoResult::Failed;
        const HANDLE events[] = {overlapped.hEvent, stop};
        DWORD wait = ::WaitForMultipleObjects(2, events, FALSE, waitMs);
        if (wait != WAIT_OBJECT_0 && graceMs > 0)
            wait = ::WaitForSingleObject(overlapped.hEvent, graceMs);
        if (wait != WAIT_OBJECT_0) {
            ::CancelIo(file);
            ::GetOverlappedResult(file, &overlapped, &transferred, TRUE);
            return TIoResult::Stopped;
        }
    }
    if (!::GetOverlappedResult(file, &overlapped, &transferred, FALSE)) {
        error = ::GetLastError();
        return TIoResult::Failed;
    }
    return TIoResult::Done;
}

}  // namespace tamo
