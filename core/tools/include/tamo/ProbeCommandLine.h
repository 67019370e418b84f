#pragma once
// Cutting a command line into "the runner's part" and "the watched program's part" without re-quoting:
// the program gets its arguments exactly as they were typed.
#include <cstddef>
#include <string_view>

namespace tamo {

// What is left of `commandLine` after its first `count` arguments and the blanks after them, split as
// the Microsoft C runtime splits a command line: the first argument (the program name) ends at a blank
// outside quotes with no backslash escapes; later ones honour backslashes before a quote and "" inside
// quotes.
std::string_view CommandLineTail(std::string_view commandLine, std::size_t count);

}  // namespace tamo
