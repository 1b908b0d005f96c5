// LxProxy through libproxy on a headless machine: answers from http_proxy
// and https_proxy, the cache, and the monitor that follows changes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "LxUtil.h"
#include "LxUtilTesting.h"
#include "UtilTestSupport.h"

namespace {

using lum::obrix::LxProxy;
using namespace std::chrono_literals;

struct Answer {
    int result = 1;
    bool found = false;
    std::string host;
    short port = 0;
};

Answer AskHttp(const std::string& url) {
    Answer a;
    LxProxy proxy("feedback");
    a.result = proxy.getProxyInfoHttp(url, a.found, a.host, a.port);
    return a;
}

Answer AskHttps(const std::string& url) {
    Answer a;
    LxProxy proxy("feedback");
    a.result = proxy.getProxyInfoHttps(url, a.found, a.host, a.port);
    return a;
}

// Starts every test from a known environment: no desktop settings, no
// proxy variables, an empty cache.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override { LxProxy::clearCache(); }
    void TearDown() override { LxProxy::clearCache(); }

    ScopedEnv httpProxy_{"http_proxy", std::nullopt};
    ScopedEnv httpsProxy_{"https_proxy", std::nullopt};
    ScopedEnv noProxy_{"no_proxy", std::nullopt};
    ScopedEnv upperHttp_{"HTTP_PROXY", std::nullopt};
    ScopedEnv upperHttps_{"HTTPS_PROXY", std::nullopt};
    ScopedEnv desktop_{"DESKTOP_SESSION", std::nullopt};
};

TEST_F(ProxyTest, AnswerFollowsHttpProxy) {
    struct Case {
        const char* value;
        bool found;
        const char* host;
        int port;
    } const cases[] = {
        {"http://proxy.example:3128", true, "proxy.example", 3128},
        {"http://proxy.example:3128/", true, "proxy.example", 3128},
        {"http://user:secret@proxy.example:8080", true, "proxy.example", 8080},
        {"http://proxy.example", true, "proxy.example", 80},
        {"http://[::1]:3129", true, "::1", 3129},
        {"http://proxy.example:60000", true, "proxy.example", 60000},
        {"proxy.example:3128", false, "", 0},  // no scheme: not taken as a proxy
        {"socks5://proxy.example:1080", false, "", 0},
        {"http://proxy.example:0", false, "", 0},
        {"http://proxy.example:99999", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        httpProxy_.set(std::string(c.value));
        LxProxy::clearCache();
        const Answer a = AskHttp("http://feedback.example");
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.found, c.found);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(static_cast<unsigned short>(a.port), c.port);
    }
}

TEST_F(ProxyTest, NoProxyVariableMeansDirect) {
    const Answer a = AskHttp("http://feedback.example");
    EXPECT_EQ(a.result, 0);
    EXPECT_FALSE(a.found);
    EXPECT_TRUE(a.host.empty());
}

TEST_F(ProxyTest, HttpsUrlUsesHttpsProxyAndNoProxyExcludesHosts) {
    httpProxy_.set(std::string("http://plain.example:3128"));
    httpsProxy_.set(std::string("http://secure.example:8443"));
    Answer a = AskHttps("https://feedback.example");
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.host, "secure.example");
    EXPECT_EQ(a.port, 8443);
    // A URL without a scheme is taken as one of the asked kind.
    EXPECT_EQ(AskHttps("feedback.example").host, "secure.example");
    EXPECT_EQ(AskHttp("feedback.example").host, "plain.example");

    noProxy_.set(std::string("excluded.example"));
    EXPECT_FALSE(AskHttp("http://excluded.example").found);
}

TEST_F(ProxyTest, AnswerIsCachedUntilClearCache) {
    httpProxy_.set(std::string("http://first.example:1111"));
    EXPECT_EQ(AskHttp("http://feedback.example").host, "first.example");
    httpProxy_.set(std::string("http://second.example:2222"));
    EXPECT_EQ(AskHttp("http://feedback.example").host, "first.example");
    EXPECT_EQ(AskHttp("http://other.example").host, "second.example");  // not asked before
    EXPECT_EQ(LxProxy::clearCache(), 0);
    EXPECT_EQ(AskHttp("http://feedback.example").host, "second.example");
}

