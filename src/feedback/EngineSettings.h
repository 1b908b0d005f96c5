// What the engine context is told before its service starts and whenever
// the settings change: the GUID, the batching options, the feedback server
// with its client certificate, and the proxy.
#ifndef LX_FEEDBACK_ENGINE_SETTINGS_H
#define LX_FEEDBACK_ENGINE_SETTINGS_H

#include <atomic>
#include <cstdint>

#include "ObrixCommonMsg.pb.h"

namespace lum {
namespace obrix {

constexpr unsigned kGuidCapacity = 37;

// The GUID text (no terminator counted in g_guidLen). Written only on the
// host's thread during start-up, before any service thread exists.
extern char g_guid[kGuidCapacity + 1];
extern uint32_t g_guidLen;

// Proxy credentials the host supplied for the system proxy of the plain-HTTP
// and of the HTTPS server URL. Guarded by g_rwlock_config.
extern ProxyData g_KeychainHttpPassworrd;
extern ProxyData g_KeychainHttpsPassworrd;
// Overwrites and empties both entries; the caller holds the write lock.
void clearKeychainEntries();

// Set by the system-proxy monitor, cleared by the monitor thread once the
// proxy is applied again.
extern std::atomic<bool> g_proxyChanged;

// The engine context, null until LX_FB_allocCtx made it. Atomic because the
// worker makes it while command threads may already read it.
extern std::atomic<void*> g_phCtx;

// Zeroes the GUID and resets its length to the capacity.
void clearGuid();
bool checkGuid();
int saveGuid(char* buffer, unsigned long length);
int genGuid();

int setFbeBatchInfo();
int setFbeServer();
int setFbeProxy();

// Why the proxy is applied. A keychain refresh sends no 1236; every other
// application of the system proxy does. Carried by the call, so concurrent
// applications (a refresh and a set-proxy command, or two refreshes) never
// see each other's occasion.
// kRetry: the monitor re-applies the proxy after a failed retry; the host is
// told (1236) only when the system proxy taken over differs from the one
// applied before, so a retry that changes nothing raises no notification.
enum class ProxyOccasion { kChange, kKeychainRefresh, kRetry };
// setFbeProxy for the given occasion (setFbeProxy() is kChange).
int applyFbeProxy(ProxyOccasion occasion);
void refreshKeychainPswd(const ProxyData& entry);
void proxyChangeCallback(void* context);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_ENGINE_SETTINGS_H
