#include "Lifecycle.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "AccessRights.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "Locks.h"
#include "LxConfig.h"
#include "LxLogging.h"
#include "LxPlugin.h"
#include "LxUtil.h"
#include "PluginState.h"
#include "ProtobufLog.h"
#include "RetryFile.h"
#include "RetryQueue.h"
#include "ServiceThreads.h"

namespace lum {
namespace obrix {

namespace {

const char* const kFeedbackConfFile = "LxFeedBack.conf.plist";
const char* const kServiceConfFile = "ObrixService.conf.plist";
const char* const kSettingsKey = "General";
constexpr int kPathBufferSize = 2048;

// From the start of a start-up to the end of the shut-down after it (or to
// an exit without one).
std::atomic<bool> g_started{false};

// Reads the service's "General" settings; a missing or unusable file leaves
// them as they are.
void readServiceSettings() {
    char path[kPathBufferSize] = {};
    const char* found = LxGetFilePath(path, kPathBufferSize, kServiceConfFile);
    LxConfig<NullMutex> serviceConfig(found);
    serviceConfig.get(g_ObrixGenCfg, kSettingsKey);
}

// Steps up to the GUID; false (after its own log line) on the first failure.
bool loadSettingsAndEngine() {
    char path[kPathBufferSize] = {};
    if (LxGetFilePath(path, kPathBufferSize, kFeedbackConfFile) == nullptr) {
        LXLOG(LX_LOG_WARNING, "LxPluginInitialize", "config file is missing");
        return false;
    }
    // Only a start-up after a finalize finds a store here.
    delete g_cfg;
    g_cfg = new LxConfig<Mutex>(path);
    if (!g_cfg->isValid()) {
        LXLOG(LX_LOG_WARNING, "LxPluginInitialize", "config file is invalid");
        return false;
    }
    readServiceSettings();
    {
        ConfigWriteLock lock;
        g_cfg->get(g_fbeCfg, kSettingsKey);
        // Keychain credentials live in memory only and start empty.
        clearKeychainEntries();
    }
    if (!loadFBELibrary()) return false;
    // Again, now behind the engine: at exit it runs before the engine's own
    // destructors.
    LxSetProcessExitCallback(exitWithoutFinalize);
    clearGuid();
    if (!checkGuid() && genGuid() != 0) return false;
    return true;
}

void joinAndDelete(Thread*& thread) {
    if (thread == nullptr) return;
    thread->join();
    delete thread;
    thread = nullptr;
}

}  // namespace

void exitWithoutFinalize() noexcept {
    if (!g_started.exchange(false)) return;
    // The exiting thread's thread-local storage is gone (the log formats
    // its lines there), and the engine's destructors run after this: no
    // line is logged and the engine is not called. What the engine holds is
    // in its spool already; the retry queue goes to its file.
    g_logSilenced.store(true);
    try {
        requestServiceStop();
        LxProxy::stopMonitorProxy(proxyChangeCallback);
        joinAndDelete(g_fbeThread);
        joinAndDelete(g_fbeErrorThread);
        saveRetryQueue();
        // protobuf stays loaded and may still log while the process ends.
        removeProtobufLogHandler();
    } catch (...) {
        // The process ends anyway; nothing may escape an exit handler.
    }
}

namespace {

int initializeSteps() {
    g_started.store(true);
    g_logSilenced.store(false);
    LxSetProcessExitCallback(exitWithoutFinalize);
    installProtobufLogHandler();
    if (g_debugLogContext == nullptr)
        LxInitDebugByConfig(&g_debugLogContext, kFeedbackConfFile, "LxFeedBack",
                            "/var/log/Lumorandix/LxccCore/LxFeedBack.log");
    LXLOG(LX_LOG_INFO, "LxPluginInitialize", "Enter...");
    reportMissingRights("LxPluginInitialize");

    if (!loadSettingsAndEngine()) return LXP_FAILED;
    // Records kept at the last shut-down go first, before any new one.
    restoreRetryQueue();
    if (LxProxy::startMonitorProxy(proxyChangeCallback, nullptr) != 0) {
        LXLOG(LX_LOG_WARNING, "LxPluginInitialize", "startMonitorProxy failed!");
        return LXP_FAILED;
    }
    if (startFbeService() != 0) {
        LXLOG(LX_LOG_WARNING, "LxPluginInitialize", "startFbeService failed!");
        return LXP_FAILED;
    }
    allowServiceThreads();
    try {
        g_fbeErrorThread = new Thread(fbeErrorMonitorService, nullptr, false, 0);
    } catch (...) {
        // No monitor: the service counts as stopped again, as after any
        // other failed step.
        requestServiceStop();
        throw;
    }
    LXLOG(LX_LOG_INFO, "LxPluginInitialize", "OK...");
    return LXP_OK;
}

}  // namespace

int pluginInitialize() {
    const int result = initializeSteps();
    // A host that reads the log to learn why start-up failed finds the
    // reason there once the call returns.
    if (result != LXP_OK) flushLogAfterFailure();
    return result;
}

void flushLogAfterFailure() noexcept {
    if (!g_logSilenced.load()) LxccFlushDbgLog(g_debugLogContext);
}

void pluginFinalize() {
    LXLOG(LX_LOG_INFO, "LxPluginFinalize", "Enter...");
    // Wakes the monitor out of a pause: finalize does not wait it out.
    requestServiceStop();
    LxProxy::stopMonitorProxy(proxyChangeCallback);
    joinAndDelete(g_fbeThread);
    joinAndDelete(g_fbeErrorThread);
    // No thread takes from the queue any more.
    saveRetryQueue();
    if (g_fbe != nullptr) {
        stopFbeService();
        LXLOG(LX_LOG_DEBUG, "LxPluginFinalize", "will release FBE");
        if (g_fbe->isInited()) g_fbe->LX_FB_uninitEng();
        delete g_fbe;
        g_fbe = nullptr;
        LXLOG(LX_LOG_DEBUG, "LxPluginFinalize", "FBE out");
    }
    {
        ConfigWriteLock lock;
        clearKeychainEntries();
    }
    LxccReleaseDbgLog(g_debugLogContext);
    g_debugLogContext = nullptr;
    LXLOG(LX_LOG_INFO, "LxPluginFinalize", "Out...");
    removeProtobufLogHandler();
    LxSetProcessExitCallback(nullptr);
    g_started.store(false);
}

void finalizeIfStarted() noexcept {
    if (!g_started.load()) return;
    // Whatever happens below, the exit handler must not call into a library
    // that is about to be unmapped.
    LxSetProcessExitCallback(nullptr);
    try {
        pluginFinalize();
    } catch (const std::string& reason) {
        // Nothing may escape an unloading library; what could be stopped is.
        LXLOG(LX_LOG_ERROR, "LxPluginFinalize", "failed at unload: %s", reason.c_str());
        flushLogAfterFailure();
    } catch (const std::exception& error) {
        LXLOG(LX_LOG_ERROR, "LxPluginFinalize", "failed at unload: %s", error.what());
        flushLogAfterFailure();
    } catch (...) {
        LXLOG(LX_LOG_ERROR, "LxPluginFinalize", "failed at unload: unknown exception");
        flushLogAfterFailure();
    }
}

}  // namespace obrix
}  // namespace lum
