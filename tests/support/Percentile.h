// A percentile of timing samples, for benchmarks that report tails.
#ifndef LX_TEST_PERCENTILE_H
#define LX_TEST_PERCENTILE_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace lxtest {

// The sample at fraction p (in [0, 1]) of `samples` (partly reordered); 0 when empty.
inline double percentile(std::vector<double>* samples, double p) {
    if (samples->empty()) return 0;
    const size_t at = std::min(samples->size() - 1,
                               static_cast<size_t>(p * static_cast<double>(samples->size())));
    std::nth_element(samples->begin(), samples->begin() + static_cast<long>(at), samples->end());
    return (*samples)[at];
}

}  // namespace lxtest

#endif  // LX_TEST_PERCENTILE_H
