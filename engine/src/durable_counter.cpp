#include "durable_counter.h"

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

int DurableCounter::next(uint64_t* value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (next_ >= reserved_) {
        if (next_ > std::numeric_limits<uint64_t>::max() - step_) return kErrInternal;
        const uint64_t limit = next_ + step_;
        if (!persist(limit)) return kErrDiskWrite;
        reserved_ = limit;
    }
    *value = next_++;
    return kOk;
}

void DurableCounter::close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (next_ < reserved_ && persist(next_)) reserved_ = next_;
}

}  // namespace lxfb
