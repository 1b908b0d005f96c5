// The ten feedback commands through the command table, on a plug-in
// initialized in a temporary product root with the recording engine.
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommandTable.h"
#include "EngineServiceFixture.h"
#include "EngineSettings.h"
#include "Lifecycle.h"
#include "LxPlugin.h"
#include "lxfbeng.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "PluginState.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

constexpr int kSetServer = 0x20000, kGetServer = 0x20001, kSetProxy = 0x20002, kGetProxy = 0x20003,
              kSend = 0x20004, kEnable = 0x20005, kDisable = 0x20006, kGetGuid = 0x20007,
              kRefreshKeychain = 0x20096, kClearProxyCache = 0x20097;

// A command's result and its decoded output bytes.
struct Reply {
    // Starts at a value no test here expects, so a reply that no handler filled in cannot pass for
    // a success.
    int result = -12345;
    std::string output;
    bool outputWritten = false;
};

class CommandsTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        ASSERT_EQ(pluginInitialize(), 0);
        // The service start is awaited in the journal rather than assumed when pluginInitialize
        // returns, so that a mark taken by a test comes after it.
        waitForJournal(root.journalPath(), [](const Journal& journal) {
            return !callsTo(journal, "LX_FB_startService").empty();
        });
        // Drops what start-up may have logged, since RefreshKeychain expects an empty list after
        // its own command.
        NotificationLog::clear();
    }

    // Searches the table by id, not by position. An unknown id fails the test and yields the
    // table's fallback handler, so the caller can carry on to its own checks.
    static LxPluginHandler handlerFor(int id) {
        LxPluginHandlerEntry* table = nullptr;
        int count = 0;
        LxPluginHandler fallback = nullptr;
        EXPECT_EQ(getHandlers(&table, &count, &fallback), 0);
        for (int i = 0; i < count; ++i)
            if (static_cast<int>(table[i].id) == id) return table[i].handler;
        ADD_FAILURE() << "no handler for " << id;
        return fallback;
    }

    // An empty string arrives here as a non-null pointer with length 0; use runRaw to pass a null
    // pointer or a length that does not match.
    static Reply run(int id, const std::string& input) {
        return runRaw(id, input.data(), static_cast<int>(input.size()));
    }

    static Reply runRaw(int id, const void* in, int inLen) {
        Reply reply;
        void* out = reinterpret_cast<void*>(0x1);  // must be overwritten or left alone
        int outLen = -1;
        reply.result = handlerFor(id)(id, in, inLen, &out, &outLen);
        // Output counts only if the handler changed both the length and the pointer. With both
        // left alone they are still -1 and 0x1, and the made-up pointer never gets to free. A null
        // pointer with length 0 counts as written but empty.
        if (outLen >= 0 && out != reinterpret_cast<void*>(0x1)) {
            reply.outputWritten = true;
            if (out != nullptr) reply.output.assign(static_cast<char*>(out), outLen);
            free(out);  // what LxPluginFree does
        }
        return reply;
    }

    // A null certificate or a negative language leaves that field unset, which the receiver can
    // tell apart from an empty text or a language of 0.
    static std::string serverInfo(const std::string& host, int port, const char* cert,
                                  int lang = -1) {
        FbServerInfo info;
        info.set_fbe_server_host(host);
        info.set_fbe_port(port);
        if (cert != nullptr) info.set_fbe_cert(cert);
        if (lang >= 0) info.set_product_lang_code(lang);
        // The partial form skips protobuf's check for required fields, so a message without its
        // certificate can still be encoded and sent to the command.
        return info.SerializePartialAsString();
    }

    // need_password follows from the user name: "alice" gives true, an empty name gives false. A
    // test that wants the two to disagree sets the flag afterwards.
    static ProxyData proxy(const std::string& host, int port, const std::string& user,
                           const std::string& password) {
        ProxyData data;
        data.set_use_sys_proxy(false);
        data.set_use_proxy(true);
        data.set_protocol(0);
        data.set_server_addr(host);
        data.set_port(port);
        data.set_need_password(!user.empty());
        data.set_user_name(user);
        data.set_password(password);
        return data;
    }

    std::string settingsFile() const { return readFile(root.confDir() + "/LxFeedBack.conf.plist"); }

    // LX_FB_setCtxOpt carries other options too, so only calls with the proxy option are counted.
    size_t proxyOptionsSince(size_t mark) const {
        size_t count = 0;
        for (const auto& call : callsTo(journalSince(mark), "LX_FB_setCtxOpt"))
            if (call.number("opt") == LX_FB_CTX_OPT_PROXY_INFO) ++count;
        return count;
    }

    // Goes through the whole journal and keeps the last value sent, so the latest record wins. The
    // last recorded byte is cut off: two bytes recorded for a language come back as "7". A
    // property that was never sent reads as empty.
    std::string sentProperty(int property) const {
        std::string value;
        for (const auto& call : callsTo(root.journal(), "LX_FB_setHandleProp"))
            if (call.number("prop") == property) value = call.bytes("value");
        return value.empty() ? value : value.substr(0, value.size() - 1);
    }
};

