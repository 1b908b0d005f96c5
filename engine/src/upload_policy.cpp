/*
 * Sorts HTTP statuses into delivered, retry or drop, and turns a failure count into a jittered,
 * capped wait.
 */
#include "upload_policy.h"

#include <algorithm>

namespace lxfb {

AnswerKind classifyHttpStatus(long status) {
    if (status >= 200 && status <= 299) return AnswerKind::kDelivered;
    if (status == 408 || status == 429) return AnswerKind::kRetry;
    if (status >= 400 && status <= 499) return AnswerKind::kDrop;
    return AnswerKind::kRetry;
}

Millis retryDelay(int failures, double unitRandom, long retryAfterSeconds, Millis cap) {
    // The server's own wait skips both the jitter and `cap`; only kMaxRetryAfterSeconds bounds it.
    if (retryAfterSeconds > 0)
        return Millis(std::min(retryAfterSeconds, kMaxRetryAfterSeconds) * 1000);
    Millis ceiling = kFirstRetryDelay;
    // Three failures double twice, to four times the first delay, unless the cap is reached
    // sooner.
    for (int i = 1; i < failures && ceiling < cap; ++i) ceiling *= 2;
    ceiling = std::min(ceiling, cap);
    const double unit = std::clamp(unitRandom, 0.0, 1.0);
    // Between half the ceiling and all of it: 1000 ms with a draw of 0.5 gives 750.
    return ceiling / 2 +
           Millis(static_cast<Millis::rep>(static_cast<double>(ceiling.count() / 2) * unit));
}

}  // namespace lxfb
