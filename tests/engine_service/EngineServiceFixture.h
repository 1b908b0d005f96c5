// A product root with the recording engine installed, the plug-in's
// process-wide state reset, notifications recorded and the debug log open.
#ifndef LXFB_TEST_ENGINE_SERVICE_FIXTURE_H
#define LXFB_TEST_ENGINE_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RecordingJournal.h"
#include "TestProductRoot.h"

namespace lxfbtest {

// Notifications the plug-in raised, in order.
class NotificationLog {
public:
    static void install();
    static void clear();
    static std::vector<int> codes();

private:
    static void record(int code, const void* data, int dataLen);
};

class EngineServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the plug-in's debug log as start-up does.
    void openLog();
    // Loads the engine with the signature check off; asserts success.
    void loadEngine();
    // loadEngine, the GUID, and the worker's start-up run on this thread.
    void bringUpEngine();
    // A client certificate file the settings name.
    std::string certificatePath() const;
    // Journal entries from index `mark` on.
    Journal journalSince(size_t mark) const;
    // How often `text` occurs in the debug log.
    size_t logCount(const std::string& text) const;

    TestProductRoot root;
};

// Every record queued for retry is taken out and freed; counters reset.
void resetPluginState();

}  // namespace lxfbtest

#endif  // LXFB_TEST_ENGINE_SERVICE_FIXTURE_H