TEST_F(CommandsTest, SetServerWithoutARequiredFieldChangesNothing) {
    const std::string before = settingsFile();
    const size_t mark = root.journal().size();
    EXPECT_EQ(run(kSetServer, serverInfo("other.example", 8443, nullptr)).result,
              LXP_MISSING_REQUIRED);
    EXPECT_EQ(g_fbeCfg.fbe_server_host(), "feedback.example");
    EXPECT_EQ(settingsFile(), before);
    EXPECT_TRUE(callsTo(journalSince(mark), "LX_FB_setCtxOpt").empty());
}

TEST_F(CommandsTest, SetServerStoresAppliesAndItsLanguageReachesLaterRecords) {
    const std::string cert = certificatePath();
    EXPECT_EQ(run(kSetServer, serverInfo("fb.example", 8443, cert.c_str(), 7)).result, 0);
    EXPECT_NE(settingsFile().find("<string>fb.example</string>"), std::string::npos);
    FbServerInfo stored;
    Reply got = run(kGetServer, "");
    ASSERT_EQ(got.result, 0);
    ASSERT_TRUE(stored.ParseFromString(got.output));
    EXPECT_EQ(stored.fbe_server_host(), "fb.example");
    EXPECT_EQ(stored.fbe_port(), 8443);
    EXPECT_EQ(stored.product_lang_code(), 7);

    FbFeedBack record;
    record.set_module_name("m");
    // The record names language 99, yet the engine must be given 7: the language stored with the
    // server takes precedence over the record's own.
    record.set_module_lang("99");
    EXPECT_EQ(run(kSend, record.SerializeAsString()).result, 0);
    EXPECT_EQ(sentProperty(LX_FB_HANDLE_PROP_PROD_LANG_CODE), "7");
}

TEST_F(CommandsTest, GetServerAlwaysCarriesFourFields) {
    Reply got = run(kGetServer, "");
    ASSERT_EQ(got.result, 0);
    FbServerInfo info;
    ASSERT_TRUE(info.ParseFromString(got.output));
    // Reading an unset field also gives 0, so only the has_ check proves that the language was
    // really sent.
    EXPECT_TRUE(info.has_product_lang_code());
    EXPECT_EQ(info.product_lang_code(), 0);
    EXPECT_EQ(info.fbe_port(), 443);
}

TEST_F(CommandsTest, TheSameProxyTwiceIsNotWrittenOrAppliedAgain) {
    const std::string request = proxy("proxy.example", 3128, "alice", "s3cret").SerializeAsString();
    EXPECT_EQ(run(kSetProxy, request).result, 0);
    const std::string afterFirst = settingsFile();
    // Taken after the first request, whose own proxy option must not be counted; the repeat has to
    // add none.
    const size_t mark = root.journal().size();
    EXPECT_EQ(run(kSetProxy, request).result, 0);
    EXPECT_EQ(settingsFile(), afterFirst);
    EXPECT_EQ(proxyOptionsSince(mark), 0u);
}

