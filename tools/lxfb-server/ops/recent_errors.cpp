/*
 * Keeps the newest errors at the front of a mutex-guarded deque, dropping the oldest beyond keep_;
 * readers get a copy.
 */
#include "ops/recent_errors.h"

namespace lxfb_server {

void RecentErrors::Add(Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_front(std::move(entry));
    if (entries_.size() > keep_) entries_.pop_back();
}

std::vector<RecentErrors::Entry> RecentErrors::Newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

}  // namespace lxfb_server
