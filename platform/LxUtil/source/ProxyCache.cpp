/*
 * Keeps the last answer for each URL and asks the system again when it was cleared or on a
 * refresh. Lookups run without the mutex, so the map is looked up afresh after each one.
 */
#include "ProxyCache.h"

#include <vector>

#include "ProxyLookup.h"

namespace lx {

ProxyCache& ProxyCache::Instance() {
    // Never destroyed: the monitor thread may use it while the process exits.
    static ProxyCache* cache = new ProxyCache;
    return *cache;
}

bool ProxyCache::Get(const std::string& url, ProxyAnswer& answer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(url);
        if (it != entries_.end() && it->second.cached) {
            answer = it->second.answer;
            return true;
        }
    }
    // libproxy may take long (a PAC script): ask without holding the lock.
    ProxyAnswer fresh;
    if (!LookupSystemProxy(url, fresh)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(url);
    // The limit holds back new URLs only; one already held is updated even when the map is full.
    if (it != entries_.end() || entries_.size() < kMaxWatchedUrls) {
        Entry& entry = entries_[url];
        entry.answer = fresh;
        entry.cached = true;
    }
    answer = fresh;
    return true;
}

void ProxyCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old answer stays, so that Refresh can still tell whether the proxy changed.
    for (auto& [url, entry] : entries_) entry.cached = false;
}

bool ProxyCache::Refresh() {
    std::vector<std::string> urls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [url, entry] : entries_) urls.push_back(url);
    }
    bool changed = false;
    for (const std::string& url : urls) {
        ProxyAnswer fresh;
        // A failed lookup keeps the last answer and does not count as a change.
        if (!LookupSystemProxy(url, fresh)) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Entries are never erased, so this finds the existing one and cannot grow the map.
        Entry& entry = entries_[url];
        if (entry.answer != fresh) changed = true;
        entry.answer = fresh;
        entry.cached = true;
    }
    return changed;
}

}  // namespace lx