TEST_F(CommandsTest, ProxyRefusalsAndAcceptances) {
    struct Case {
        const char* name;
        ProxyData data;
        int expected;
    };
    ProxyData noHost = proxy("", 3128, "", "");
    // Copied from noHost and changed in use_proxy alone, so the pair shows that an empty host is
    // refused only when a proxy is to be used.
    ProxyData directWithoutHost = noHost;
    directWithoutHost.set_use_proxy(false);
    ProxyData noUser = proxy("proxy.example", 3128, "", "");
    // The helper turned this off because the user name is empty; switching it on creates the
    // contradiction to be refused.
    noUser.set_need_password(true);
    ProxyData emptyPassword = proxy("proxy.example", 3128, "bob", "");
    const Case cases[] = {
        {"use_proxy without host", noHost, LXP_BAD_PARAMETER},
        {"no proxy, no host", directWithoutHost, 0},
        {"need_password without user", noUser, LXP_BAD_PARAMETER},
        {"user with empty password", emptyPassword, 0},
    };
    for (const Case& c : cases) {
        // Read anew for each case, because an accepted case earlier in the table may have changed
        // the file.
        const std::string before = settingsFile();
        EXPECT_EQ(run(kSetProxy, c.data.SerializeAsString()).result, c.expected) << c.name;
        if (c.expected != 0) {
            EXPECT_EQ(settingsFile(), before) << c.name;
        }
    }
}

TEST_F(CommandsTest, CredentialsArePlainInGetProxyAndNeverPlainInTheFile) {
    ASSERT_EQ(
        run(kSetProxy, proxy("proxy.example", 3128, "alice-user", "pa55-word").SerializeAsString())
            .result,
        0);
    const std::string file = settingsFile();
    EXPECT_EQ(file.find("alice-user"), std::string::npos);
    EXPECT_EQ(file.find("pa55-word"), std::string::npos);
    Reply got = run(kGetProxy, "");
    ASSERT_EQ(got.result, 0);
    FbProxyInfo info;
    ASSERT_TRUE(info.ParseFromString(got.output));
    EXPECT_EQ(info.user_name(), "alice-user");
    EXPECT_EQ(info.password(), "pa55-word");
    EXPECT_EQ(info.server_addr(), "proxy.example");
    EXPECT_FALSE(info.use_sys_proxy());
    // The engine got the deciphered credentials.
    const auto options = callsTo(root.journal(), "LX_FB_setCtxOpt");
    std::string block;
    for (const auto& call : options)
        if (call.number("opt") == LX_FB_CTX_OPT_PROXY_INFO) block = call.bytes("value");
    ASSERT_EQ(block.size(), sizeof(LX_FB_PROXY_INFO));
    LX_FB_PROXY_INFO sent;
    memcpy(&sent, block.data(), sizeof sent);
    EXPECT_STREQ(sent.user, "alice-user");
    EXPECT_STREQ(sent.password, "pa55-word");
    const std::string log = root.readLog();
    EXPECT_EQ(log.find("alice-user"), std::string::npos) << "the user name is masked in the log";
    EXPECT_EQ(log.find("pa55-word"), std::string::npos);
}

TEST_F(CommandsTest, CredentialsTooLongToEncipherAreRefusedAndNothingStored) {
    const std::string before = settingsFile();
    const std::string huge(40960, 'x');
    EXPECT_EQ(
        run(kSetProxy, proxy("proxy.example", 3128, "alice", huge).SerializeAsString()).result,
        LXP_BAD_PARAMETER);
    EXPECT_EQ(settingsFile(), before);
    EXPECT_FALSE(g_fbeCfg.has_password());
}

