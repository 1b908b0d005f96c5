// A counter that never hands out a number twice, even across crashes: it
// reserves ranges durably in a state file and only hands out numbers inside
// the reserved range. A crash skips the rest of the range, which is allowed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace lxfb {

class DurableCounter {
public:
    // Reads dir/name (a missing file starts at 1). Result codes of errors.h.
    static int open(const std::string& dir, const std::string& name, uint64_t reserveStep,
                    std::unique_ptr<DurableCounter>* out);

    int next(uint64_t* value);
    // Gives the unused part of the reservation back, so a clean stop leaves no gap.
    void close();

private:
    DurableCounter(std::string dir, std::string name, uint64_t step, uint64_t first);
    bool persist(uint64_t value);

    const std::string dir_;
    const std::string name_;
    const uint64_t step_;
    std::mutex mu_;
    uint64_t next_;      // guarded by mu_: the number handed out next
    uint64_t reserved_;  // guarded by mu_: numbers below this are durably reserved
};

}  // namespace lxfb
