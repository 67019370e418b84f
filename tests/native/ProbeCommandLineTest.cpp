#include <gtest/gtest.h>

#include "tamo/ProbeCommandLine.h"

namespace tamo {
namespace {

TEST(CommandLineTail, SkipsTheRunnerAndItsOptionsVerbatim) {
    struct TCase {
        const char* line;
        std::size_t count;
        const char* tail;
    };
    const TCase cases[] = {
        {"tamorun.exe cscript.exe //nologo a.vbs", 1, "cscript.exe //nologo a.vbs"},
        {"\"C:\\My Tools\\tamorun.exe\"  prog \"a  b\"", 1, "prog \"a  b\""},
        {"tamorun --deny-unwatched prog x", 2, "prog x"},
        {"tamorun \"--opt with blank\" prog", 2, "prog"},
        {"tamorun a\\\"b prog", 2, "prog"},        // escaped quote does not open a quoted part
        {"tamorun \"a\\\\\" prog", 2, "prog"},     // even backslashes, then a closing quote
        {"tamorun \"a\"\"b c\" prog", 2, "prog"},  // "" inside quotes
        {"C:\\dir\\x\\\"y z\" prog", 1, "prog"},   // the program name knows no escapes
        {"tamorun", 1, ""},
        {"tamorun   ", 1, ""},
        {"tamorun\tprog\targ", 1, "prog\targ"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommandLineTail(c.line, c.count), c.tail);
    }
}

}  // namespace
}  // namespace tamo
