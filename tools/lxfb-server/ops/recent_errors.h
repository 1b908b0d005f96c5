#ifndef LXFB_SERVER_RECENT_ERRORS_H
#define LXFB_SERVER_RECENT_ERRORS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lxfb_server {

// The last error answers of the upload port, for the status page.
class RecentErrors {
public:
    struct Entry {
        int64_t unix_ms;
        std::string peer;
        int status;
        std::string reason;  // the answer's text, first line
        std::string guid;
    };

    explicit RecentErrors(size_t keep = 20) : keep_(keep) {}
    void Add(Entry entry);
    std::vector<Entry> Newest() const;  // newest first

private:
    const size_t keep_;
    mutable std::mutex mutex_;  // guards entries_
    std::deque<Entry> entries_;
};

}  // namespace lxfb_server

#endif
