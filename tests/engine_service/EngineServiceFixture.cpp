#include "EngineServiceFixture.h"

#include "EngineSettings.h"
#include "DeadLetters.h"
#include "FeedbackWrapper.h"
#include "Lifecycle.h"
#include "LxLogging.h"
#include "LxUtil.h"
#include "Notify.h"
#include "PluginState.h"
#include "RetryQueue.h"
#include "RetryFile.h"
#include "ServiceThreads.h"

using namespace lum::obrix;

namespace lxfbtest {
namespace {
// Notifications can arrive on a thread other than the test's, as when a keychain refresh runs
// beside it.
std::mutex g_notificationMutex;
std::vector<int> g_notifications;  // guarded by g_notificationMutex
}  // namespace

void NotificationLog::record(int code, const void*, int) {
    std::lock_guard<std::mutex> lock(g_notificationMutex);
    g_notifications.push_back(code);
}

void NotificationLog::install() { setNotificationCallback(&NotificationLog::record); }

void NotificationLog::clear() {
    std::lock_guard<std::mutex> lock(g_notificationMutex);
    g_notifications.clear();
}

// Returns a copy made under the lock, so a caller can compare it while further codes arrive.
std::vector<int> NotificationLog::codes() {
    std::lock_guard<std::mutex> lock(g_notificationMutex);
    return g_notifications;
}

void resetPluginState() {
    for (QueuedRecord* entry : g_FBEErrorQueue.takeAll()) delete entry;
    g_FBECount = 0;
    g_FBEDroppedCount = 0;
    g_FBEDeadLetterCount = 0;
    g_FBEUnkeptCount = 0;
    g_acceptedSends.reset();
    setEngineContextReadyForTesting(false);
    g_bFBEServerError = true;
    g_proxyChanged = false;
    {
        ConfigWriteLock lock;
        g_fbeCfg.Clear();
    }
    g_ObrixGenCfg.Clear();
    g_KeychainHttpPassworrd.Clear();
    g_KeychainHttpsPassworrd.Clear();
    clearGuid();
    LxProxy::clearCache();
}

void EngineServiceTest::SetUp() {
    // Shortens the monitor's times thirtyfold; teardown sets the divisor back to 1.
    setMonitorTimeDivisorForTesting(30);
    resetPluginState();
    NotificationLog::install();
    // The list is shared by the whole process and may still hold codes from an earlier test.
    NotificationLog::clear();
    // The file must have content: for an empty one setFbeServer would set no certificate option.
    writeFile(certificatePath(), "-----BEGIN CERTIFICATE-----\ntest\n-----END CERTIFICATE-----\n");
    root.writeFeedbackConf(PlistDict()
                               .set("fbe_server_host", "feedback.example")
                               .set("fbe_port", 443)
                               .set("fbe_cert", certificatePath()));
    root.writeUncheckedServiceConf();
    root.installEngine(recordingEnginePath());
}

void EngineServiceTest::TearDown() {
    pluginFinalize();
    resetPluginState();
    setNotificationCallback(nullptr);
    setMonitorTimeDivisorForTesting(1);
    setEngineContextWaitForTesting(std::chrono::milliseconds(5));
}

void EngineServiceTest::openLog() {
    // An open log is kept, which lets a test call openLog itself and loadEngine afterwards.
    if (g_debugLogContext == nullptr)
        LxInitDebugByConfig(&g_debugLogContext, "LxFeedBack.conf.plist", "LxFeedBack",
                            "/var/log/Lumorandix/LxccCore/LxFeedBack.log");
}

void EngineServiceTest::loadEngine() {
    openLog();
    // Has to precede the load, which would otherwise check the signature of the recording engine.
    g_ObrixGenCfg.set_protect_obrix_self(false);
    ASSERT_TRUE(loadFBELibrary());
}

void EngineServiceTest::bringUpEngine() {
    loadEngine();
    // Without a client certificate the worker stops after the server option.
    if (!g_fbeCfg.has_fbe_cert()) g_fbeCfg.set_fbe_cert(certificatePath());
    // Drops the GUID in memory so that checkGuid has to find one again; a new one is generated
    // just when that fails.
    clearGuid();
    if (!checkGuid()) {
        ASSERT_EQ(genGuid(), 0);
    }
    // Called directly instead of on a thread of its own, so the start-up sequence is complete when
    // it returns and the context can be checked at once.
    fbeService(nullptr);
    ASSERT_NE(g_phCtx.load(), nullptr);
    // The system proxy applied at bring-up raised 1236; tests start afresh.
    NotificationLog::clear();
}

std::string EngineServiceTest::certificatePath() const { return root.root() + "/client.pem"; }

Journal EngineServiceTest::journalSince(size_t mark) const {
    Journal all = root.journal();
    // A journal cleared since `mark` was taken can be shorter than it. Limiting the start to the
    // size then gives an empty result instead of a range past the end.
    return Journal(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
}

size_t EngineServiceTest::logCount(const std::string& text) const {
    std::string log = root.readLog();
    size_t count = 0;
    // Counts occurrences, not lines, over the whole log of the test. The search resumes one
    // character further on, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

}  // namespace lxfbtest
