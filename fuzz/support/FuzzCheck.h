// A property that failed is a finding like a crash: print what broke and
// abort, so libFuzzer keeps the input and the replay test fails.
#ifndef LXFB_FUZZ_FUZZ_CHECK_H
#define LXFB_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                                \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, "  " __VA_ARGS__);                                               \
            std::fprintf(stderr, "\n");                                                           \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

#endif  // LXFB_FUZZ_FUZZ_CHECK_H
