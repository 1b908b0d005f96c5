// The set commands when their settings cannot be written: a value the
// settings file cannot hold, a disk that fails the save, and a client
// certificate path naming a FIFO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>

#include "EngineServiceFixture.h"
#include "FaultyFileLayer.h"
#include "FeedbackCommands.h"
#include "Lifecycle.h"
#include "LxConfig.h"
#include "LxPlugin.h"
#include "NoBlockCheck.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "PluginState.h"
#include "lxfbeng.h"

using namespace lum::obrix;
using namespace lxfbtest;
using lxtest::FaultyFileLayer;
using lxtest::FileCall;

namespace {

using Handler = int (*)(int, const void*, int, void**, int*);

class SettingsWriteBackTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        ASSERT_EQ(pluginInitialize(), 0);
        waitForJournal(root.journalPath(), [](const Journal& journal) {
            return !callsTo(journal, "LX_FB_startService").empty();
        });
    }

    static int call(Handler handler, int cmd, const std::string& input) {
        return handler(cmd, input.data(), static_cast<int>(input.size()), nullptr, nullptr);
    }
    static std::string server(const std::string& host, const std::string& cert) {
        FbServerInfo info;
        info.set_fbe_server_host(host);
        info.set_fbe_port(8443);
        info.set_fbe_cert(cert);
        return info.SerializeAsString();
    }
    static std::string proxy(const std::string& host) {
        ProxyData data;
        data.set_use_sys_proxy(false);
        data.set_use_proxy(true);
        data.set_server_addr(host);
        data.set_port(3128);
        return data.SerializeAsString();
    }

    std::string settingsPath() const { return root.confDir() + "/LxFeedBack.conf.plist"; }
    std::string settingsFile() const { return readFile(settingsPath()); }
    // Settings as the next start reads them.
    FbGeneralCfg settingsOnDisk() const {
        LxConfig<NullMutex> store(settingsPath().c_str());
        FbGeneralCfg cfg;
        EXPECT_TRUE(store.get(cfg, "General"));
        return cfg;
    }
    size_t optionCallsSince(size_t mark) const {
        return callsTo(journalSince(mark), "LX_FB_setCtxOpt").size();
    }
};

// A settings key others may read is not used: credentials are refused, and
// the plug-in's log names the key and the fault once.
TEST_F(SettingsWriteBackTest, CredentialsAreRefusedWithAKeyThatIsNotOursAlone) {
    const std::string key = root.root() + LX_CIPHER_KEY_FILE;
    const std::string folder = key.substr(0, key.rfind('/'));
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    writeFile(key, std::string(32, 'k'), 0644);
    ::chmod(key.c_str(), 0644);
    ProxyData data;
    data.set_use_sys_proxy(false);
    data.set_use_proxy(true);
    data.set_server_addr("proxy.example");
    data.set_port(3128);
    data.set_need_password(true);
    data.set_user_name("user");
    data.set_password("password");
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(call(setFbeProxy, 0x20002, data.SerializeAsString()), LXP_BAD_PARAMETER);
    EXPECT_EQ(
        logCount("encipherCredential refuses the key " + key + " is readable by group or others"),
        1u);
    EXPECT_FALSE(settingsOnDisk().has_user_name());
}

// A control character in a text the XML file cannot hold: the command is
// refused and nothing changes, and later commands still reach the file.
TEST_F(SettingsWriteBackTest, ValueTheFileCannotHoldIsRefusedAndLaterSavesWork) {
    const std::string before = settingsFile();
    const std::string memoryBefore = g_fbeCfg.SerializeAsString();
    const size_t mark = root.journal().size();
    for (const std::string& host : {std::string("bad\x01host"), std::string("tab\x1b[0m")}) {
        EXPECT_EQ(call(setFbeServer, 0x20000, server(host, certificatePath())), LXP_BAD_PARAMETER);
        EXPECT_EQ(call(setFbeProxy, 0x20002, proxy(host)), LXP_BAD_PARAMETER);
    }
    EXPECT_EQ(g_fbeCfg.SerializeAsString(), memoryBefore);
    EXPECT_EQ(settingsFile(), before);
    EXPECT_EQ(optionCallsSince(mark), 0u) << "nothing is applied to the engine";

    EXPECT_EQ(call(setFbeProxy, 0x20002, proxy("proxy.example")), 0);
    EXPECT_EQ(disableFB(0x20006, nullptr, 0, nullptr, nullptr), 0);
    const FbGeneralCfg stored = settingsOnDisk();
    EXPECT_EQ(stored.server_addr(), "proxy.example");
    EXPECT_FALSE(stored.enable_feedback());
}

