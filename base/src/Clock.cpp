#include "tamo/base/Clock.h"

#include <windows.h>

namespace tamo {

std::int64_t UtcNowMs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;  // 1601 to 1970
}

}  // namespace tamo
