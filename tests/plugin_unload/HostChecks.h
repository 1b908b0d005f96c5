// What the stand-alone host programs share: checks that count failures
// instead of ending the program (a host must go on to unload and exit to show
// what it is testing), and the product root they all run the plug-in in.
#ifndef LXFB_TEST_HOST_CHECKS_H
#define LXFB_TEST_HOST_CHECKS_H

#include <cstdio>

#include "TestProductRoot.h"

namespace lxfbtest {

// Checks failed so far in this host process.
int& hostCheckFailures();

// A product root with a client certificate, a feedback server to deliver to,
// unchecked engine signatures and the recording engine installed.
void prepareHostRoot(TestProductRoot& root);

}  // namespace lxfbtest

#define CHECK(condition)                                                                       \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++::lxfbtest::hostCheckFailures();                                                 \
        }                                                                                      \
    } while (0)

#endif  // LXFB_TEST_HOST_CHECKS_H
