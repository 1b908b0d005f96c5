/*
 * Calls the operations routes directly, with a method and a path, and checks the answers without
 * opening a socket. The fake store stands behind both the upload service and the routes, and one
 * flag in it decides whether its reading calls succeed or report a disk error. Tests change that
 * flag, the options or the metrics after the routes are built and expect the next answer to
 * follow.
 */
#include "ops/ops_routes.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>

#include "exposition_check.h"

namespace lxfb_server {
namespace {

// A store whose database answers or not, as the test says.
class FakeStore : public RecordStore {
public:
    // Completes the batch inside the call, so no worker thread or database is involved.
    void Submit(PendingBatch& pending) override { pending.done(pending); }
    bool Ping(std::string& error) override {
        if (answers) return true;
        error = "disk I/O error";
        return false;
    }
    bool Dashboard(const DashboardQuery&, DashboardSnapshot& out, std::string& error) override {
        if (!answers) {
            error = "disk I/O error";
            return false;
        }
        out.total_records = 1234;
        return true;
    }
    bool Storage(StorageSnapshot& out, std::string& error) override {
        if (!answers) {
            error = "disk I/O error";
            return false;
        }
        // A day number counted from 1970-01-01: 20000 * 86400 gives the 1728000000 seconds
        // expected in the metrics, which is 2024-10-04 on the page.
        out.oldest_day = 20000;
        out.bytes = 4096;
        return true;
    }
    bool Maintain(std::string&) override { return true; }
    bool answers = true;
};

class OpsRoutesTest : public ::testing::Test {
protected:
    // The order of these members matters: each is built from ones declared above it, and
    // destruction runs in reverse, so the context goes before the options, uploads, TLS context
    // and workers it was given.
    ServeOptions options_;
    FakeStore store_;
    UploadService uploads_{store_};
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
    WorkerPool workers_{1, "test-worker"};
    ServerContext context_{options_, uploads_, tls_, workers_};
    OpsRoutes routes_{context_, 0};
};

TEST_F(OpsRoutesTest, HealthSaysWhetherTheDatabaseAnswers) {
    HttpAnswer healthy = routes_.Handle("GET", "/healthz");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_EQ(healthy.body, "ok\ndatabase: ok\n");
    store_.answers = false;
    HttpAnswer failing = routes_.Handle("GET", "/healthz");
    EXPECT_EQ(failing.status, 503);
    EXPECT_EQ(failing.body, "failing\ndatabase: disk I/O error\n");
    // The page still renders, and says what is wrong.
    HttpAnswer page = routes_.Handle("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("database: disk I/O error"), std::string::npos);
    // With the store failing, the oldest day cannot be read either, and the page must say so
    // instead of showing a date.
    EXPECT_NE(page.body.find("Oldest day kept"), std::string::npos);
    EXPECT_NE(page.body.find("unknown"), std::string::npos);
}

TEST_F(OpsRoutesTest, ServesPagesToGetAndHeadOnly) {
    context_.metrics.CountAnswer(200);
    const HttpAnswer metrics = routes_.Handle("GET", "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(lxfb_test::ParseExposition(metrics.body).errors.empty());
    EXPECT_NE(metrics.body.find("lxfb_storage_bytes 4096"), std::string::npos);
    EXPECT_NE(metrics.body.find("lxfb_storage_oldest_day_timestamp_seconds 1728000000"),
              std::string::npos);
    // The handler gives HEAD the same full body as GET, which lets the page text be checked here.
    const HttpAnswer page = routes_.Handle("HEAD", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    // The bytes are a thin space (U+2009) between the thousands. The literal is split because a
    // hex escape takes in as many hex digits as follow, so "\x89234" would be read as one escape.
    EXPECT_NE(page.body.find("1\xE2\x80\x89"
                             "234"),
              std::string::npos);                                // total records
    EXPECT_NE(page.body.find("2024-10-04"), std::string::npos);  // the oldest day kept
    EXPECT_EQ(routes_.Handle("GET", "/favicon.ico").status, 404);
    const HttpAnswer post = routes_.Handle("POST", "/metrics");
    EXPECT_EQ(post.status, 405);
    // Reads the first header without looking at its name, so the list of allowed methods has to
    // stay in front.
    EXPECT_EQ(post.headers.front().second, "GET, HEAD");
}

TEST_F(OpsRoutesTest, StatusPageOffLeavesHealthAndMetricsOnly) {
    // The routes already exist at this point, so the option must be looked up on each request and
    // not copied when they are built.
    options_.status_page = false;
    EXPECT_EQ(routes_.Handle("GET", "/healthz").status, 200);
    EXPECT_EQ(routes_.Handle("GET", "/metrics").status, 200);
    for (const char* method : {"GET", "HEAD"}) {
        const HttpAnswer page = routes_.Handle(method, "/");
        EXPECT_EQ(page.status, 404) << method;
        EXPECT_EQ(page.body.find("<html"), std::string::npos) << method;
    }
}

}  // namespace
}  // namespace lxfb_server
