// lum::obrix::LxProxy over the shared cache and monitor.
#include "ExportedApi.h"
#include "ProxyCache.h"
#include "ProxyLookup.h"
#include "ProxyMonitor.h"

namespace lum {
namespace obrix {

namespace {

// A URL without a scheme is taken as one of the given scheme.
std::string WithScheme(const std::string& url, const char* scheme) {
    return url.find("://") == std::string::npos ? scheme + url : url;
}

int Answer(const std::string& url, bool& found, std::string& host, short& port) {
    lx::ProxyAnswer answer;
    if (!lx::ProxyCache::Instance().Get(url, answer)) return -1;
    found = answer.found;
    host = answer.host;
    // Ports above 32767 wrap in the interface's short; (unsigned short)port
    // gives the number back.
    port = static_cast<short>(answer.port);
    return 0;
}

}  // namespace

LxProxy::LxProxy(const std::string& name) : name_(name) {}

LxProxy::~LxProxy() = default;

int LxProxy::getProxyInfoHttp(const std::string& url, bool& found, std::string& host, short& port) {
    return Answer(WithScheme(url, "http://"), found, host, port);
}

int LxProxy::getProxyInfoHttps(const std::string& url, bool& found, std::string& host,
                               short& port) {
    return Answer(WithScheme(url, "https://"), found, host, port);
}

int LxProxy::startMonitorProxy(void (*callback)(void*), void* context) {
    return lx::ProxyMonitor::Instance().Start(callback, context);
}

void LxProxy::stopMonitorProxy(void (*callback)(void*)) {
    lx::ProxyMonitor::Instance().Stop(callback);
}

int LxProxy::clearCache() {
    lx::ProxyCache::Instance().Clear();
    return 0;
}

}  // namespace obrix
}  // namespace lum

void LxProxySetPollIntervalForTesting(int milliseconds) {
    lx::ProxyMonitor::Instance().SetInterval(std::chrono::milliseconds(milliseconds));
}

void LxProxyWhileLookupsPausedForTesting(void (*function)(void*), void* context) {
    lx::WhileLookupsPaused(function, context);
}
