// A debug log in a fresh temporary folder, installed as the plug-in's log
// for the length of a test.
#ifndef LX_TESTS_PLUGIN_FRAME_TEST_LOG_H
#define LX_TESTS_PLUGIN_FRAME_TEST_LOG_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "LxLogTesting.h"
#include "LxLogging.h"
#include "TempDir.h"

class TestLog {
public:
    explicit TestLog(int level = 7) {
        previous_ = g_debugLogContext;
        g_debugLogContext = LxccCreateDbgLog("LxFeedBack", path_.c_str(), level);
        EXPECT_NE(g_debugLogContext, nullptr);
    }
    ~TestLog() {
        LxccReleaseDbgLog(g_debugLogContext);
        g_debugLogContext = previous_;
    }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    std::string text() const {
        LxccFlushDbgLogForTesting();  // lines reach the file through the log's writer thread
        std::ifstream in(path_);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    void* handle() const { return g_debugLogContext; }

private:
    lxtest::TempDir dir_{"lxfb-frame"};
    std::string path_ = dir_.file("test.log");
    void* previous_ = nullptr;
};

#endif  // LX_TESTS_PLUGIN_FRAME_TEST_LOG_H
