// An idle program for the attach benchmark: it says that it has started and waits, importing nothing
// beyond what every program has, so that what the probe brings shows alone. With --ended-thread it has
// started and ended one thread of its own first, as most programs have by the time they idle.
#include <windows.h>

#include <cstring>

namespace {

DWORD WINAPI Nothing(void*) {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    if (argc > 2 && std::strcmp(argv[2], "--ended-thread") == 0) {
        const HANDLE thread = ::CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
        if (thread) {
            ::WaitForSingleObject(thread, INFINITE);
            ::CloseHandle(thread);
        }
    }
    const HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (ready) {
        ::SetEvent(ready);
        ::CloseHandle(ready);
    }
    ::Sleep(INFINITE);
    return 0;
}
