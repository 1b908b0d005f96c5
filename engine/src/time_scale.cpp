/*
 * Holds one process-wide factor, 1.0 until the environment is read, and multiplies durations by
 * it.
 */
#include "time_scale.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace lxfb {
namespace {

std::atomic<double> g_scale{1.0};

}  // namespace

void loadTimeScaleFromEnvironment() {
    double scale = 1.0;
    if (const char* text = std::getenv("LXFB_ENGINE_TEST_TIME_SCALE")) {
        char* end = nullptr;
        double value = std::strtod(text, &end);
        // Only shortening is allowed, and never to nothing.
        if (end != text && *end == '\0' && std::isfinite(value) && value >= 0.0001 && value <= 1.0)
            scale = value;
    }
    // A missing or rejected value stores 1.0, replacing any earlier factor.
    g_scale.store(scale);
}

double timeScale() { return g_scale.load(); }

// Rounds to whole milliseconds, so a short wait can reach zero: 40 ms at 0.01 gives 0.
Millis scaled(Millis duration) {
    return Millis(static_cast<Millis::rep>(
        std::llround(static_cast<double>(duration.count()) * timeScale())));
}

}  // namespace lxfb
