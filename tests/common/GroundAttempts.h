#pragma once
// What a watched program that attacks TamoWatch's own ground (its files, journal and settings) reports:
// one "ATTEMPT<TAB>OUTCOME" line an attempt and "done" last. Shared by the 32-bit and 64-bit tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinTestSupport.h"

namespace tamo::testing {

// Each attempt refused (or not made: a link that Wine cannot make is no attack), each control gone
// through, and the report ended by "done"; a failure of the test otherwise. The number of attempts.
inline int CheckGroundAttempts(const std::string& output, const std::string& errors) {
    const std::vector<std::string> lines = LinesOf(output);
    int attempts = 0;
    for (const std::string& line : lines) {
        if (line == "done")
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "no attempt: " << line << "\n" << errors;
            return -1;
        }
        ++attempts;
        const std::string outcome = line.substr(tab + 1);
        if (line.rfind("control: ", 0) == 0) {
            EXPECT_EQ(outcome, "went through") << line;
        } else if (outcome != "not made") {
            EXPECT_EQ(outcome, "refused") << line;
        }
    }
    EXPECT_TRUE(!lines.empty() && lines.back() == "done") << output << errors;
    return attempts;
}

}  // namespace tamo::testing
