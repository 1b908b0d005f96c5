#include "stream_id.h"

#include <sys/random.h>

#include <cerrno>

namespace lxfb {

bool newStreamId(uint64_t* id) {
    // A zero draw is retried rather than patched: every other value stays
    // equally likely.
    for (int draws = 0; draws < 16; ++draws) {
        uint64_t value = 0;
        ssize_t got = 0;
        do {
            got = ::getrandom(&value, sizeof value, 0);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof value)) return false;
        if (value != 0) {
            *id = value;
            return true;
        }
    }
    return false;
}

}  // namespace lxfb
