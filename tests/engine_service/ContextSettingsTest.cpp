// The options the engine context receives: the worker's start-up sequence,
// the server block and client certificate, the proxy block in its three
// forms, the keychain entries and the batch options.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "EngineServiceFixture.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "LxUtil.h"
#include "PluginState.h"
#include "ServiceThreads.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

// Test input for the user name and password settings, which setFbeProxy deciphers before use. The
// cipher text comes back as a C string: the buffer starts zeroed, and the returned string ends at
// the first zero byte. A failed call is reported by EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string encipher(const std::string& plain) {
    std::vector<char> out(40960, 0);
    EXPECT_EQ(NewEncryptStr(plain.c_str(), out.data(), static_cast<int>(out.size())), 0);
    return out.data();
}

// Each test starts with the worker's start-up already run, so it can call a single setter such as
// setFbeProxy and look at what reached the engine. The route is setter, engine call, journal
// entry, then options() or lastProxyBlock().
class ContextSettingsTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        // Bring-up applies the system proxy, so variables inherited from the machine running the
        // tests must be gone before bringUpEngine.
        unsetenv("http_proxy");
        unsetenv("https_proxy");
        bringUpEngine();
        // Taken after bring-up, so options() leaves out the seven options the worker set. A test
        // that wants those reads root.journal() instead.
        mark = root.journal().size();
    }
    void TearDown() override {
        // The environment belongs to the process and outlives the fixture, so a proxy set by one
        // test would otherwise reach the next.
        unsetenv("http_proxy");
        unsetenv("https_proxy");
        EngineServiceTest::TearDown();
    }
    // The context options set since `mark`.
    Journal options() const { return callsTo(journalSince(mark), "LX_FB_setCtxOpt"); }
    // Decodes the proxy block from the raw bytes the engine received. The proxy must have been
    // applied since `mark` and must be the newest option, because the last entry is the one taken.
    LX_FB_PROXY_INFO lastProxyBlock() const {
        LX_FB_PROXY_INFO block;
        Journal sets = options();
        EXPECT_FALSE(sets.empty());
        const EngineCall& last = sets.back();
        EXPECT_EQ(last.number("opt"), LX_FB_CTX_OPT_PROXY_INFO);
        // The literal pins the size passed across the library boundary. The comparison with sizeof
        // block below then ties the struct to the bytes recorded.
        EXPECT_EQ(last.number("len"), 364);
        std::string bytes = last.bytes("value");
        EXPECT_EQ(bytes.size(), sizeof block);
        // Bounding the copy by the smaller size keeps a record of the wrong length, already
        // reported above, from overrunning the block.
        memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof block));
        return block;
    }
    // Journal index where options() begins. Tests that loop over cases move it forward to see one
    // round at a time.
    size_t mark = 0;
};

