// The statically constructed state of the plug-in, all in this one file so
// that it is built in this order at load and destroyed in reverse at unload:
// the service settings, the plug-in settings, the HTTP and then the HTTPS
// keychain entry, the retry queue and its counter's mutex, and what wakes
// the monitor thread.
#include "PluginState.h"

#include "EngineSettings.h"
#include "Lifecycle.h"
#include "Locks.h"
#include "LxConfig.h"
#include "RetryQueue.h"
#include "SendSettings.h"
#include "ServiceWake.h"

#include <string>

namespace lum {
namespace obrix {

General g_ObrixGenCfg;
FbGeneralCfg g_fbeCfg;
ProxyData g_KeychainHttpPassworrd;
ProxyData g_KeychainHttpsPassworrd;
FeedbackQueue g_FBEErrorQueue;
Mutex g_FBEQueueMutex;
ServiceWake g_serviceWake;

LxConfig<Mutex>* g_cfg = nullptr;

namespace {
// Shut-down keeps the store (commands may not run after it, but a new
// start-up replaces it); unloading the library is what ends it.
struct ConfigStoreOwner {
    ~ConfigStoreOwner() {
        delete g_cfg;
        g_cfg = nullptr;
    }
} g_configStoreOwner;

// Defined last so that it runs first at unload, while everything the
// shut-down uses still exists.
struct ShutDownAtUnload {
    ~ShutDownAtUnload() { finalizeIfStarted(); }
} g_shutDownAtUnload;
}  // namespace
// Usable from load on: initialising it again at every start-up would be
// undefined for a lock that already exists.
pthread_rwlock_t g_rwlock_config = PTHREAD_RWLOCK_INITIALIZER;

ConfigReadLock::ConfigReadLock() {
    if (pthread_rwlock_rdlock(&g_rwlock_config) != 0) throw std::string("fail to get the lock");
}

ConfigWriteLock::ConfigWriteLock() {
    if (pthread_rwlock_wrlock(&g_rwlock_config) != 0) throw std::string("fail to get the lock");
}

ConfigWriteLock::~ConfigWriteLock() {
    publishSendSettings();
    pthread_rwlock_unlock(&g_rwlock_config);
}

}  // namespace obrix
}  // namespace lum
