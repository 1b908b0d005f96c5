#ifndef LXFB_SERVER_INFLIGHT_BUDGET_H
#define LXFB_SERVER_INFLIGHT_BUDGET_H

#include <atomic>
#include <cstddef>

namespace lxfb_server {

class InflightBudget;

// The bytes one request holds against the budget; returned when destroyed.
class BudgetCharge {
public:
    BudgetCharge() = default;
    explicit BudgetCharge(InflightBudget* budget) : budget_(budget) {}
    BudgetCharge(BudgetCharge&& other) noexcept;
    BudgetCharge& operator=(BudgetCharge&& other) noexcept;
    ~BudgetCharge();

    // Adds `bytes` to the charge; false (and nothing added) over the budget.
    bool Grow(size_t bytes);
    // Gives back what was charged beyond `bytes`.
    void ShrinkTo(size_t bytes);
    size_t bytes() const { return bytes_; }

private:
    void Release();

    InflightBudget* budget_ = nullptr;
    size_t bytes_ = 0;
};

// A server-wide bound on the memory requests in flight hold. A request that
// is alone in holding memory may always grow, so one within the size limits
// always gets through on its own.
class InflightBudget {
public:
    explicit InflightBudget(size_t limit) : limit_(limit) {}

    BudgetCharge Charge() { return BudgetCharge(this); }
    size_t used() const { return used_.load(std::memory_order_relaxed); }

private:
    friend class BudgetCharge;
    bool Take(size_t bytes, size_t already_held);
    void Give(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

    const size_t limit_;
    std::atomic<size_t> used_{0};
};

}  // namespace lxfb_server

#endif
