/*
 * Runs the demo's steps in order under one product root. The first failure skips the remaining
 * steps and makes the exit code 1.
 */
#include <cstdio>
#include <string>

#include "DemoSteps.h"
#include "LxUtil.h"

int main() {
    const std::string root = demo::ChooseProductRoot();
    if (root.empty()) return 1;
    std::printf("product root   %s\n", root.c_str());
    std::printf("system         %s\n\n", LxGetOsVersion().c_str());

    const bool ok =
        demo::WriteAndReadSettings() && demo::WriteAndShowLogLine() && demo::EncipherAndDecipher();
    std::printf("\n%s\n", ok ? "all layers work" : "a step failed");
    return ok ? 0 : 1;
}
