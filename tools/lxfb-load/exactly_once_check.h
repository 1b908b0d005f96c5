#ifndef LXFB_LOAD_EXACTLY_ONCE_CHECK_H
#define LXFB_LOAD_EXACTLY_ONCE_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "simulated_machine.h"

namespace lxfb_load {

struct CheckResult {
    bool ok = false;
    uint64_t machines_checked = 0;
    uint64_t stored_records = 0;        // rows of these machines in the database
    std::vector<std::string> problems;  // the first few, for the report
    uint64_t problem_count = 0;
};

// Reads what the database holds for the GUIDs "<prefix>-..." and checks, per
// machine (whose records carry no stream), that its stored sequences are exactly 1..n, where n is
// the last sequence answered 2xx, or the last one of the batch still unanswered when the run ended
// (that batch may or may not have been committed; it is all or nothing). Rows of GUIDs the run
// never used count as problems.
CheckResult CheckExactlyOnce(const std::string& db, const std::string& guid_prefix,
                             const std::vector<SimulatedMachine>& machines);

// "<prefix>-<index as 12 hex digits>"
std::string MachineGuid(const std::string& prefix, uint64_t index);

}  // namespace lxfb_load

#endif