TEST_F(ContextSettingsTest, WorkerSetsTheContextInOrder) {
    Journal journal = root.journal();
    // The names in braces are left out of the comparison, so the list shows the worker's own
    // sequence. The seven option calls are GUID, server, certificate, proxy and three batch
    // options.
    EXPECT_EQ(functionNames(journal, {"LX_FB_initLog", "LX_FB_getEngineVersion", "LX_FB_genGuid"}),
              (std::vector<std::string>{"LX_FB_initEng", "LX_FB_allocCtx", "LX_FB_setCtxOpt",
                                        "LX_FB_setCtxOpt", "LX_FB_setCtxOpt", "LX_FB_setCtxOpt",
                                        "LX_FB_setCtxOpt", "LX_FB_setCtxOpt", "LX_FB_setCtxOpt",
                                        "LX_FB_startService"}));
    EXPECT_EQ(callsTo(journal, "LX_FB_initEng")[0].number("a"), 1);
    EXPECT_EQ(callsTo(journal, "LX_FB_initEng")[0].number("b"), 0);
    EXPECT_EQ(callsTo(journal, "LX_FB_allocCtx")[0].bytes("workdir"),
              root.engineDir() + "/workdir");

    Journal sets = callsTo(journal, "LX_FB_setCtxOpt");
    EXPECT_EQ(sets[0].number("opt"), LX_FB_CTX_OPT_GUID);
    EXPECT_EQ(sets[0].bytes("value"), std::string(g_guid, g_guidLen)) << "no terminator";
    EXPECT_EQ(sets[0].number("len"), static_cast<long long>(g_guidLen));
    EXPECT_EQ(sets[1].number("opt"), LX_FB_CTX_OPT_FBS_INFO);
    EXPECT_EQ(sets[2].number("opt"), LX_FB_CTX_OPT_CLIENT_CERT);
    EXPECT_EQ(sets[3].number("opt"), LX_FB_CTX_OPT_PROXY_INFO);
    // Indices 0 to 3 are taken by the GUID, server, certificate and proxy, so the batch options
    // sit at 4 to 6, in this order.
    const int batch[][2] = {{LX_FB_CTX_OPT_BATCH_TIME_INTERVAL, 3},
                            {LX_FB_CTX_OPT_BATCH_ENTRY_NUM, 10},
                            {LX_FB_CTX_OPT_BATCH_POOL_SIZE, 51200}};
    for (int i = 0; i < 3; ++i) {
        const EngineCall& set = sets[4 + i];
        EXPECT_EQ(set.number("opt"), batch[i][0]);
        EXPECT_EQ(set.number("len"), 4);
        // The option value is recorded as raw bytes. Copying four of them into an int32_t reads
        // the number without assuming any alignment of the string's storage.
        int32_t value = 0;
        memcpy(&value, set.bytes("value").data(), 4);
        EXPECT_EQ(value, batch[i][1]);
    }
    // The service must be started on the same context that received the options, so the two
    // recorded handles are compared.
    EXPECT_EQ(callsTo(journal, "LX_FB_startService")[0].arg("ctx"), sets[0].arg("ctx"));
    EXPECT_EQ(logCount("fbeService end to start service"), 1u);
}

// Refuses one engine call per round and checks that the worker makes no further call after it.
TEST_F(ContextSettingsTest, WorkerStopsAtTheFirstFailure) {
    struct Case {
        EngineScript script;
        std::string line;
        std::string lastCall;
    };
    // The server step is made to fail through opt=1, the certificate, because an accepted
    // certificate hides a refused server block. The batch step fails through opt=9, the pool size,
    // because setFbeBatchInfo returns that status and drops the other two.
    const Case cases[] = {
        {EngineScript().refuse("LX_FB_initEng", "", -2), "fbeService init enger failed -2",
         "LX_FB_initEng"},
        {EngineScript().refuse("LX_FB_allocCtx", "", -3), "fbeService alloc context failed -3",
         "LX_FB_allocCtx"},
        {EngineScript().refuse("LX_FB_setCtxOpt", "opt=2", -4),
         "fbeService set context option LX_FB_CTX_OPT_GUID failed -4", "LX_FB_setCtxOpt"},
        {EngineScript().refuse("LX_FB_setCtxOpt", "opt=1", -9), "fbeService setFbeServer failed -9",
         "LX_FB_setCtxOpt"},
        {EngineScript().refuse("LX_FB_setCtxOpt", "opt=3", -5), "fbeService setFbeProxy failed -5",
         "LX_FB_setCtxOpt"},
        {EngineScript().refuse("LX_FB_setCtxOpt", "opt=9", -6),
         "fbeService setFbeBatchInfo failed -6", "LX_FB_setCtxOpt"},
        {EngineScript().refuse("LX_FB_startService", "", -7), "fbeService start service failed",
         "LX_FB_startService"},
    };
    for (const auto& c : cases) {
        c.script.writeTo(root.scriptPath());
        // The journal keeps growing across the rounds, so the index before the run separates this
        // round's calls from earlier ones.
        size_t before = root.journal().size();
        fbeService(nullptr);
        Journal run = journalSince(before);
        ASSERT_FALSE(run.empty());
        // Four cases end in the same function, LX_FB_setCtxOpt, so the name alone does not tell
        // which option stopped the worker. The log line checked next does.
        EXPECT_EQ(run.back().function, c.lastCall) << c.line;
        EXPECT_EQ(logCount(c.line), 1u) << c.line;
    }
}

