// A program that says that it has started (it sets the event named on its command line) and waits,
// importing nothing but what every program has.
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
