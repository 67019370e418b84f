#pragma once
// The wall clock as the journal's lines and file names count it.
#include <cstdint>

namespace tamo {

// Now, in UTC: milliseconds since 1970.
std::int64_t UtcNowMs();

}  // namespace tamo
