/*
 * Compares what the database stored with what the simulated machines were told had been accepted.
 * A first pass over the run's GUID range judges each summary and marks its machine as seen; a
 * second pass over the machines finds those with answered records but no rows. Both report through
 * AddProblem, whose count decides the verdict. The entry in `machines` is found by the number in
 * the GUID, so the vector must be in index order.
 */
#include "exactly_once_check.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "store/record_reader.h"
#include "store/record_store.h"

namespace lxfb_load {
namespace {

constexpr size_t kMaxListed = 10;

// Counts every problem but keeps the text of the first ten: 25 problems give a count of 25 and ten
// lines.
void AddProblem(CheckResult& result, const std::string& text) {
    ++result.problem_count;
    if (result.problems.size() < kMaxListed) result.problems.push_back(text);
}

// Which machine a GUID of the range is; false for a GUID this run never made.
bool MachineIndex(const std::string& guid, size_t prefix_length, size_t machines, size_t& index) {
    // 13 is the dash plus the twelve hex digits that MachineGuid writes.
    if (guid.size() != prefix_length + 13) return false;
    char* end = nullptr;
    const std::string digits = guid.substr(prefix_length + 1);
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 16);
    // strtoull also takes signs, spaces, "0x" and capitals, so the value is formatted again and
    // compared. "00000000000A" parses as 10 but formats as "00000000000a" and is refused.
    if (*end != '\0' || value >= machines || MachineGuid("", value).substr(1) != digits) {
        return false;
    }
    index = static_cast<size_t>(value);
    return true;
}

}  // namespace

std::string MachineGuid(const std::string& prefix, uint64_t index) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%012" PRIx64, index);
    return prefix + "-" + digits;
}

CheckResult CheckExactlyOnce(const std::string& db, const std::string& guid_prefix,
                             const std::vector<SimulatedMachine>& machines) {
    CheckResult result;
    std::vector<bool> seen(machines.size(), false);
    // Every GUID of the run lies between "<prefix>-" and "<prefix>." ('.' follows '-').
    const std::string error = lxfb_server::ForEachGuidSummary(
        db, guid_prefix + "-", guid_prefix + ".", [&](const lxfb_server::GuidSummary& s) {
            // Added before any check, so rows reported as problems are counted too.
            result.stored_records += s.records;
            size_t index = 0;
            if (!MachineIndex(s.guid, guid_prefix.size(), machines.size(), index)) {
                AddProblem(result, s.guid + ": " + std::to_string(s.records) +
                                       " records of a machine this run never simulated");
                return;
            }
            // A simulated machine numbers its records in no stream (0).
            if (s.stream_id != 0) {
                // The machine is not marked as seen here, so the second pass may report it as
                // well.
                AddProblem(result, s.guid + ": " + std::to_string(s.records) +
                                       " records in stream " + std::to_string(s.stream_id) +
                                       ", which this run never used");
                return;
            }
            seen[index] = true;
            const SimulatedMachine& m = machines[index];
            // Starting at 1 with as many records as the highest sequence means no gap: 3 records
            // with sequences 1..4 fail.
            const bool whole = s.min_sequence == 1 && s.records == s.max_sequence;
            const bool delivered = s.max_sequence == m.delivered_through;
            // With 20 answered and a pending batch ending at 30, a highest sequence of 20 or 30
            // passes and 25 does not.
            const bool with_unanswered = m.pending && s.max_sequence == m.pending_last;
            // A machine with dropped records skips this comparison but still counts as seen.
            if (m.dropped_records == 0 && !(whole && (delivered || with_unanswered))) {
                AddProblem(result, s.guid + ": stored " + std::to_string(s.records) +
                                       " records, sequences " + std::to_string(s.min_sequence) +
                                       ".." + std::to_string(s.max_sequence) +
                                       "; answered 2xx through " +
                                       std::to_string(m.delivered_through));
            }
        });
    // Stops before the second pass, which would report machines as missing merely because reading
    // failed. `ok` stays false and machines_checked stays 0.
    if (!error.empty()) {
        AddProblem(result, "cannot read " + lxfb_server::PrintableDbName(db) + ": " + error);
        return result;
    }
    for (size_t i = 0; i < machines.size(); ++i) {
        // Zero means nothing was answered 2xx, so having no rows is then correct.
        if (!seen[i] && machines[i].delivered_through > 0) {
            AddProblem(result, machines[i].guid + ": nothing stored, answered 2xx through " +
                                   std::to_string(machines[i].delivered_through));
        }
    }
    result.machines_checked = machines.size();
    result.ok = result.problem_count == 0;
    return result;
}

}  // namespace lxfb_load
