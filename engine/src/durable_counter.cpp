#include "durable_counter.h"

#include <algorithm>
#include <limits>

#include "errors.h"
#include "file_io.h"
#include "log.h"
#include "spool_frame.h"

#define LXFB_LOG_MODULE "counter"

namespace lxfb {

namespace {

// Incremented before use, so serials start at 1 and the 0 of a fresh ThreadBlock matches no
// counter.
std::atomic<uint64_t> g_counterSerials{0};

// Counting by reservations of some thousands can never reach this; a value
// at or above it was written by something else.
constexpr uint64_t kImpossibleFrom = uint64_t{1} << 62;

// Why the state in `bytes` cannot be used, or null with *first set.
const char* readState(ReadStatus status, const std::string& bytes, uint64_t* first) {
    switch (status) {
    case ReadStatus::kMissing:
        *first = 1;
        return nullptr;
    case ReadStatus::kUnreadable:
        return "unreadable";
    case ReadStatus::kTooLarge:
        return "too large";
    case ReadStatus::kOk:
        break;
    }
    if (bytes.empty()) return "empty";
    std::string payload;
    if (!openState(bytes, 8, &payload)) return "damaged (length or checksum)";
    const uint64_t value = getLe64(payload.data());
    if (value == 0 || value >= kImpossibleFrom) return "holding an impossible value";
    *first = value;
    return nullptr;
}

// The block a thread hands numbers out from. Plain data without a
// destructor, so the library can be unloaded while threads that used it run.
struct ThreadBlock {
    uint64_t counter = 0;  // serial of the counter it belongs to
    uint64_t next = 0;
    uint64_t end = 0;
};
thread_local ThreadBlock t_block;

}  // namespace

int DurableCounter::open(const std::string& dir, const std::string& name, uint64_t reserveStep,
                         std::unique_ptr<DurableCounter>* out, uint64_t blockSize) {
    std::string bytes;
    uint64_t first = 1;
    const char* problem =
        readState(readFileLimited(joinPath(dir, name), 64, &bytes), bytes, &first);
    if (problem != nullptr) {
        // The numbers only need to be unique within the service's stream,
        // which is new at every start: counting again from 1 is safe, and a
        // state file must never keep the spooled records from leaving.
        first = 1;
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "state file %s in %s is %s; counting again from 1 (this service's new stream "
                 "keeps records apart)",
                 name.c_str(), dir.c_str(), problem);
    }
    out->reset(new DurableCounter(dir, name, reserveStep, first,
                                  std::max<uint64_t>(1, std::min(blockSize, reserveStep))));
    return kOk;
}

DurableCounter::DurableCounter(std::string dir, std::string name, uint64_t step, uint64_t first,
                               uint64_t blockSize)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      step_(step),
      blockSize_(blockSize),
      serial_(++g_counterSerials),
      next_(first),
      reserved_(first) {}

bool DurableCounter::persist(uint64_t value) {
    std::string payload;
    putLe64(&payload, value);
    return replaceFileDurably(dir_, name_, sealState(payload));
}

int DurableCounter::reserveBeyond(uint64_t value) {
    if (value > std::numeric_limits<uint64_t>::max() - step_) return kErrInternal;
    const uint64_t limit = value + step_;
    // The file comes first: raising reserved_ earlier would let other threads return numbers a
    // crash could hand out again.
    if (!persist(limit)) return kErrDiskWrite;
    reserved_.store(limit);
    return kOk;
}

int DurableCounter::take(uint64_t count, uint64_t* first) {
    // Never past the end of the range: wrapping to 0 would hand out again
    // the numbers of long ago.
    uint64_t number = next_.load();
    do {
        if (number > std::numeric_limits<uint64_t>::max() - count) return kErrInternal;
    } while (!next_.compare_exchange_weak(number, number + count));
    *first = number;
    const uint64_t last = number + count - 1;
    if (last < reserved_.load()) return kOk;
    std::lock_guard<std::mutex> lock(mu_);
    // Looked at again under the lock, as another thread may have extended the reservation while
    // this one waited.
    if (last >= reserved_.load()) {
        const int rc = reserveBeyond(last);
        if (rc != kOk) return rc;  // the numbers are skipped, never handed out
    }
    return kOk;
}

int DurableCounter::next(uint64_t* value, bool* refillWanted) {
    if (refillWanted != nullptr) *refillWanted = false;
    if (blockSize_ == 1) {
        const int rc = take(1, value);
        if (rc == kOk && refillWanted != nullptr) *refillWanted = claimRefill();
        return rc;
    }
    ThreadBlock& block = t_block;
    // A thread has one block for all counters, so switching between counters with blocks abandons
    // the rest of it.
    if (block.counter != serial_ || block.next == block.end) {
        uint64_t first = 0;
        const int rc = take(blockSize_, &first);
        if (rc != kOk) return rc;
        block = ThreadBlock{serial_, first, first + blockSize_};
        if (refillWanted != nullptr) *refillWanted = claimRefill();
    }
    *value = block.next++;
    return kOk;
}

bool DurableCounter::wantsRefill() const {
    const uint64_t reserved = reserved_.load();
    // min() keeps the difference from wrapping when next_ has passed reserved_. With step 1024 and
    // reserved_ 1025, next_ 513 leaves 512 and is not enough; 514 leaves 511 and is.
    return reserved - std::min(reserved, next_.load()) < step_ / 2;
}

bool DurableCounter::claimRefill() { return wantsRefill() && !refillClaimed_.exchange(true); }

void DurableCounter::refill() {
    std::lock_guard<std::mutex> lock(mu_);
    // A failed write is ignored here: take() tries again once the reservation runs out and reports
    // the error.
    if (wantsRefill()) (void)reserveBeyond(std::max(next_.load(), reserved_.load()));
    refillClaimed_.store(false);
}

void DurableCounter::close() {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t unused = next_.load();
    if (unused < reserved_.load() && persist(unused)) reserved_.store(unused);
}

}  // namespace lxfb
