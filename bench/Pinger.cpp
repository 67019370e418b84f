// The third process: how long a plain message waits while the flood goes on.
#include <algorithm>
#include <cstdio>

#include "Bench.h"

namespace bench {

int RunPinger(HWND target, const char* stopName) {
    const tamo::TUniqueKernelHandle stop(OpenEventA(SYNCHRONIZE, FALSE, stopName));
    if (!stop)
        return 1;
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    double worst = 0;
    long answered = 0;
    long timedOut = 0;
    while (WaitForSingleObject(stop.Get(), 5) == WAIT_TIMEOUT) {
        DWORD_PTR result = 0;
        QueryPerformanceCounter(&before);
        const LRESULT ok = SendMessageTimeoutA(target, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
        QueryPerformanceCounter(&after);
        const double ms = 1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) / frequency.QuadPart;
        worst = std::max(worst, ms);
        ok ? ++answered : ++timedOut;
    }
    std::printf("%.3f %ld %ld\n", worst, answered, timedOut);
    std::fflush(stdout);
    return 0;
}

}  // namespace bench
