// Per-thread counters without a shared cache line: each thread gets one of
// kThreadStripes stripes for its lifetime (threads are spread over them in
// the order they first ask), so counters that many threads bump on every
// call cost each thread only a line of its own.
#pragma once

#include <cstddef>

namespace lxfb {

constexpr size_t kThreadStripes = 64;

// This thread's stripe, in [0, kThreadStripes).
size_t threadStripe();

}  // namespace lxfb
