#ifndef LXFB_SERVER_STATUS_PAGE_H
#define LXFB_SERVER_STATUS_PAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ops/recent_errors.h"
#include "store/record_store.h"

namespace lxfb_server {

struct StatusPageData {
    int64_t now_unix_ms = 0;
    int64_t started_unix_ms = 0;
    int hours = 24;
    bool store_ok = false;           // snapshot holds the store's answer
    std::string store_error;         // why not
    bool anonymous_clients = false;  // served without client certificates
    DashboardSnapshot snapshot;
    bool storage_ok = false;  // storage holds the store's answer
    StorageSnapshot storage;
    std::map<int, uint64_t> answers;                 // upload answers since start, by status
    std::vector<RecentErrors::Entry> recent_errors;  // newest first
};

// The page at / of the metrics port: one self-contained HTML document (inline
// style and SVG, no scripts, no outside fonts or images).
std::string RenderStatusPage(const StatusPageData& data);

}  // namespace lxfb_server

#endif
