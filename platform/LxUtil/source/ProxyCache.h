// The proxy answers asked so far, one per URL. clearCache() drops the
// answers but not the URLs, which the monitor keeps asking about.
#ifndef LX_PROXY_CACHE_H
#define LX_PROXY_CACHE_H

#include <map>
#include <mutex>
#include <string>

#include "ProxyAnswer.h"

namespace lx {

// More URLs than this are answered but neither cached nor watched.
constexpr size_t kMaxWatchedUrls = 256;

class ProxyCache {
public:
    static ProxyCache& Instance();

    // The cached answer, or a fresh one from libproxy. False when libproxy
    // gives none.
    bool Get(const std::string& url, ProxyAnswer& answer);
    void Clear();

    // Asks again for every URL asked so far and keeps the fresh answers.
    // True when any of them differs from the last answer seen.
    bool Refresh();

private:
    struct Entry {
        ProxyAnswer answer;   // the last answer seen for the URL
        bool cached = false;  // false after Clear(): ask again on Get
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // guarded by mutex_
};

}  // namespace lx

#endif  // LX_PROXY_CACHE_H