TEST_F(CommandsTest, DisabledSendAnswersZeroEvenForBytesThatAreNoRecord) {
    EXPECT_EQ(runRaw(kDisable, nullptr, 0).result, 0);
    // Matches the saved XML literally, line break and two tabs included, so a different layout in
    // the file would fail this check too.
    EXPECT_NE(settingsFile().find("<key>enable_feedback</key>\n\t\t<false/>"), std::string::npos);
    const size_t mark = root.journal().size();
    // Each 0xff byte announces that another byte of the number follows, so the first field tag
    // never ends and the bytes cannot be parsed. While feedback is disabled the answer is still 0
    // and no handle is created.
    EXPECT_EQ(run(kSend, std::string("\xff\xff\xff\xff", 4)).result, 0);
    EXPECT_TRUE(callsTo(journalSince(mark), "LX_FB_createHandle").empty());
    EXPECT_EQ(runRaw(kEnable, "ignored", 7).result, 0);
    FbFeedBack record;
    record.set_module_name("after-enable");
    EXPECT_EQ(run(kSend, record.SerializeAsString()).result, 0);
    // The module name of the record is what the engine receives as the schema id.
    EXPECT_EQ(sentProperty(LX_FB_HANDLE_PROP_SCHEMA_ID), "after-enable");
}

TEST_F(CommandsTest, RefreshKeychain) {
    // The bytes announce field 1 with a length of 5 but nothing follows, so parsing fails. This
    // command answers that with LXP_NO_MEMORY.
    EXPECT_EQ(run(kRefreshKeychain, std::string("\x0a\x05", 2)).result, LXP_NO_MEMORY);
    EXPECT_EQ(g_KeychainHttpPassworrd.ByteSizeLong(), 0u);
    ProxyData entry = proxy("proxy.example", 3128, "carol", "pw");
    // With protocol 1 the entry goes to the engine as one proxy option while both cached entries
    // stay empty; with protocol 0, further down, the first of them is filled.
    entry.set_protocol(1);
    const size_t mark = root.journal().size();
    EXPECT_EQ(run(kRefreshKeychain, entry.SerializeAsString()).result, 0);
    EXPECT_EQ(g_KeychainHttpPassworrd.ByteSizeLong(), 0u);
    EXPECT_EQ(g_KeychainHttpsPassworrd.ByteSizeLong(), 0u);
    EXPECT_EQ(proxyOptionsSince(mark), 1u);
    EXPECT_TRUE(NotificationLog::codes().empty());
    entry.set_protocol(0);
    EXPECT_EQ(run(kRefreshKeychain, entry.SerializeAsString()).result, 0);
    EXPECT_EQ(g_KeychainHttpPassworrd.user_name(), "carol");
}

TEST_F(CommandsTest, GetGuidWithAndWithoutAGuid) {
    Reply got = run(kGetGuid, "");
    ASSERT_EQ(got.result, 0);
    StringType value;
    ASSERT_TRUE(value.ParseFromString(got.output));
    // The expected text is built from pointer and length, so it does not depend on a terminating
    // zero.
    EXPECT_EQ(value.value(), std::string(g_guid, g_guidLen));
    EXPECT_FALSE(value.value().empty());
    clearGuid();
    EXPECT_EQ(run(kGetGuid, "").result, LXP_NO_GUID);
}

TEST_F(CommandsTest, BadParameters) {
    const int withOutput[] = {kGetServer, kGetProxy, kGetGuid};
    for (int id : withOutput) {
        // Each round leaves out one of the two output pointers, so both have to be checked by the
        // handler.
        int outLen = 0;
        void* out = nullptr;
        EXPECT_EQ(handlerFor(id)(id, nullptr, 0, nullptr, &outLen), LXP_BAD_PARAMETER) << id;
        EXPECT_EQ(handlerFor(id)(id, nullptr, 0, &out, nullptr), LXP_BAD_PARAMETER) << id;
    }
    // The same non-empty bytes serve all four commands, since it is the length of 0 or -1 that
    // must be refused.
    const std::string input = proxy("p", 1, "", "").SerializeAsString();
    const int withInput[] = {kSetServer, kSetProxy, kSend, kRefreshKeychain};
    for (int id : withInput) {
        EXPECT_EQ(runRaw(id, nullptr, 5).result, LXP_BAD_PARAMETER) << id;
        EXPECT_EQ(runRaw(id, input.data(), 0).result, LXP_BAD_PARAMETER) << id;
        EXPECT_EQ(runRaw(id, input.data(), -1).result, LXP_BAD_PARAMETER) << id;
    }
    // This command takes no input, so even a null pointer with length -1 is accepted.
    EXPECT_EQ(runRaw(kClearProxyCache, nullptr, -1).result, 0);
}

}  // namespace