TEST_F(ContextSettingsTest, ServerBlockCutsTheHostAndKeepsThePortsLowBits) {
    g_fbeCfg.set_fbe_server_host(std::string(300, 'h'));
    // 65536 + 443 is 65979, which does not fit the 16-bit port of the block. Keeping the low 16
    // bits gives 443.
    g_fbeCfg.set_fbe_port(65536 + 443);
    setFbeServer();
    Journal sets = options();
    // At least one, not exactly one: bring-up left a certificate configured, so setFbeServer goes
    // on to set that option too. The server block comes first.
    ASSERT_GE(sets.size(), 1u);
    EXPECT_EQ(sets[0].number("opt"), LX_FB_CTX_OPT_FBS_INFO);
    EXPECT_EQ(sets[0].number("len"), 260);
    LX_FB_FBS_INFO block;
    std::string bytes = sets[0].bytes("value");
    ASSERT_EQ(bytes.size(), sizeof block);
    memcpy(&block, bytes.data(), sizeof block);
    // Building the string stops at the first zero byte, so equality also shows that the 256 kept
    // characters are followed by a terminator.
    EXPECT_EQ(std::string(block.host), std::string(256, 'h'));
    EXPECT_EQ(block.pad, 0);
    EXPECT_EQ(block.port, 443);
}

TEST_F(ContextSettingsTest, ClientCertificateResults) {
    const std::string certificate = root.root() + "/client.pem";
    struct Case {
        const char* name;
        bool exists;
        std::string content;
        int serverStatus;
        int result;
        bool certificateSet;
    };
    // A missing file gives -1 even though the server block was accepted. An empty file sets no
    // certificate and passes the server's status through, so -7 stays -7. A file with content
    // returns the certificate's status, so 0 replaces the server's -7. The \x01\x02 bytes show
    // that the content need not be text.
    const Case cases[] = {
        {"missing file", false, "", 0, -1, false},
        {"empty file keeps the server result", true, "", 0, 0, false},
        {"empty file keeps a refused server", true, "", -7, -7, false},
        {"certificate set", true, "-----BEGIN CERTIFICATE-----\n\x01\x02", 0, 0, true},
        {"certificate wins over a refused server", true, "PEM", -7, 0, true},
    };
    g_fbeCfg.set_fbe_cert(certificate);
    for (const auto& c : cases) {
        // The fixture wrote a certificate at this same path, and earlier rounds may have too.
        // Without the removal the missing-file case would find one.
        std::remove(certificate.c_str());
        if (c.exists) writeFile(certificate, c.content);
        EngineScript script;
        if (c.serverStatus != 0) script.refuse("LX_FB_setCtxOpt", "opt=0", c.serverStatus);
        root.setScript(script);
        mark = root.journal().size();
        EXPECT_EQ(setFbeServer(), c.result) << c.name;
        Journal sets = options();
        // A refused call is journalled as well, so the server option counts in every round,
        // including those where it answers -7.
        ASSERT_EQ(sets.size(), c.certificateSet ? 2u : 1u) << c.name;
        if (c.certificateSet) {
            EXPECT_EQ(sets[1].number("opt"), LX_FB_CTX_OPT_CLIENT_CERT);
            EXPECT_EQ(sets[1].bytes("value"), c.content) << "the whole file, no terminator";
        }
    }
    EXPECT_EQ(logCount("setFbeServer stat " + certificate + " failed"), 1u);
}

TEST_F(ContextSettingsTest, ConfiguredProxyTypeFollowsTheProtocol) {
    // Pairs of configured protocol and resulting block type. Protocols 0, 1 and 2 become 1, 2 and
    // 3, while the values outside that range, here 3, 7 and -1, fall back to type 1.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {7, 1}, {-1, 1}};
    g_fbeCfg.set_use_proxy(true);
    g_fbeCfg.set_server_addr("proxy.example");
    g_fbeCfg.set_port(3128);
    for (const auto& c : cases) {
        g_fbeCfg.set_protocol(c.first);
        EXPECT_EQ(setFbeProxy(), 0);
        LX_FB_PROXY_INFO block = lastProxyBlock();
        EXPECT_EQ(block.type, c.second) << "protocol " << c.first;
        EXPECT_STREQ(block.host, "proxy.example");
        EXPECT_EQ(block.port, 3128);
    }
    EXPECT_TRUE(NotificationLog::codes().empty()) << "a configured proxy raises no 1236";
}

