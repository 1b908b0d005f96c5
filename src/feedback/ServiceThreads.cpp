#include "ServiceThreads.h"

#include <chrono>

#include "Boundary.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "LxLogging.h"
#include "LxUtil.h"
#include "RetryQueue.h"
#include "SendFeedback.h"
#include "ServiceWake.h"

namespace lum {
namespace obrix {

std::atomic<int64_t> g_serviceStopped{1};
Thread* g_fbeThread = nullptr;
Thread* g_fbeErrorThread = nullptr;

namespace {

constexpr std::chrono::milliseconds kPassPause(1000);
constexpr std::chrono::milliseconds kSentPause(500);
constexpr std::chrono::milliseconds kFailedPause(3000);
constexpr int kPassesPerTrace = 10;

std::atomic<unsigned> g_timeDivisor{1};
std::atomic<MonitorPauseObserver> g_pauseObserver{nullptr};  // set by tests only

// Set by the worker once its start-up has ended with an engine context;
// cleared when shut-down frees the context.
std::atomic<bool> g_contextReady{false};
// True while the worker runs its start-up.
std::atomic<bool> g_workerStarting{false};
// How long a record sent while the worker starts the service waits for it:
// long enough for a start-up that is about to end, short enough never to
// hold the host's thread noticeably.
std::atomic<int64_t> g_contextWaitMs{5};

bool stopped() { return g_serviceStopped.load() == 1; }

// One of the monitor's pauses; false when it ended early because the
// service stops (or, with `endOnNudge`, because the context became ready).
bool pause(std::chrono::milliseconds length, bool endOnNudge = false) {
    const std::chrono::microseconds scaled(
        std::chrono::duration_cast<std::chrono::microseconds>(length).count() /
        g_timeDivisor.load());
    MonitorPauseObserver observer = g_pauseObserver.load();
    if (observer != nullptr) observer(length, false, false);
    const bool full = g_serviceWake.pause(scaled, endOnNudge);
    if (observer != nullptr) observer(length, true, full);
    return full;
}

// The worker's start-up, stopping at the first failure; every line is level 3.
void bringUpService() {
    int status = callEngine(&LxfbeWrapper::LX_FB_initEng, 1, 0);
    if (status != 0) {
        LXLOG(LX_LOG_ERROR, "fbeService", "init enger failed %d", status);
        return;
    }
    void* context = nullptr;
    status = callEngine(&LxfbeWrapper::LX_FB_allocCtx, LxProductPath(LXCC_LXFBE_WORK_DIR).c_str(),
                        &context);
    if (status != 0) {
        LXLOG(LX_LOG_ERROR, "fbeService", "alloc context failed %d", status);
        return;
    }
    g_phCtx.store(context);
    status =
        callEngine(&LxfbeWrapper::LX_FB_setCtxOpt, context, static_cast<int>(LX_FB_CTX_OPT_GUID),
                   static_cast<const void*>(g_guid), static_cast<int>(g_guidLen));
    if (status != 0) {
        LXLOG(LX_LOG_ERROR, "fbeService", "set context option LX_FB_CTX_OPT_GUID failed %d",
              status);
        return;
    }
    if ((status = setFbeServer()) != 0) {
        LXLOG(LX_LOG_ERROR, "fbeService", "setFbeServer failed %d", status);
        return;
    }
    if ((status = setFbeProxy()) != 0) {
        LXLOG(LX_LOG_ERROR, "fbeService", "setFbeProxy failed %d", status);
        return;
    }
    if ((status = setFbeBatchInfo()) != 0) {
        LXLOG(LX_LOG_ERROR, "fbeService", "setFbeBatchInfo failed %d", status);
        return;
    }
    LXLOG(LX_LOG_INFO, "fbeService", "begin to start service");
    status = callEngine(&LxfbeWrapper::LX_FB_startService, context);
    // Ready before the line a host may wait for.
    g_contextReady.store(true);
    g_serviceWake.nudge();
    if (status == 0) LXLOG(LX_LOG_INFO, "fbeService", "end to start service");
    else LXLOG(LX_LOG_ERROR, "fbeService", "start service failed");
}

// Sends the popped `entry` once. A refusal queues it again (or moves it to
// the dead letters); otherwise it leaves the queue.
int retry(QueuedRecord* entry) {
    bool requeued = false;
    const int status = attemptSend(entry->record, [&](int refusal) {
        requeueRefused(entry, refusal);
        requeued = true;
    });
    if (!requeued) retireRecord(entry);
    return status;
}

// Retries queued records until the queue is empty or the service stops.
void drainQueue() {
    while (!g_FBEErrorQueue.empty() && !stopped()) {
        QueuedRecord* entry = nullptr;
        bool popped = g_FBEErrorQueue.pop(entry);
        countPoppedRecord();
        if (popped && entry != nullptr) {
            // A record that only waited for the context is no retry: no
            // pause after it goes.
            const bool wasRefused = entry->refusedBefore;
            if (retry(entry) != 0) {
                // Stopping ends the pause, and the proxy is not worth
                // applying any more.
                if (pause(kFailedPause)) applyFbeProxy(ProxyOccasion::kRetry);
            } else if (wasRefused) {
                pause(kSentPause);
            }
        }
        uint64_t count;
        {
            Guard<Mutex> guard(g_FBEQueueMutex);
            count = g_FBECount;
        }
        LXLOG(LX_LOG_DEBUG, "fbeErrorMonitorService", "current count %d", static_cast<int>(count));
    }
}

}  // namespace

bool engineContextReady() { return g_contextReady.load(); }

bool awaitEngineContext() {
    if (g_contextReady.load() || !g_workerStarting.load()) return g_contextReady.load();
    g_serviceWake.waitFor(std::chrono::milliseconds(g_contextWaitMs.load()),
                          [] { return g_contextReady.load() || !g_workerStarting.load(); });
    return g_contextReady.load();
}

int startFbeService() {
    if (g_fbe == nullptr) return -1;
    g_workerStarting.store(true);
    try {
        g_fbeThread = new Thread(fbeService, nullptr, false, 0);
    } catch (...) {
        g_workerStarting.store(false);
        throw;
    }
    LXLOG(LX_LOG_INFO, "startFbeService", "start service OK");
    return 0;
}

// Both threads run their bodies at the boundary: a lock that cannot be
// taken ends the thread with a level-3 line instead of the process.
void* fbeService(void*) {
    callAtBoundary("fbeService", [] {
        if (g_fbe == nullptr) return;
        bringUpService();
        if (g_phCtx.load() == nullptr) {
            LXLOG(
                LX_LOG_ERROR, "fbeService",
                "no engine context: feedback records are kept, not sent, until the next start-up");
        } else if (!g_contextReady.load()) {
            // The start-up failed after the context was made: the engine
            // answers for the context as it is.
            g_contextReady.store(true);
        }
    });
    g_workerStarting.store(false);
    g_serviceWake.nudge();
    return nullptr;
}

void* fbeErrorMonitorService(void*) {
    callAtBoundary("fbeErrorMonitorService", [] {
        if (g_fbe == nullptr) return;
        LXLOG(LX_LOG_INFO, "fbeErrorMonitorService", "start monitor thread");
        int passes = 0;
        while (!stopped()) {
            // Without a context there is nothing to apply or send to.
            if (engineContextReady()) {
                // Cleared before applying, so a change reported meanwhile is
                // applied on the next pass instead of being lost.
                if (g_proxyChanged.exchange(false)) setFbeProxy();
                drainQueue();
            }
            pause(kPassPause, true);
            if (++passes == kPassesPerTrace) {
                LXLOG(LX_LOG_DEBUG, "fbeErrorMonitorService", "running");
                passes = 0;
            }
        }
        LXLOG(LX_LOG_INFO, "fbeErrorMonitorService", "monitor thread exit");
    });
    return nullptr;
}

void requestServiceStop() { g_serviceWake.setStopped(1); }

void allowServiceThreads() { g_serviceWake.setStopped(0); }

int stopFbeService() {
    void* context = g_phCtx.load();
    if (g_fbe == nullptr || context == nullptr) return -1;
    g_contextReady.store(false);
    int status = callEngine(&LxfbeWrapper::LX_FB_stopService, context);
    LXLOG(LX_LOG_INFO, "stopFbeService", "stop service result %d", status);
    status = callEngine(&LxfbeWrapper::LX_FB_freeCtx, &context);
    g_phCtx.store(context);
    LXLOG(LX_LOG_INFO, "stopFbeService", "free context");
    return status;
}

void setMonitorTimeDivisorForTesting(unsigned divisor) {
    g_timeDivisor.store(divisor == 0 ? 1 : divisor);
}

void setMonitorPauseObserverForTesting(MonitorPauseObserver observer) {
    g_pauseObserver.store(observer);
}

void setEngineContextWaitForTesting(std::chrono::milliseconds wait) {
    g_contextWaitMs.store(wait.count());
}

void setEngineContextReadyForTesting(bool ready) {
    g_contextReady.store(ready);
    if (ready) g_serviceWake.nudge();
}

}  // namespace obrix
}  // namespace lum
