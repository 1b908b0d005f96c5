#include "ProxyLookup.h"

#include <proxy.h>

#include <mutex>

namespace lx {

namespace {

// One factory for the process: it re-reads the settings on every call, so
// changes made after start-up are seen. Kept for the process's lifetime
// because the monitor thread may still ask while the process exits.
struct Factory {
    std::mutex mutex;
    pxProxyFactory* factory = nullptr;  // guarded by mutex; made on first use
};

Factory& TheFactory() {
    static Factory* factory = new Factory;
    return *factory;
}

// Frees the answer list libproxy returns.
struct ProxyList {
    explicit ProxyList(char** list) : list(list) {}
    ~ProxyList() {
        if (list) px_proxy_factory_free_proxies(list);
    }
    ProxyList(const ProxyList&) = delete;
    ProxyList& operator=(const ProxyList&) = delete;
    char** list;
};

}  // namespace

bool LookupSystemProxy(const std::string& url, ProxyAnswer& answer) {
    Factory& shared = TheFactory();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.factory) shared.factory = px_proxy_factory_new();
    if (!shared.factory) return false;
    ProxyList proxies(px_proxy_factory_get_proxies(shared.factory, url.c_str()));
    if (!proxies.list || !proxies.list[0]) return false;
    answer = ParseProxyUrl(proxies.list[0]);
    return true;
}

void WhileLookupsPaused(void (*function)(void*), void* context) {
    Factory& shared = TheFactory();
    std::lock_guard<std::mutex> lock(shared.mutex);
    function(context);
}

}  // namespace lx
