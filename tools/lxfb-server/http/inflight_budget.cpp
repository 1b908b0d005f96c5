/*
 * Keeps one shared byte counter that many charges draw on, each charge remembering its own share.
 * Growing asks the counter first and records the bytes only on success, while shrinking, releasing
 * and destruction give back what was recorded. Moving empties the source, so a share is returned
 * once.
 */
#include "http/inflight_budget.h"

#include <utility>

namespace lxfb_server {

BudgetCharge::BudgetCharge(BudgetCharge&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BudgetCharge& BudgetCharge::operator=(BudgetCharge&& other) noexcept {
    if (this != &other) {
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

BudgetCharge::~BudgetCharge() { Release(); }

bool BudgetCharge::Grow(size_t bytes) {
    if (budget_ == nullptr || !budget_->Take(bytes, bytes_)) return false;
    bytes_ += bytes;
    return true;
}

void BudgetCharge::ShrinkTo(size_t bytes) {
    if (budget_ == nullptr || bytes >= bytes_) return;
    budget_->Give(bytes_ - bytes);
    bytes_ = bytes;
}

void BudgetCharge::Release() {
    if (budget_ != nullptr && bytes_ != 0) budget_->Give(bytes_);
    bytes_ = 0;
}

bool InflightBudget::Take(size_t bytes, size_t already_held) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
        // With a limit of 100, a charge holding all 60 used bytes may grow by 70, but once another
        // holds 10, even 31 is refused because 70 > 100 - 31. A failed exchange reloads `used`, so
        // this is decided again.
        const bool alone = used == already_held;
        if (!alone && (bytes > limit_ || used > limit_ - bytes)) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

}  // namespace lxfb_server
