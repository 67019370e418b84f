#pragma once
// The figures benchmarks print of a series of timings.
#include <algorithm>
#include <vector>

namespace bench {

inline double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The value below which a share `p` (0 to 1) of the values lie; 0 for none.
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace bench
