// What an answer of the server means for a batch, and how long to wait
// before trying a batch again.
#pragma once

#include "time_scale.h"

namespace lxfb {

enum class AnswerKind {
    kDelivered,  // 2xx: the server stored every record
    kRetry,      // 408, 429, 5xx, no answer at all, or anything unexpected
    kDrop,       // any other 4xx: the batch can never be accepted
};

AnswerKind classifyHttpStatus(long status);

constexpr Millis kFirstRetryDelay{1000};
constexpr Millis kMaxRetryDelay{300000};
// While no connection can be made at all (the server is down, not answering
// with an error), the retries stay this close together: a refused connection
// costs the server nothing, and the spool is drained within seconds of its
// return instead of after a back-off grown over the outage.
constexpr Millis kMaxUnreachableRetryDelay{5000};
constexpr long kMaxRetryAfterSeconds = 3600;

// Delay before attempt number `failures` + 1 after `failures` failures in a
// row: 1 s doubling up to 5 min, with "equal jitter" (between half and all of
// it) so that many machines do not come back in step. `unitRandom` is in
// [0, 1). A positive Retry-After from the server wins, capped at one hour.
// `ceiling` caps the doubling (kMaxUnreachableRetryDelay while the server
// cannot be reached). The result is unscaled.
Millis retryDelay(int failures, double unitRandom, long retryAfterSeconds,
                  Millis ceiling = kMaxRetryDelay);

}  // namespace lxfb
