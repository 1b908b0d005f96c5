// Shared set-up of the tests that drive the engine's C functions: a fresh
// engine directory per test, the engine initialised on a shortened clock,
// its log captured, and a test PKI made once per run.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "fake_feedback_server.h"
#include "lxfbeng.h"
#include "test_pki.h"

namespace lxfb_test {

// Every engine-defined duration runs at this fraction in these tests.
constexpr double kTimeScale = 0.1;

inline std::chrono::milliseconds scaledMs(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 * kTimeScale));
}

struct LogLine {
    int level;
    std::string module;
    int error;
    std::string message;
};

// The engine's log, as handed to LX_FB_initLog.
class LogCapture {
public:
    static int write(LX_FB_LOG_LEVEL level, const char* function, const char* file, unsigned line,
                     const char* module, LX_FB_ERRORCODE error, const char* message,
                     unsigned extra);
    static std::vector<LogLine> lines();
    static void clear();
    static bool waitFor(const std::function<bool(const std::vector<LogLine>&)>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    static size_t count(const std::string& fragment);
};

struct TestRecord {
    std::array<std::string, LX_FB_HANDLE_PROP_COUNT> properties{
        "schema", "460", "1.2.3", "1", "4865", "Mac OS", "13.4", "module-7", "7.0"};
    std::optional<std::string> blob;
    std::optional<std::string> filePath;
};

struct BatchSettings {
    int32_t intervalSeconds = 3600;
    int32_t entries = 1000;
    int32_t bytes = 16 << 20;
};

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static const TestPki& pki() { return *pki_; }
    std::unique_ptr<FakeFeedbackServer> startServer(bool requireClientCert = false,
                                                    size_t requestsPerConnection = 0);

    void* newContext();
    void setServer(void* ctx, int port);
    void setBatch(void* ctx, const BatchSettings& batch);
    void setGuid(void* ctx, const std::string& guid);
    void setClientCert(void* ctx, const std::string& pem);
    // A context with GUID, server and batch settings, started.
    void* startedContext(int port, const BatchSettings& batch = BatchSettings());
    static int send(void* ctx, const TestRecord& record = TestRecord());
    void freeContext(void** ctx);

    std::string engineDir_;
    std::string workDir_;

private:
    static TestPki* pki_;
    static std::unique_ptr<lxtest::TempDir> pkiDir_;
    lxtest::TempDir rootDir_{"lxfbeng-test"};  // removed after TearDown, the engine stopped
    std::string root_ = rootDir_.path();
};

}  // namespace lxfb_test