TEST_F(ContextSettingsTest, ConfiguredCredentialsAreDecipheredAndCut) {
    struct Case {
        bool needPassword;
        std::string user, password, expectedUser, expectedPassword;
    };
    // The second case exceeds both fields: 40 characters are cut to 32 for the user and 70 to 64
    // for the password. The third stores credentials but needs no password, and then both fields
    // must stay empty.
    const Case cases[] = {
        {true, "alice", "secret", "alice", "secret"},
        {true, std::string(40, 'u'), std::string(70, 'p'), std::string(32, 'u'),
         std::string(64, 'p')},
        {false, "alice", "secret", "", ""},
    };
    g_fbeCfg.set_use_proxy(true);
    // Four characters over the limit, so that the host is cut to 256 in each round while the
    // credentials vary.
    g_fbeCfg.set_server_addr(std::string(260, 's'));
    for (const auto& c : cases) {
        g_fbeCfg.set_need_password(c.needPassword);
        g_fbeCfg.set_user_name(encipher(c.user));
        g_fbeCfg.set_password(encipher(c.password));
        setFbeProxy();
        LX_FB_PROXY_INFO block = lastProxyBlock();
        EXPECT_EQ(std::string(block.host), std::string(256, 's'));
        EXPECT_EQ(std::string(block.user), c.expectedUser);
        EXPECT_EQ(std::string(block.password), c.expectedPassword);
        // The padding must stay zero, also in the round where user and password are longer than
        // their fields.
        EXPECT_EQ(block.pad1, 0);
        EXPECT_EQ(block.pad2[0] | block.pad2[1], 0);
    }
    const std::string log = root.readLog();
    EXPECT_EQ(log.find("secret"), std::string::npos) << "passwords are never logged";
    EXPECT_EQ(log.find("alice"), std::string::npos) << "nor user names";
    EXPECT_EQ(log.find("uuuu"), std::string::npos);
    // Two of the three cases need a password, and those two write the masked line. The third does
    // not log a user name at all.
    EXPECT_EQ(logCount("setFbeProxy username:******"), 2u);
}

// With both proxy sources off the option is still set, with an empty block. The address is
// configured on purpose, to show that it does not leak into a block that should not use it.
TEST_F(ContextSettingsTest, NoProxyGivesAnAllZeroBlock) {
    g_fbeCfg.set_use_proxy(false);
    g_fbeCfg.set_use_sys_proxy(false);
    g_fbeCfg.set_server_addr("ignored.example");
    setFbeProxy();
    LX_FB_PROXY_INFO block = lastProxyBlock();
    // Comparing raw bytes covers the type and the padding as well as the named fields. The type is
    // therefore 0 here, unlike the 1 to 3 of a configured proxy.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block), sizeof block),
              std::string(sizeof block, '\0'));
}

// The system proxy comes from the environment of the proxy lookup.
class SystemProxyTest : public ContextSettingsTest {
protected:
    void SetUp() override {
        // The base set-up has to come first because it unsets both variables and brings the engine
        // up without a proxy. The variables set below would be lost in the other order.
        ContextSettingsTest::SetUp();
        setenv("http_proxy", "http://plain-proxy.test:3128", 1);
        setenv("https_proxy", "http://tls-proxy.test:8443", 1);
        // Bring-up has already looked the proxy up with neither variable set. Dropping any cached
        // answer makes the next lookup read the new values.
        LxProxy::clearCache();
        g_fbeCfg.set_fbe_server_host("feedback.example");
        // Host and port repeat those of the matching proxy variable, since an entry's credentials
        // are used just when both agree. Different user names in the two entries show which one
        // was picked.
        g_KeychainHttpPassworrd.set_server_addr("plain-proxy.test");
        g_KeychainHttpPassworrd.set_port(3128);
        g_KeychainHttpPassworrd.set_user_name("http-user");
        g_KeychainHttpPassworrd.set_password("http-pass");
        g_KeychainHttpsPassworrd.set_server_addr("tls-proxy.test");
        g_KeychainHttpsPassworrd.set_port(8443);
        g_KeychainHttpsPassworrd.set_user_name("https-user");
        g_KeychainHttpsPassworrd.set_password("https-pass");
    }
};

