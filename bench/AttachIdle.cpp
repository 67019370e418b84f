// An idle program for the attach benchmark: it says that it has started and waits, importing nothing
// beyond what every program has, so that what the probe brings shows alone.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (ready) {
        ::SetEvent(ready);
        ::CloseHandle(ready);
    }
    ::Sleep(INFINITE);
    return 0;
}
