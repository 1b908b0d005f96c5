#include "engine_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace lxfb_test {
namespace {

std::mutex g_logMu;
std::condition_variable g_logCv;
std::vector<LogLine> g_log;  // guarded by g_logMu

}  // namespace

// The text is copied into strings, so the caller's buffers need not outlive the call. Neither
// module nor message may be null.
int LogCapture::write(LX_FB_LOG_LEVEL level, const char*, const char*, unsigned, const char* module,
                      LX_FB_ERRORCODE error, const char* message, unsigned) {
    std::lock_guard<std::mutex> lock(g_logMu);
    g_log.push_back({level, module, error, message});
    g_logCv.notify_all();
    return 0;
}

// Returns a copy, so callers can walk it without the lock while the engine goes on logging.
std::vector<LogLine> LogCapture::lines() {
    std::lock_guard<std::mutex> lock(g_logMu);
    return g_log;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(g_logMu);
    g_log.clear();
}

// The predicate runs with g_logMu held, so it must use the vector it is given; calling lines() or
// count() from it would lock the same mutex again. Lines logged before the call count too.
bool LogCapture::waitFor(const std::function<bool(const std::vector<LogLine>&)>& done,
                         std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(g_logMu);
    return g_logCv.wait_for(lock, timeout, [&] { return done(g_log); });
}

// Counts lines that contain the fragment, not occurrences: a line with two matches adds one.
size_t LogCapture::count(const std::string& fragment) {
    size_t n = 0;
    for (const LogLine& line : lines())
        if (line.message.find(fragment) != std::string::npos) ++n;
    return n;
}

TestPki* EngineTest::pki_ = nullptr;
std::unique_ptr<lxtest::TempDir> EngineTest::pkiDir_;

void EngineTest::SetUpTestSuite() {
    // A call while the PKI exists keeps it, as overwriting the pointer would leak it.
    if (pki_) return;
    pkiDir_ = std::make_unique<lxtest::TempDir>("lxfbeng-test");
    pki_ = new TestPki(makeTestPki(pkiDir_->path()));
}

void EngineTest::TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
    pkiDir_.reset();
}

void EngineTest::SetUp() {
    engineDir_ = root_ + "/LXFBE";
    // The path is only named here; the fixture does not create this directory.
    workDir_ = engineDir_ + "/workdir";
    ASSERT_EQ(0, ::mkdir(engineDir_.c_str(), 0700));
    std::filesystem::copy_file(pki().caCert, engineDir_ + "/server-ca.pem");
    ::setenv("LXFB_ENGINE_TEST_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    // Drops the lines of the previous test before the callback can add new ones.
    LogCapture::clear();
    LX_FB_initLog(1, &LogCapture::write, nullptr);
    ASSERT_EQ(0, LX_FB_initEng(1, 0));
}

void EngineTest::TearDown() {
    LX_FB_uninitEng();
    // The engine's own account is the quickest way to see why a test failed.
    if (HasFailure() || std::getenv("LXFB_TEST_PRINT_ENGINE_LOG"))
        for (const LogLine& line : LogCapture::lines())
            std::fprintf(stderr, "engine log [%d %s] %s\n", line.level, line.module.c_str(),
                         line.message.c_str());
}

std::unique_ptr<FakeFeedbackServer> EngineTest::startServer(bool requireClientCert,
                                                            size_t requestsPerConnection) {
    return std::make_unique<FakeFeedbackServer>(pki().serverCert, pki().serverKey,
                                                requireClientCert ? pki().caCert : std::string(),
                                                requestsPerConnection);
}

// EXPECT is used because ASSERT needs a function returning void. On failure the test is marked
// failed and still receives the pointer, which may be null.
void* EngineTest::newContext() {
    void* ctx = nullptr;
    EXPECT_EQ(0, LX_FB_allocCtx(workDir_.c_str(), &ctx));
    EXPECT_NE(nullptr, ctx);
    return ctx;
}

void EngineTest::setServer(void* ctx, int port) {
    // Zeroed first, so fields not set below hold no stray bytes.
    LX_FB_FBS_INFO info{};
    std::snprintf(info.host, sizeof info.host, "127.0.0.1");
    info.port = static_cast<uint16_t>(port);
    ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_FBS_INFO, &info, sizeof info));
}

void EngineTest::setBatch(void* ctx, const BatchSettings& batch) {
    ASSERT_EQ(0,
              LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_BATCH_TIME_INTERVAL, &batch.intervalSeconds, 4));
    ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_BATCH_ENTRY_NUM, &batch.entries, 4));
    ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_BATCH_POOL_SIZE, &batch.bytes, 4));
}

void EngineTest::setGuid(void* ctx, const std::string& guid) {
    ASSERT_EQ(0,
              LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_GUID, guid.data(), static_cast<int>(guid.size())));
}

void EngineTest::setClientCert(void* ctx, const std::string& pem) {
    ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_CLIENT_CERT, pem.data(),
                                 static_cast<int>(pem.size())));
}

// Options are set before the start, so the first batch already follows them. With port 0 no server
// is set and records stay in the spool.
void* EngineTest::startedContext(int port, const BatchSettings& batch) {
    void* ctx = newContext();
    setGuid(ctx, "0f8a3c52-6d1e-4b7a-9c3f-2e5d7a9b1c4e");
    if (port > 0) setServer(ctx, port);
    setBatch(ctx, batch);
    EXPECT_EQ(0, LX_FB_startService(ctx));
    return ctx;
}

int EngineTest::send(void* ctx, const TestRecord& record) {
    uint64_t handle = 0;
    int rc = LX_FB_createHandle(ctx, &handle);
    if (rc != 0) return rc;
    for (int i = 0; i < LX_FB_HANDLE_PROP_COUNT && rc == 0; ++i) {
        const std::string& text = record.properties[static_cast<size_t>(i)];
        rc = LX_FB_setHandleProp(handle, i, text.c_str(), static_cast<int>(text.size() + 1));
    }
    if (rc == 0 && record.blob)
        rc = LX_FB_addFbData(handle, LX_FB_DATA_BLOB_DONE, record.blob->data(),
                             static_cast<int>(record.blob->size()));
    if (rc == 0 && record.filePath)
        rc = LX_FB_addFbData(handle, LX_FB_DATA_FPATH, record.filePath->c_str(),
                             static_cast<int>(record.filePath->size() + 1));
    if (rc == 0) rc = LX_FB_sendFbData(handle, 0);
    LX_FB_destroyHandle(&handle);
    return rc;
}

void EngineTest::freeContext(void** ctx) {
    // The result is ignored because several tests have already stopped the service themselves.
    LX_FB_stopService(*ctx);
    EXPECT_EQ(0, LX_FB_freeCtx(ctx));
    EXPECT_EQ(nullptr, *ctx);
}

}  // namespace lxfb_test
