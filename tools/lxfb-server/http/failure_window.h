#ifndef LXFB_SERVER_FAILURE_WINDOW_H
#define LXFB_SERVER_FAILURE_WINDOW_H

#include <chrono>

namespace lxfb_server {

// The test switch --fail-status/--fail-for: a status answered instead of
// storing, from `start` for `length` (for ever when length is zero).
class FailureWindow {
public:
    using Clock = std::chrono::steady_clock;

    FailureWindow() = default;
    FailureWindow(int status, std::chrono::milliseconds length, Clock::time_point start)
        : status_(status), length_(length), start_(start) {}

    // The status to answer at `now`, or 0 to serve normally.
    int StatusAt(Clock::time_point now) const {
        if (status_ == 0) return 0;
        if (length_.count() == 0 || now - start_ < length_) return status_;
        return 0;
    }

private:
    int status_ = 0;
    std::chrono::milliseconds length_{0};
    Clock::time_point start_{};
};

}  // namespace lxfb_server

#endif
