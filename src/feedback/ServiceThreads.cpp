#include "ServiceThreads.h"

#include <chrono>
#include <thread>

#include "Boundary.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "LxLogging.h"
#include "LxUtil.h"
#include "RetryQueue.h"
#include "SendFeedback.h"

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

void pause(std::chrono::milliseconds length)
{
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::chrono::duration_cast<std::chrono::microseconds>(length).count() /
        g_timeDivisor.load()));
}

bool stopped()
{
    return g_serviceStopped.load() == 1;
}

// The worker's start-up, stopping at the first failure; every line is level 3.
void bringUpService()
{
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
    status = callEngine(&LxfbeWrapper::LX_FB_setCtxOpt, context, static_cast<int>(LX_FB_CTX_OPT_GUID),
                        static_cast<const void*>(g_guid), static_cast<int>(g_guidLen));
    if (status != 0) {
        LXLOG(LX_LOG_ERROR, "fbeService", "set context option LX_FB_CTX_OPT_GUID failed %d", status);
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
    if (callEngine(&LxfbeWrapper::LX_FB_startService, context) == 0)
        LXLOG(LX_LOG_INFO, "fbeService", "end to start service");
    else
        LXLOG(LX_LOG_ERROR, "fbeService", "start service failed");
}

// Retries queued records until the queue is empty or the service stops.
void drainQueue()
{
    while (!g_FBEErrorQueue.empty() && !stopped()) {
        FbFeedBack* record = nullptr;
        bool popped = g_FBEErrorQueue.pop(record);
        countPoppedRecord();
        if (popped && record != nullptr) {
            if (sendFeedBack(*record) != 0) {
                pause(kFailedPause);
                setFbeProxy();
            } else {
                pause(kSentPause);
            }
            delete record;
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

int startFbeService()
{
    if (g_fbe == nullptr) return -1;
    g_fbeThread = new Thread(fbeService, nullptr, false, 0);
    LXLOG(LX_LOG_INFO, "startFbeService", "start service OK");
    return 0;
}

// Both threads run their bodies at the boundary: a lock that cannot be
// taken ends the thread with a level-3 line instead of the process.
void* fbeService(void*)
{
    callAtBoundary("fbeService", [] {
        if (g_fbe != nullptr) bringUpService();
    });
    return nullptr;
}

void* fbeErrorMonitorService(void*)
{
    callAtBoundary("fbeErrorMonitorService", [] {
        if (g_fbe == nullptr) return;
        LXLOG(LX_LOG_INFO, "fbeErrorMonitorService", "start monitor thread");
        int passes = 0;
        while (!stopped()) {
            // Cleared before applying, so a change reported meanwhile is applied
            // on the next pass instead of being lost.
            if (g_proxyChanged.exchange(false)) setFbeProxy();
            drainQueue();
            pause(kPassPause);
            if (++passes == kPassesPerTrace) {
                LXLOG(LX_LOG_DEBUG, "fbeErrorMonitorService", "running");
                passes = 0;
            }
        }
        LXLOG(LX_LOG_INFO, "fbeErrorMonitorService", "monitor thread exit");
    });
    return nullptr;
}

int stopFbeService()
{
    void* context = g_phCtx.load();
    if (g_fbe == nullptr || context == nullptr) return -1;
    int status = callEngine(&LxfbeWrapper::LX_FB_stopService, context);
    LXLOG(LX_LOG_INFO, "stopFbeService", "stop service result %d", status);
    status = callEngine(&LxfbeWrapper::LX_FB_freeCtx, &context);
    g_phCtx.store(context);
    LXLOG(LX_LOG_INFO, "stopFbeService", "free context");
    return status;
}

void setMonitorTimeDivisorForTesting(unsigned divisor)
{
    g_timeDivisor.store(divisor == 0 ? 1 : divisor);
}

}  // namespace obrix
}  // namespace lum