TEST_F(SystemProxyTest, PortFourFortyThreeAsksForHttpsAndTakesTheHttpsEntry) {
    // Port 443 alone selects the HTTPS proxy. The 8443 case guards against a looser test: it looks
    // like a TLS port and equals the HTTPS proxy's own port, yet it gets the plain proxy.
    const struct {
        int fbePort;
        const char *host, *user, *password;
        uint16_t port;
    } cases[] = {
        {443, "tls-proxy.test", "https-user", "https-pass", 8443},
        {80, "plain-proxy.test", "http-user", "http-pass", 3128},
        {8443, "plain-proxy.test", "http-user", "http-pass", 3128},
    };
    for (const auto& c : cases) {
        g_fbeCfg.set_fbe_port(c.fbePort);
        EXPECT_EQ(setFbeProxy(), 0);
        LX_FB_PROXY_INFO block = lastProxyBlock();
        // Both system proxies are reached over type 1, the same type that a configured protocol 0
        // gives. The HTTPS choice changes the address and the entry, not the type.
        EXPECT_EQ(block.type, 1) << c.fbePort;
        EXPECT_STREQ(block.host, c.host);
        EXPECT_EQ(block.port, c.port);
        EXPECT_STREQ(block.user, c.user);
        EXPECT_STREQ(block.password, c.password);
    }
    for (const char* secret : {"https-user", "http-user", "https-pass", "http-pass"})
        EXPECT_EQ(root.readLog().find(secret), std::string::npos) << secret;
}

TEST_F(SystemProxyTest, KeychainEntryMatchesOnlyTheExactHostAndPort) {
    const struct {
        const char* host;
        int port;
        bool matches;
    } cases[] = {
        {"plain-proxy.test", 3128, true},          {"plain-proxy.test", 3129, false},
        {"plain-proxy.tes", 3128, false},          {"PLAIN-PROXY.TEST", 3128, false},
        {"plain-proxy.test", 3128 + 65536, false},
    };
    g_fbeCfg.set_fbe_port(80);
    for (const auto& c : cases) {
        g_KeychainHttpPassworrd.set_server_addr(c.host);
        g_KeychainHttpPassworrd.set_port(c.port);
        setFbeProxy();
        LX_FB_PROXY_INFO block = lastProxyBlock();
        EXPECT_STREQ(block.user, c.matches ? "http-user" : "") << c.host << ":" << c.port;
        EXPECT_STREQ(block.password, c.matches ? "http-pass" : "");
    }
}

TEST_F(SystemProxyTest, ProxyChangeNotificationOnlyOutsideAKeychainRefresh) {
    g_fbeCfg.set_fbe_port(443);
    setFbeProxy();
    // Bring-up's own notification was cleared by the fixture, so this single 1236 comes from the
    // setFbeProxy call above.
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1236});

    ProxyData entry;
    // Protocol 3 directs the refresh to the HTTPS entry, which is the one consulted for port 443.
    entry.set_protocol(3);
    entry.set_server_addr("tls-proxy.test");
    entry.set_port(8443);
    entry.set_user_name("fresh-user");
    entry.set_password("fresh-pass");
    refreshKeychainPswd(entry);
    // The list is unchanged, so the refresh applied the new credentials without raising a second
    // 1236.
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1236});
    EXPECT_STREQ(lastProxyBlock().user, "fresh-user");
    EXPECT_EQ(g_KeychainHttpsPassworrd.user_name(), "fresh-user");

    size_t proxySets = options().size();
    // Only the protocol and user name differ from the accepted entry, so a stored "never-stored"
    // could only come from ignoring the protocol.
    ProxyData unsupported(entry);
    unsupported.set_protocol(1);
    unsupported.set_user_name("never-stored");
    refreshKeychainPswd(unsupported);
    EXPECT_EQ(options().size(), proxySets + 1) << "the proxy is applied again anyway";
    EXPECT_EQ(g_KeychainHttpsPassworrd.user_name(), "fresh-user");
    EXPECT_EQ(g_KeychainHttpPassworrd.user_name(), "http-user");
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1236});
    EXPECT_EQ(logCount("refreshKeychainPswd unsupport protocol type 1"), 1u);
}

