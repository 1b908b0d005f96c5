/*
 * Prints the version line for a named tool and recognises the exact option --version, null being
 * no match.
 */
#include "tool_version.h"

#include <cstdio>
#include <cstring>

#include "lxfb_version.h"

namespace lx_tools {

void PrintVersion(const char* tool) {
    std::printf("%s (%s) %s\n", tool, LXFB_PRODUCT_NAME, LXFB_VERSION);
}

bool IsVersionOption(const char* argument) {
    return argument != nullptr && std::strcmp(argument, "--version") == 0;
}

}  // namespace lx_tools
