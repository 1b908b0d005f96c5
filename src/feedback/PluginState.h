// Process-wide state of the plug-in and the lock around its settings.
#ifndef LX_FEEDBACK_PLUGIN_STATE_H
#define LX_FEEDBACK_PLUGIN_STATE_H

#include <pthread.h>

#include "ObrixFBEMsg.pb.h"
#include "ObrixServiceInternalMsg.pb.h"

namespace lum {
namespace obrix {

class Mutex;
template <typename Lock>
class LxConfig;

// Store of the plug-in's settings file; made by start-up, written under
// g_rwlock_config's write lock by the set commands.
extern LxConfig<Mutex>* g_cfg;
// The plug-in's settings. Guarded by g_rwlock_config.
extern FbGeneralCfg g_fbeCfg;
// The service's general settings; filled at start-up before any service
// thread exists, only read afterwards.
extern General g_ObrixGenCfg;
// Guards g_fbeCfg, the store calls made with it, and the two keychain
// entries. Never held across an engine call, a notification or a file
// operation other than the settings store's own save. What every send reads
// of g_fbeCfg is also published, by each release of the write lock, as a
// copy that sends read without the lock (SendSettings.h).
extern pthread_rwlock_t g_rwlock_config;

// Hold g_rwlock_config for reading or writing for one scope. A lock that
// cannot be taken (EDEADLK, EAGAIN for too many readers, ...) throws
// std::string("fail to get the lock"), as Guard does; the boundary of the
// export, handler or thread catches it, and no destructor runs to release
// what was not taken.
class ConfigReadLock {
public:
    ConfigReadLock();
    ~ConfigReadLock() { pthread_rwlock_unlock(&g_rwlock_config); }
    ConfigReadLock(const ConfigReadLock&) = delete;
    ConfigReadLock& operator=(const ConfigReadLock&) = delete;
};

class ConfigWriteLock {
public:
    ConfigWriteLock();
    // Publishes what sends read of g_fbeCfg (SendSettings.h), then unlocks.
    ~ConfigWriteLock();
    ConfigWriteLock(const ConfigWriteLock&) = delete;
    ConfigWriteLock& operator=(const ConfigWriteLock&) = delete;
};

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_PLUGIN_STATE_H