// A refresh held inside its engine call while other applications run: a
// change still tells the host, a second refresh does not.
TEST_F(SystemProxyTest, ARefreshInProgressSilencesOnlyItself) {
    g_fbeCfg.set_fbe_port(443);
    ProxyData entry;
    entry.set_protocol(3);
    entry.set_server_addr("tls-proxy.test");
    entry.set_port(8443);
    EngineHold hold(root.root() + "/refresh-hold");
    // Holds the refresh at the point where it sets the proxy option. The calls made below set the
    // same option and must get through while the first is held, or the test would never reach
    // release().
    root.setScript(EngineScript().hold("LX_FB_setCtxOpt", hold, "opt=3"));
    // The thread uses `entry` by reference, so it has to be joined before the test returns.
    std::thread refresh([&] { refreshKeychainPswd(entry); });
    ASSERT_TRUE(hold.waitUntilHeld());
    setFbeProxy();  // a set-proxy command or the monitor meanwhile
    // The one notification belongs to setFbeProxy on this thread. A silence kept as one
    // process-wide flag would have swallowed it while the refresh was under way.
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1236});
    refreshKeychainPswd(entry);  // an overlapping refresh
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1236});
    hold.release();
    refresh.join();
    // One more refresh after the overlapping ones have ended: their finishing must not leave later
    // refreshes noisy.
    refreshKeychainPswd(entry);
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1236});
}

TEST_F(ContextSettingsTest, BatchResultIsThePoolSizeStatus) {
    const struct {
        const char* where;
        int result;
        const char* line;
    } cases[] = {
        {"opt=7", 0,
         "setFbeBatchInfo set context option LX_FB_CTX_OPT_BATCH_TIME_INTERVAL failed -8"},
        {"opt=8", 0, "setFbeBatchInfo set context option LX_FB_CTX_OPT_BATCH_ENTRY_NUM failed -8"},
        {"opt=9", -8, "setFbeBatchInfo set context option LX_FB_CTX_OPT_BATCH_POOL_SIZE failed -8"},
    };
    for (const auto& c : cases) {
        root.setScript(EngineScript().refuse("LX_FB_setCtxOpt", c.where, -8));
        mark = root.journal().size();
        EXPECT_EQ(setFbeBatchInfo(), c.result) << c.where;
        EXPECT_EQ(options().size(), 3u) << "a failure does not stop the next option";
        EXPECT_EQ(logCount(c.line), 1u);
    }
}

TEST(ContextSettingsWithoutEngine, EveryOperationAnswersMinusOne) {
    // This test has no fixture, and g_fbe is shared by the whole process. An engine left over from
    // another test would make the calls below reach it instead of answering -1.
    ASSERT_EQ(g_fbe, nullptr);
    EXPECT_EQ(setFbeServer(), -1);
    EXPECT_EQ(setFbeProxy(), -1);
    EXPECT_EQ(setFbeBatchInfo(), -1);
    EXPECT_EQ(stopFbeService(), -1);
}

TEST(ProxyChangeCallback, OnlyRaisesTheFlag) {
    g_proxyChanged = false;
    proxyChangeCallback(nullptr);
    EXPECT_TRUE(g_proxyChanged.load());
    // There is no fixture here to reset the flag, so the test puts it back for whatever runs next.
    g_proxyChanged = false;
}

}  // namespace
