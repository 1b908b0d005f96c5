#include "durable_counter.h"

#include <algorithm>
#include <limits>

#include "errors.h"
#include "file_io.h"
#include "spool_frame.h"

namespace lxfb {

int DurableCounter::open(const std::string& dir, const std::string& name, uint64_t reserveStep,
                         std::unique_ptr<DurableCounter>* out) {
    std::string bytes;
    uint64_t first = 1;
    switch (readFileLimited(joinPath(dir, name), 64, &bytes)) {
    case ReadStatus::kMissing:
        break;
    case ReadStatus::kOk: {
        std::string payload;
        if (!openState(bytes, 8, &payload)) return kErrSpoolCorrupt;
        first = getLe64(payload.data());
        if (first == 0) return kErrSpoolCorrupt;
        break;
    }
    default:
        return kErrSpoolCorrupt;
    }
    out->reset(new DurableCounter(dir, name, reserveStep, first));
    return kOk;
}

DurableCounter::DurableCounter(std::string dir, std::string name, uint64_t step, uint64_t first)
    : dir_(std::move(dir)), name_(std::move(name)), step_(step), next_(first), reserved_(first) {}

bool DurableCounter::persist(uint64_t value) {
    std::string payload;
    putLe64(&payload, value);
    return replaceFileDurably(dir_, name_, sealState(payload));
}

int DurableCounter::reserveBeyond(uint64_t value) {
    if (value > std::numeric_limits<uint64_t>::max() - step_) return kErrInternal;
    const uint64_t limit = value + step_;
    if (!persist(limit)) return kErrDiskWrite;
    reserved_.store(limit);
    return kOk;
}

int DurableCounter::next(uint64_t* value) {
    // Never past the end of the range: wrapping to 0 would hand out again
    // the numbers of long ago.
    uint64_t number = next_.load();
    do {
        if (number == std::numeric_limits<uint64_t>::max()) return kErrInternal;
    } while (!next_.compare_exchange_weak(number, number + 1));
    if (number < reserved_.load()) {
        *value = number;
        return kOk;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (number >= reserved_.load()) {
        const int rc = reserveBeyond(number);
        if (rc != kOk) return rc;  // the number is skipped, never handed out
    }
    *value = number;
    return kOk;
}

bool DurableCounter::wantsRefill() const {
    const uint64_t reserved = reserved_.load();
    return reserved - std::min(reserved, next_.load()) < step_ / 2;
}

bool DurableCounter::claimRefill() { return wantsRefill() && !refillClaimed_.exchange(true); }

void DurableCounter::refill() {
    std::lock_guard<std::mutex> lock(mu_);
    if (wantsRefill()) (void)reserveBeyond(std::max(next_.load(), reserved_.load()));
    refillClaimed_.store(false);
}

void DurableCounter::close() {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t unused = next_.load();
    if (unused < reserved_.load() && persist(unused)) reserved_.store(unused);
}

}  // namespace lxfb