// A save that fails (a full disk at the write, an I/O error at the fsync)
// answers the store's error number; the settings stay as they were in
// memory, on disk and in the engine, and the same command works once the
// disk does.
TEST_F(SettingsWriteBackTest, FailedSaveIsReportedAndChangesNothing) {
    const struct {
        FileCall call;
        int error;
    } faults[] = {
        {FileCall::kWrite, ENOSPC}, {FileCall::kFsyncFile, EIO}, {FileCall::kRename, EIO}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(lxtest::fileCallName(fault.call));
        const std::string before = settingsFile();
        const std::string memoryBefore = g_fbeCfg.SerializeAsString();
        const size_t mark = root.journal().size();
        FaultyFileLayer disk;
        disk.failAlways(fault.call, fault.error);
        {
            ScopedFileLayer installed(disk);
            // 20001, never the store's -5, which reads as an engine status.
            EXPECT_EQ(call(setFbeServer, 0x20000, server("other.example", certificatePath())),
                      20001);
            EXPECT_EQ(call(setFbeProxy, 0x20002, proxy("proxy.example")), 20001);
            EXPECT_EQ(disableFB(0x20006, nullptr, 0, nullptr, nullptr), 20001);
        }
        EXPECT_GE(logCount("disableFB cannot save the settings to " + root.confDir() +
                           "/LxFeedBack.conf.plist, error -5"),
                  1u);
        EXPECT_GE(disk.failures(), 3);
        EXPECT_EQ(g_fbeCfg.SerializeAsString(), memoryBefore);
        EXPECT_TRUE(settingsFile() == before);
        EXPECT_EQ(optionCallsSince(mark), 0u);

        EXPECT_EQ(call(setFbeProxy, 0x20002, proxy("proxy.example")), 0)
            << "not taken for a repeat of stored settings";
        const FbGeneralCfg stored = settingsOnDisk();
        EXPECT_EQ(stored.server_addr(), "proxy.example");
        EXPECT_EQ(stored.fbe_server_host(), "feedback.example")
            << "the failed set-server stays out";
        EXPECT_TRUE(stored.enable_feedback()) << "so does the failed disable";
        EXPECT_EQ(call(setFbeProxy, 0x20002, proxy("other.proxy")), 0);  // for the next round
    }
}

// A FIFO as the client certificate: neither set-server nor the next start
// blocks on it, and its path stays stored.
TEST_F(SettingsWriteBackTest, FifoAsClientCertificateNeverBlocks) {
    const std::string fifo = root.root() + "/cert.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const size_t mark = root.journal().size();
    int result = -1;
    lxtest::expectNoBlockOn(
        fifo, [&] { result = call(setFbeServer, 0x20000, server("fb.example", fifo)); });
    EXPECT_EQ(result, 0) << "the status of the server option";
    for (const auto& option : callsTo(journalSince(mark), "LX_FB_setCtxOpt"))
        EXPECT_NE(option.number("opt"), LX_FB_CTX_OPT_CLIENT_CERT);
    EXPECT_EQ(logCount("setFbeServer " + fifo + " is not a regular file"), 1u);
    EXPECT_EQ(settingsOnDisk().fbe_cert(), fifo);

    // The worker of the next start reads the certificate too.
    lxtest::expectNoBlockOn(
        fifo,
        [&] {
            pluginFinalize();
            result = pluginInitialize();
            waitForJournal(root.journalPath(), [](const Journal& journal) {
                return callsTo(journal, "LX_FB_startService").size() >= 2;
            });
        },
        std::chrono::seconds(15));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_startService").size(), 2u);
}

}  // namespace