// Counts callback calls; tests wait for a count instead of sleeping.
class CallbackCounter {
public:
    static void Callback(void* self) { static_cast<CallbackCounter*>(self)->hit(); }
    void hit() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++calls_;
        changed_.notify_all();
    }
    bool waitFor(int calls) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return calls_ >= calls; });
    }
    int calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

class ProxyMonitorTest : public ProxyTest {
protected:
    // Changes http_proxy while the monitor thread is between lookups: the
    // environment is not safe to change while another thread reads it.
    void setHttpProxyPaused(const std::string& value) {
        struct Change {
            ScopedEnv* env;
            std::string value;
        } change{&httpProxy_, value};
        LxProxyWhileLookupsPausedForTesting(
            [](void* raw) {
                auto* c = static_cast<Change*>(raw);
                c->env->set(c->value);
            },
            &change);
    }

    void SetUp() override {
        ProxyTest::SetUp();
        LxProxySetPollIntervalForTesting(20);
    }
    void TearDown() override {
        LxProxySetPollIntervalForTesting(0);
        ProxyTest::TearDown();
    }
};

TEST_F(ProxyMonitorTest, ChangeOfTheSystemProxyIsReported) {
    httpProxy_.set(std::string("http://before.example:3128"));
    EXPECT_EQ(AskHttp("http://feedback.example").host, "before.example");

    CallbackCounter counter;
    ASSERT_EQ(LxProxy::startMonitorProxy(CallbackCounter::Callback, &counter), 0);
    setHttpProxyPaused("http://after.example:8080");
    EXPECT_TRUE(counter.waitFor(1));
    LxProxy::stopMonitorProxy(CallbackCounter::Callback);

    // The monitor kept the fresh answer: no clearCache needed.
    const Answer a = AskHttp("http://feedback.example");
    EXPECT_EQ(a.host, "after.example");
    EXPECT_EQ(a.port, 8080);
}

TEST_F(ProxyMonitorTest, NoCallbackAfterStop) {
    httpProxy_.set(std::string("http://one.example:1"));
    AskHttp("http://feedback.example");
    CallbackCounter counter;
    ASSERT_EQ(LxProxy::startMonitorProxy(CallbackCounter::Callback, &counter), 0);
    LxProxy::stopMonitorProxy(CallbackCounter::Callback);
    const int before = counter.calls();
    httpProxy_.set(std::string("http://two.example:2"));
    // A running monitor would see this within one or two polls; a fresh
    // lookup proves the change is visible, and no callback came.
    LxProxy::clearCache();
    EXPECT_EQ(AskHttp("http://feedback.example").host, "two.example");
    EXPECT_EQ(counter.calls(), before);
}

TEST_F(ProxyMonitorTest, StopReturnsPromptlyWithTheNormalPeriod) {
    LxProxySetPollIntervalForTesting(0);  // LX_PROXY_POLL_SECONDS
    CallbackCounter counter;
    ASSERT_EQ(LxProxy::startMonitorProxy(CallbackCounter::Callback, &counter), 0);
    const auto start = std::chrono::steady_clock::now();
    LxProxy::stopMonitorProxy(CallbackCounter::Callback);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(LX_PROXY_POLL_SECONDS));
    EXPECT_EQ(LxProxy::startMonitorProxy(nullptr, nullptr), -1);
}

TEST_F(ProxyMonitorTest, EachRegisteredCallbackIsCalledUntilRemoved) {
    httpProxy_.set(std::string("http://a.example:1"));
    AskHttp("http://feedback.example");
    CallbackCounter first;
    CallbackCounter second;
    ASSERT_EQ(LxProxy::startMonitorProxy(CallbackCounter::Callback, &first), 0);
    // A second registration of the same function with another context.
    ASSERT_EQ(LxProxy::startMonitorProxy(CallbackCounter::Callback, &second), 0);
    setHttpProxyPaused("http://b.example:2");
    EXPECT_TRUE(first.waitFor(1));
    EXPECT_TRUE(second.waitFor(1));
    LxProxy::stopMonitorProxy(CallbackCounter::Callback);
}

}  // namespace
