// Every duration the engine defines (batch timer, back-off, Retry-After,
// group-commit window, stop bound) goes through scaled(), so tests can run
// them on a shorter clock. The factor comes from the test-only environment
// variable LXFB_ENGINE_TEST_TIME_SCALE, read at LX_FB_initEng.
#pragma once

#include <chrono>

namespace lxfb {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

void loadTimeScaleFromEnvironment();
double timeScale();
Millis scaled(Millis duration);

}  // namespace lxfb
