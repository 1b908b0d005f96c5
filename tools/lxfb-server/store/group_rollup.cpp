/*
 * Tallies one group in two flat vectors. Record counts are merged into their (hour, module) entry
 * as they arrive, while each batch is simply appended as a machine entry. Finish then folds the
 * machine entries to one per GUID and puts both vectors in a fixed order, so it has to run after
 * the last addition and before the vectors are read for writing.
 */
#include "store/group_rollup.h"

#include <algorithm>

namespace lxfb_server {

void GroupRollup::Clear() {
    module_hours_.clear();
    machines_.clear();
}

void GroupRollup::AddStored(int64_t received_unix_ms, bool has_module, std::string_view module_id,
                            uint64_t records) {
    // Integer division rounds down to the hour: 7500000 / 3600000 is 2, which gives 7200000. The
    // start of an hour maps to itself, so Append can pass stored hours through here again
    // unchanged.
    const int64_t hour = received_unix_ms / kHourMs * kHourMs;
    if (!has_module) module_id = {};
    // A group touches few modules: a linear look-up beats hashing here.
    for (ModuleHour& entry : module_hours_) {
        if (entry.hour_start_unix_ms == hour && entry.has_module == has_module &&
            entry.module_id == module_id) {
            entry.records += records;
            return;
        }
    }
    module_hours_.push_back({hour, has_module, std::string(module_id), records});
}

void GroupRollup::AddBatch(std::string_view guid, int64_t received_unix_ms, uint64_t stored,
                           std::string_view client_subject) {
    machines_.push_back({std::string(guid), received_unix_ms, stored, !client_subject.empty(),
                         std::string(client_subject)});
}

void GroupRollup::Append(const GroupRollup& other) {
    for (const ModuleHour& entry : other.module_hours_) {
        AddStored(entry.hour_start_unix_ms, entry.has_module, entry.module_id, entry.records);
    }
    machines_.insert(machines_.end(), other.machines_.begin(), other.machines_.end());
}

void GroupRollup::Finish() {
    // A stable sort keeps the batches of one GUID in the order they were added, which decides ties
    // between equal times below.
    std::stable_sort(machines_.begin(), machines_.end(),
                     [](const Machine& a, const Machine& b) { return a.guid < b.guid; });
    // Compacts in place, `out` being the number of entries kept. GUIDs A, A, B take it to 1, 1, 2:
    // the second A merges into slot 0, B moves to slot 1 and the resize cuts off the rest.
    size_t out = 0;
    for (size_t i = 0; i < machines_.size(); ++i) {
        if (out > 0 && machines_[out - 1].guid == machines_[i].guid) {
            Machine& merged = machines_[out - 1];
            merged.records += machines_[i].records;
            // Counts add up, but the time and the subject come together from the latest batch,
            // even if it has no subject. On equal times the batch added later wins.
            if (machines_[i].last_received_unix_ms >= merged.last_received_unix_ms) {
                merged.last_received_unix_ms = machines_[i].last_received_unix_ms;
                merged.has_client_subject = machines_[i].has_client_subject;
                merged.client_subject = std::move(machines_[i].client_subject);
            }
        } else {
            // The test avoids moving an entry onto itself, which could lose its strings.
            if (out != i) machines_[out] = std::move(machines_[i]);
            ++out;
        }
    }
    machines_.resize(out);
    // AddStored left one entry per key, so no two compare equal and the order is fully determined.
    std::sort(module_hours_.begin(), module_hours_.end(),
              [](const ModuleHour& a, const ModuleHour& b) {
                  if (a.hour_start_unix_ms != b.hour_start_unix_ms) {
                      return a.hour_start_unix_ms < b.hour_start_unix_ms;
                  }
                  if (a.has_module != b.has_module) return a.has_module < b.has_module;
                  return a.module_id < b.module_id;
              });
}

}  // namespace lxfb_server
