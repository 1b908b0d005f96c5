#ifndef LXFB_SERVER_GROUP_ROLLUP_H
#define LXFB_SERVER_GROUP_ROLLUP_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lxfb_server {

constexpr int64_t kHourMs = 3600 * 1000;

// What one committed group adds to the status page's small tables: newly
// stored records per (hour, module) and activity per machine. It owns its
// strings, so it outlives the group's batches: it is written after they are
// answered, off the ingest transaction.
class GroupRollup {
public:
    struct ModuleHour {
        int64_t hour_start_unix_ms;
        bool has_module;
        std::string module_id;  // "" when !has_module
        uint64_t records;
    };
    struct Machine {
        std::string guid;
        int64_t last_received_unix_ms;
        uint64_t records;  // newly stored
        bool has_client_subject;
        std::string client_subject;
    };

    // Empties the tallies, keeping their memory for the next group.
    void Clear();
    bool empty() const { return module_hours_.empty() && machines_.empty(); }
    void AddStored(int64_t received_unix_ms, bool has_module, std::string_view module_id,
                   uint64_t records);
    // Once per committed batch, duplicates and all: the machine was heard from.
    void AddBatch(std::string_view guid, int64_t received_unix_ms, uint64_t stored,
                  std::string_view client_subject);
    // Adds another group's tallies (Finish merges its machines with these).
    void Append(const GroupRollup& other);
    // Merges the machines seen in several batches and sorts them by GUID, the
    // order every writer takes their rows in, so writers never deadlock.
    void Finish();

    const std::vector<ModuleHour>& module_hours() const { return module_hours_; }
    const std::vector<Machine>& machines() const { return machines_; }

private:
    std::vector<ModuleHour> module_hours_;
    std::vector<Machine> machines_;
};

}  // namespace lxfb_server

#endif
