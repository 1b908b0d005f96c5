// A debug log in a fresh temporary folder, installed as the plug-in's log
// for the length of a test.
#ifndef LX_TESTS_PLUGIN_FRAME_TEST_LOG_H
#define LX_TESTS_PLUGIN_FRAME_TEST_LOG_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "LxLogTesting.h"
#include "LxLogging.h"

class TestLog {
public:
    explicit TestLog(int level = 7)
    {
        char pattern[] = "/tmp/lxfb-frame-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/test.log";
        previous_ = g_debugLogContext;
        g_debugLogContext = LxccCreateDbgLog("LxFeedBack", path_.c_str(), level);
        EXPECT_NE(g_debugLogContext, nullptr);
    }
    ~TestLog()
    {
        LxccReleaseDbgLog(g_debugLogContext);
        g_debugLogContext = previous_;
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    std::string text() const
    {
        LxccFlushDbgLogForTesting();  // lines reach the file through the log's writer thread
        std::ifstream in(path_);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    void* handle() const { return g_debugLogContext; }

private:
    std::string dir_;
    std::string path_;
    void* previous_ = nullptr;
};

#endif  // LX_TESTS_PLUGIN_FRAME_TEST_LOG_H
